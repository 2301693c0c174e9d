// Tests of the run-time heap: block layout, resizing, owner lists and destructors, the limit, the
// C entries, the strategy word, guards, the freed-block ring, validation and compaction, the index
// tables, code blocks and page-guarded blocks.
//
// The library's constructor has run the init list before main(), so the strategy is 1 (guards on)
// and the limit is in force. Each test runs in its own process, so a test may leave the strategy,
// the ring and the limit as it likes. Damage reports and internal errors are fatal: they are
// checked in death tests, whose child processes may leave the heap in any state.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <latch>
#include <thread>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rttune.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xestate.h"

namespace {

// Default tag of the alloc helper. Damage reports print tags in decimal, so a guard report for
// such a block reads type=182/1. Cases that must tell two blocks apart give the other one an
// explicit tag such as 0x8001.
constexpr uint16_t kTag = 182;
// The bytes in memory order, lowest address first. The same four stand before the header, stand
// after the data of a guarded block, and repeat from the first data byte through a block held in
// the ring.
constexpr unsigned char kGuard[4] = {0xFA, 0xBC, 0xCB, 0xAF};
// mov eax, 42; ret
constexpr unsigned char kReturn42[6] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};

// Rounds up by integer division, so the step need not be a power of two but must not be zero. With
// a step of 4096, 4096 stays 4096 and 4097 becomes 8192.
size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Copies the four bytes directly in front of the data. As the tests read them, bit 31 means
// guards, 30 listed, 29 code, 28 destructor kept, 24 page-guarded, and the low 24 bits name the
// index entry. The memcpy avoids reading the bytes through a pointer of another type.
uint32_t flag_word(const void* data) {
  uint32_t fw;
  std::memcpy(&fw, static_cast<const char*>(data) - 4, sizeof fw);
  return fw;
}
// The value 0xFFFFFF means that the block has no index entry, as under kMemNoIndex. Compaction can
// change the number of a live block, so it must be read again afterwards.
uint32_t index_of(const void* data) { return flag_word(data) & 0xFFFFFF; }

// The header of a block, found from its flag word as the library finds it.
unsigned char* header_of(void* data, size_t* guard = nullptr) {
  // The distance is taken from the flag word and not from a constant, so these helpers serve
  // listed, unlisted and code blocks alike. The guard size comes back through the second argument:
  // 4 with guards, 0 without.
  size_t g = 0;
  size_t distance = mm_header_size_of(static_cast<const uint32_t*>(data) - 1, &g);
  if (guard) *guard = g;
  return static_cast<unsigned char*>(data) - distance;
}
// The header begins with 16 bits of flags, then the 16-bit tag at offset 2 and the 32-bit total at
// offset 4. The tests read 0x8000 as guards, 0x4000 as resized, 0x2000 as page-guarded, 0x0004 as
// destructor kept and 0x0001 as listed.
uint16_t header_flags(void* data) {
  uint16_t v;
  std::memcpy(&v, header_of(data), 2);
  return v;
}
uint16_t header_tag(void* data) {
  uint16_t v;
  std::memcpy(&v, header_of(data) + 2, 2);
  return v;
}
// This is the amount the block adds to mm_total(): header area, data and back guard together, not
// the size the caller asked for.
uint32_t header_total(void* data) {
  uint32_t v;
  std::memcpy(&v, header_of(data) + 4, 4);
  return v;
}
size_t back_guard_size(void* data) {
  size_t g = 0;
  header_of(data, &g);
  return g;
}
// Where an ordinary block starts: its header area (front guard, header, flag word) is what the
// total holds besides the data and the back guard.
unsigned char* block_start(void* data) {
  // Subtracting only the distance to the header would miss the front guard and the padding. If the
  // total is 136 for 100 data bytes and a 4-byte back guard, the header area is 136 - 100 - 4 =
  // 32, and the block starts 32 bytes before the data.
  return static_cast<unsigned char*>(data) -
         (header_total(data) - mm_block_user_size(data) - back_guard_size(data));
}

// Function 1 of mm_strategy sets the word and function 0 reads it; 3 and 2 do the same for the
// ring size. A failed ASSERT here leaves only this helper, so the calling test still runs on,
// marked as failed.
void set_strategy(uint32_t s) { ASSERT_EQ(mm_strategy(1, &s), kMemOk); }
uint32_t strategy() {
  uint32_t s = 0;
  EXPECT_EQ(mm_strategy(0, &s), kMemOk);
  return s;
}
void set_ring_size(uint32_t n) { ASSERT_EQ(mm_strategy(3, &n), kMemOk); }

// The argument order differs from mm_alloc, with the tag moved forward because the tests vary it
// most. A null result is passed on, which the limit tests rely on.
unsigned char* alloc(size_t size, uint16_t tag = kTag, MemOwnerList* owner = nullptr,
                     MemDestructor destructor = nullptr, int zero = 0) {
  return static_cast<unsigned char*>(mm_alloc(size, owner, destructor, zero, tag));
}

// Contents that differ from block to block and from the guard and fill patterns.
void stamp(void* p, size_t n, unsigned seed) {
  auto* b = static_cast<unsigned char*>(p);
  // Arithmetic is modulo 256: seed 5 gives 156, 163, 170 and so on. A shifted copy fails the
  // check, because neighbouring bytes differ by 7. Seeds that are 256 apart give the same
  // contents.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
}
bool stamped(const void* p, size_t n, unsigned seed) {
  auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != static_cast<unsigned char>(seed * 31 + i * 7 + 1)) return false;
  }
  return true;
}
// The pattern is counted from p, not from an aligned address. For 103 bytes it ends after three
// bytes of the value, and the back guard behind it starts again with the first one.
bool filled_with_guard(const void* p, size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != kGuard[i % 4]) return false;
  }
  return true;
}
bool all_zero(const void* p, size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

// The pattern lets anything, line ends included, stand between the error code and the place, and
// accepts any suffix after mmkey up to the comma. The number must match exactly, so it tells apart
// the checks that raise the same error 200.
std::string internal_error(unsigned line) {
  return "error code: 200,(.|\n)*\\(in mmkey[^,]*, line " + std::to_string(line) + "\\)";
}
// The address is accepted whatever it is; tag and kind must match. In these tests kind 0 is a
// damaged front guard, 1 a damaged back guard, 3 a changed fill pattern in a ring block, and 4 a
// block that its index entry does not confirm. Tag 0x8004 appears as 32772.
std::string damage(unsigned tag, int kind) {
  return "error code: 252,(.|\n)*\\(addr=0x[0-9a-f]+, type=" + std::to_string(tag) + "/" +
         std::to_string(kind) + "\\)";
}

// A fault from page protection: the run time's fault handler reports it as run-time error 114
// naming the signal and ends the run unit.
#define EXPECT_FAULT(statement) \
  EXPECT_EXIT(statement, testing::ExitedWithCode(32), "114 .*\\(Signal 11\\)")

// Destructor calls, in order.
std::vector<void*> g_destroyed;
// Only the address is stored and the block is not touched, so the vector shows both which
// destructors ran and in what order. Tests clear it between phases to look at one free at a time.
void record_destructor(void* data) { g_destroyed.push_back(data); }

// ---------------------------------------------------------------------------------------------
// Block layout

struct LayoutCase {
  const char* name;
  uint32_t strategy;
  bool listed;
  // Whether a destructor is passed in, not whether it is kept: without a list the heap drops it,
  // and the DestructorWithoutList case expects no call.
  bool destructor;
  size_t size;
};

class HeapLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(HeapLayout, HeaderFlagWordAndGuardsDescribeTheBlock) {
  const LayoutCase& c = GetParam();
  set_strategy(c.strategy);
  const bool guarded = c.strategy & kMemGuards;
  MemOwnerList list = nullptr;
  g_destroyed.clear();
  // Taken directly before the allocation, so that the difference afterwards is the cost of this
  // one block and can be compared with the total in its header.
  uint64_t before = mm_total();
  unsigned char* p = alloc(c.size, 0x8123, c.listed ? &list : nullptr,
                           c.destructor ? record_destructor : nullptr);
  ASSERT_NE(p, nullptr);
  uint64_t cost = mm_total() - before;

  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  // Starting from 99 shows that the guard size is really written in both cases, since an untouched
  // variable would equal neither 4 nor 0.
  size_t g = 99;
  unsigned char* h = header_of(p, &g);
  EXPECT_EQ(g, guarded ? 4u : 0u);
  EXPECT_EQ(mm_block_overhead(reinterpret_cast<MemBlockHeader*>(h)), static_cast<size_t>(p - h));
  EXPECT_EQ(header_tag(p), 0x8123);
  EXPECT_EQ(header_total(p), cost);
  // What is left after the data and the back guard are taken off. It must be a multiple of 16, so
  // that a block starting on a 16-byte boundary also has its data on one, whatever the header's
  // own length is.
  const uint64_t area = cost - c.size - g;  // front guard, header, flag word
  EXPECT_EQ(area % 16, 0u);
  EXPECT_GE(area, static_cast<uint64_t>(p - h) + g) << "room for the front guard";
  EXPECT_EQ(mm_block_user_size(p), c.size);

  const uint32_t fw = flag_word(p);
  const bool with_destructor = c.listed && c.destructor;  // kept only for a listed block
  // The same facts are kept twice, in the flag word and in the header's flags, and the checks
  // below expect the two to agree. Code that changes one must change the other.
  EXPECT_EQ((fw >> 31) & 1, guarded ? 1u : 0u);
  EXPECT_EQ((fw >> 30) & 1, c.listed ? 1u : 0u);
  EXPECT_EQ((fw >> 29) & 1, 0u);
  EXPECT_EQ((fw >> 28) & 1, with_destructor ? 1u : 0u);
  EXPECT_EQ((fw >> 24) & 1, 0u);
  // Even with strategy 0 the block gets an index entry; only kMemNoIndex leaves it out.
  EXPECT_NE(fw & 0xFFFFFF, 0xFFFFFFu);
  const uint16_t flags = header_flags(p);
  EXPECT_EQ(flags & 0x8000, guarded ? 0x8000 : 0);
  EXPECT_EQ(flags & 0x0001, c.listed ? 1 : 0);
  EXPECT_EQ(flags & 0x0004, with_destructor ? 4 : 0);
  EXPECT_EQ(flags & 0x2002, 0);
  if (guarded) {
    EXPECT_EQ(std::memcmp(h - 4, kGuard, 4), 0) << "front guard";
    EXPECT_EQ(std::memcmp(p + c.size, kGuard, 4), 0) << "back guard";
  }
  if (c.listed) {
    // An owner list word holds the address of the newest block's header, not of its data, so
    // comparisons with a list go through header_of.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(list), h);
  }

  stamp(p, c.size, 3);  // the whole data is the caller's
  // The destructor is asked for in every case, so an empty g_destroyed shows that none was kept
  // and not that none was requested. The list argument must be null for an unlisted block, or the
  // free would be a misuse.
  mm_free(p, c.listed ? &list : nullptr, 1);
  EXPECT_EQ(mm_total(), before);
  EXPECT_EQ(g_destroyed, with_destructor ? std::vector<void*>{p} : std::vector<void*>{});
  EXPECT_EQ(list, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, HeapLayout,
    testing::Values(LayoutCase{"Guarded", kMemGuards, false, false, 100},
                    LayoutCase{"Unguarded", 0, false, false, 100},
                    LayoutCase{"GuardedListed", kMemGuards, true, false, 33},
                    LayoutCase{"UnguardedListed", 0, true, false, 33},
                    LayoutCase{"GuardedListedDestructor", kMemGuards, true, true, 1},
                    LayoutCase{"UnguardedListedDestructor", 0, true, true, 17},
                    LayoutCase{"DestructorWithoutList", kMemGuards, false, true, 64}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST(HeapAlloc, SizeZeroOrAboveTheLargestGivesNull) {
  uint64_t before = mm_total();
  EXPECT_EQ(mm_alloc(0, nullptr, nullptr, 0, kTag), nullptr);
  // 2^31 bytes is refused. Both refusals must leave the total as it was, so nothing may be counted
  // before the size has been checked.
  EXPECT_EQ(mm_alloc(size_t{0x80000000}, nullptr, nullptr, 0, kTag), nullptr);
  EXPECT_EQ(mm_total(), before);
}

TEST(HeapAlloc, ZeroFillClearsReusedMemory) {
  // A freed dirty block is what the C allocator hands back next for the same size.
  for (int round = 0; round < 2; ++round) {
    unsigned char* dirty = alloc(200);
    // A non-zero fill makes a missed clear visible: fresh pages from the system are zero anyway
    // and would prove nothing.
    std::memset(dirty, 0xA5, 200);
    mm_free(dirty, nullptr, 0);
    unsigned char* p = alloc(200, kTag, nullptr, nullptr, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_zero(p, 200));
    mm_free(p, nullptr, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Resizing

struct ShrinkCase {
  const char* name;
  uint32_t strategy;
  size_t to;
};

class HeapResizeNeverShrinks : public testing::TestWithParam<ShrinkCase> {};

TEST_P(HeapResizeNeverShrinks, SameAddressContentsAndTotal) {
  set_strategy(GetParam().strategy);
  unsigned char* p = alloc(100);
  ASSERT_NE(p, nullptr);
  stamp(p, 100, 5);
  uint64_t total = mm_total();
  // Zero fill is asked for on purpose. A resize to 50 that cleared the bytes from 50 on would fail
  // the check of all 100 stamped bytes below.
  void* q = mm_realloc(p, GetParam().to, 1);
  EXPECT_EQ(q, p);
  EXPECT_TRUE(stamped(p, 100, 5));
  EXPECT_EQ(mm_total(), total);
  // The recorded size stays 100 and not the smaller request, so the back guard stays at offset 100
  // and a later request of up to 100 bytes is again no growth.
  EXPECT_EQ(mm_block_user_size(p), 100u);
  EXPECT_EQ(header_flags(p) & 0x4000, 0) << "not marked resized";
  mm_free(p, nullptr, 0);  // guards intact: no report
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeapResizeNeverShrinks,
                         testing::Values(ShrinkCase{"Smaller", kMemGuards, 50},
                                         ShrinkCase{"Equal", kMemGuards, 100},
                                         ShrinkCase{"OneByte", kMemGuards, 1},
                                         ShrinkCase{"UnguardedSmaller", 0, 10},
                                         ShrinkCase{"PageGuardedSmaller", kMemPageGuardAll | kMemGuards, 60}),
                         [](const testing::TestParamInfo<ShrinkCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(HeapResize, GrowthKeepsContentsZeroesTheNewBytesAndCountsTheGrowth) {
  // The three words cover guarded, unchecked and page-guarded blocks. The expected contents and
  // totals are the same for each; only the back guard check depends on the strategy.
  for (uint32_t s : {uint32_t{kMemGuards}, 0u, uint32_t{kMemPageGuardAll | kMemGuards}}) {
    SCOPED_TRACE(s);
    set_strategy(s);
    uint64_t start = mm_total();
    unsigned char* p = alloc(100);
    const uint32_t cost = header_total(p);
    stamp(p, 100, 9);
    auto* q = static_cast<unsigned char*>(mm_realloc(p, 5000, 1));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(stamped(q, 100, 9));
    // Zero fill on growth covers just the added bytes, from offset 100 up to 4999, and must leave
    // the old contents alone.
    EXPECT_TRUE(all_zero(q + 100, 4900));
    EXPECT_EQ(mm_total() - start, header_total(q));
    // Growth is charged by the change in data size alone: 5000 - 100 = 4900. The header area and
    // the guards keep their sizes even when the block moves.
    EXPECT_EQ(header_total(q) - cost, 4900u);
    EXPECT_EQ(mm_block_user_size(q), 5000u);
    EXPECT_NE(header_flags(q) & 0x4000, 0) << "marked resized";
    if (s & kMemGuards) {
      EXPECT_EQ(std::memcmp(q + 5000, kGuard, 4), 0) << "back guard moved";
    }
    stamp(q, 5000, 10);
    // The C entries resize the same way.
    int status = -1;
    // This call does not ask for zero fill, so only the first 5000 bytes have known contents
    // afterwards. From here on q may be stale, and just the newest pointer may be used or freed.
    auto* r = static_cast<unsigned char*>(cobmemrealloc(q, 9000, 0, &status));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(stamped(r, 5000, 10));
    r = static_cast<unsigned char*>(ZKregetblk(r, 12000));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(stamped(r, 5000, 10));
    EXPECT_EQ(mm_block_user_size(r), 12000u);
    MemValidation v{};
    EXPECT_EQ(mm_validate(1, &v), kMemOk) << "the index entry follows the moved block";
    cobmemfree(r);
    EXPECT_EQ(mm_total(), start);
  }
}

TEST(HeapResize, FailedGrowthLeavesTheBlockAlone) {
  unsigned char* p = alloc(100);
  stamp(p, 100, 2);
  uint64_t total = mm_total();
  // Leaves room for 100 more bytes while the resize to 1000 needs 900, so the growth fails because
  // of the limit and not because the system has no memory.
  mm_set_limit(total + 100);
  EXPECT_EQ(mm_realloc(p, 1000, 0), nullptr);
  int status = -1;
  // Flag 1 is valid and the request fails for want of room, giving status 1000. Flag 2 is not
  // valid and gives 1009, so a caller can tell a bad request from a full heap.
  EXPECT_EQ(cobmemrealloc(p, 1000, 1, &status), nullptr);
  EXPECT_EQ(status, 1000);
  EXPECT_EQ(cobmemrealloc(p, 1000, 2, &status), nullptr);
  EXPECT_EQ(status, 1009);
  EXPECT_EQ(mm_total(), total);
  EXPECT_TRUE(stamped(p, 100, 2));
  EXPECT_EQ(mm_block_user_size(p), 100u);
  EXPECT_EQ(mm_realloc(p, 50, 0), p) << "no growth needs no room";
  cobmemfree(p);
}

// ---------------------------------------------------------------------------------------------
// Owner lists and destructors

class HeapOwnerLists : public testing::Test {
 protected:
  void SetUp() override { g_destroyed.clear(); }

  // Allocates a stamped block and records what it added to the total.
  unsigned char* add(MemOwnerList* list, MemDestructor d, unsigned seed) {
    uint64_t before = mm_total();
    // The size depends on the seed, so a check of the contents must use 40 plus the seed as
    // length: 42 for seed 2, 46 for seed 6. The result is tested with EXPECT because ASSERT may
    // only be used in functions that return void.
    unsigned char* p = alloc(40 + seed, kTag, list, d);
    EXPECT_NE(p, nullptr);
    cost_[p] = mm_total() - before;
    stamp(p, 40 + seed, seed);
    return p;
  }
  uint64_t cost(std::initializer_list<unsigned char*> ps) {
    uint64_t sum = 0;
    // A pointer that add() did not return counts as zero here, because the map creates a missing
    // entry with that value. Costs are kept by address, so a reused address takes the newer cost.
    for (auto* p : ps) sum += cost_[p];
    return sum;
  }
  std::map<unsigned char*, uint64_t> cost_;
};

TEST_F(HeapOwnerLists, FreeListFreesEveryBlockOfTheListAndNothingElse) {
  uint64_t start = mm_total();
  MemOwnerList a = nullptr, b = nullptr;
  // The blocks of the two lists and the loose one are allocated in turn, so a walk that followed
  // allocation order instead of the links would free a block of another owner.
  unsigned char* a1 = add(&a, record_destructor, 1);
  unsigned char* b1 = add(&b, record_destructor, 2);
  unsigned char* a2 = add(&a, nullptr, 3);  // no destructor
  unsigned char* loose = add(nullptr, nullptr, 4);
  unsigned char* a3 = add(&a, record_destructor, 5);
  unsigned char* b2 = add(&b, record_destructor, 6);

  mm_free_list(&a, 1);
  EXPECT_EQ(a, nullptr);
  // The list is walked from its head, the newest block. The second block of the list has no
  // destructor, so it is freed without leaving an entry here.
  std::vector<void*> newest_first{a3, a1};
  EXPECT_EQ(g_destroyed, newest_first) << "each destructor once, with the data address";
  // Exact equality checks both directions: all three blocks of the first list have left the total,
  // and the three others are still counted.
  EXPECT_EQ(mm_total(), start + cost({b1, b2, loose}));
  EXPECT_TRUE(stamped(b1, 42, 2));
  EXPECT_TRUE(stamped(b2, 46, 6));
  EXPECT_TRUE(stamped(loose, 44, 4));
  (void)a2;

  g_destroyed.clear();
  mm_free_list(&b, 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(g_destroyed.empty()) << "destructors not asked for";
  EXPECT_EQ(mm_total(), start + cost({loose}));
  EXPECT_TRUE(stamped(loose, 44, 4));
  MemValidation v{};
  EXPECT_EQ(mm_validate(1, &v), kMemOk);

  mm_free_list(&a, 1);  // an empty list: nothing
  EXPECT_TRUE(g_destroyed.empty());
  cobmemfree(loose);
  EXPECT_EQ(mm_total(), start);
}

TEST_F(HeapOwnerLists, FreeingOneBlockUnlinksItWherever) {
  uint64_t start = mm_total();
  MemOwnerList list = nullptr;
  unsigned char* oldest = add(&list, record_destructor, 1);
  unsigned char* middle = add(&list, record_destructor, 2);
  unsigned char* newest = add(&list, record_destructor, 3);

  // Takes out an inner block, whose two neighbours must then be joined. Freeing the head next
  // shows whether that worked, because the list word must then lead straight to the oldest block.
  mm_free(middle, &list, 1);
  EXPECT_EQ(g_destroyed, std::vector<void*>{middle});
  mm_free(newest, &list, 0);
  EXPECT_EQ(g_destroyed, std::vector<void*>{middle}) << "destructor not asked for";
  EXPECT_EQ(reinterpret_cast<unsigned char*>(list), header_of(oldest));
  EXPECT_EQ(mm_total(), start + cost({oldest}));
  EXPECT_TRUE(stamped(oldest, 41, 1));

  g_destroyed.clear();
  mm_free_list(&list, 1);
  EXPECT_EQ(g_destroyed, std::vector<void*>{oldest});
  EXPECT_EQ(mm_total(), start);
}

TEST_F(HeapOwnerLists, DestructorIsKeptOnlyForAListedBlock) {
  unsigned char* p = add(nullptr, record_destructor, 1);
  cobmemfree(p);  // asks for the destructor
  EXPECT_TRUE(g_destroyed.empty());
}

TEST_F(HeapOwnerLists, MoveBlockTakesItToTheFrontOfTheOtherList) {
  uint64_t start = mm_total();
  MemOwnerList a = nullptr, b = nullptr;
  unsigned char* a1 = add(&a, record_destructor, 1);
  unsigned char* moved = add(&a, record_destructor, 2);
  unsigned char* a3 = add(&a, record_destructor, 3);
  unsigned char* b1 = add(&b, record_destructor, 4);

  // The block lies between two others of its old list, so the old list keeps its head while the
  // new one gets a new head. Moving changes neither the total nor the contents, and the destructor
  // goes along with the block.
  mm_move_block(moved, &a, &b);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(b), header_of(moved));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(a), header_of(a3));
  mm_free_list(&a, 1);
  // Compared as sets, since only membership matters here: the moved block must be missing and both
  // remaining ones present.
  EXPECT_EQ((std::set<void*>(g_destroyed.begin(), g_destroyed.end())), (std::set<void*>{a1, a3}));
  EXPECT_TRUE(stamped(moved, 42, 2));
  EXPECT_EQ(mm_total(), start + cost({moved, b1}));

  g_destroyed.clear();
  // By now the first list is empty, so this also covers a move into an empty list. The block
  // leaves from the tail, and the head of its old list must not change.
  mm_move_block(b1, &b, &a);  // the older block of b, not its head
  EXPECT_EQ(reinterpret_cast<unsigned char*>(b), header_of(moved));
  mm_free(moved, &b, 1);
  EXPECT_EQ(b, nullptr);
  mm_free_list(&a, 1);
  EXPECT_EQ(g_destroyed, (std::vector<void*>{moved, b1}));
  EXPECT_EQ(mm_total(), start);
}

TEST_F(HeapOwnerLists, UnindexedBlockWithAWrongListIsLeftAlone) {
  // Without an index entry a free has only the list to go by. A wrong list then makes the call do
  // nothing, whereas the misuse cases below, with indexed blocks, end in error 200.
  set_strategy(kMemNoIndex);
  MemOwnerList a = nullptr, b = nullptr;
  unsigned char* p = add(&a, record_destructor, 1);
  // The wrong list is not empty, so the free is given a plausible head that belongs to another
  // owner.
  add(&b, nullptr, 2);
  EXPECT_EQ(index_of(p), 0xFFFFFFu);
  uint64_t total = mm_total();
  mm_free(p, &b, 1);
  EXPECT_EQ(mm_total(), total);
  EXPECT_TRUE(g_destroyed.empty());
  EXPECT_EQ(reinterpret_cast<unsigned char*>(a), header_of(p));
  EXPECT_TRUE(stamped(p, 41, 1));
  mm_free(p, &a, 1);
  EXPECT_EQ(g_destroyed, std::vector<void*>{p});
  EXPECT_EQ(a, nullptr);  mm_free_list(&b, 0);  // unindexed blocks are reachable only through their list
}

// Misuse of the entries: each is internal error 200 naming the module and a line.
struct Misuse {
  const char* name;
  // A plain function pointer, so the lambdas in the table may capture nothing. Each sets up its
  // own lists and blocks inside the death-test child.
  void (*act)();
  unsigned line;
};

class HeapMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(HeapMisuse, IsInternalError200) {
  // The action is expected to end the child with code 32. The parent's heap is untouched, and the
  // misuse cases cannot influence one another.
  EXPECT_EXIT(GetParam().act(), testing::ExitedWithCode(32), internal_error(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HeapMisuse,
    testing::Values(
        Misuse{"FreeWithTheListOfAnotherHead",
               [] {
                 // The block is the only one of its list and therefore its head, but the list
                 // passed in has a different head. The empty list in the next case fails at the
                 // same check.
                 MemOwnerList a = nullptr, b = nullptr;
                 void* p = alloc(32, kTag, &a);
                 alloc(32, kTag, &b);
                 mm_free(p, &b, 1);
               },
               2445},
        Misuse{"FreeWithAnEmptyList",
               [] {
                 MemOwnerList a = nullptr, none = nullptr;
                 mm_free(alloc(32, kTag, &a), &none, 1);
               },
               2445},
        Misuse{"FreeWithAStaleListWord",
               [] {
                 MemOwnerList list = nullptr;
                 void* older = alloc(32, kTag, &list);
                 // The copied word still names the older block as head, although a newer block now
                 // stands in front of it. The head matches but the block's own links do not, so
                 // this is reported from a different place than a wrong list.
                 MemOwnerList stale = list;
                 alloc(32, kTag, &list);
                 mm_free(older, &stale, 1);
               },
               2432},
        Misuse{"FreeListedWithoutList",
               [] {
                 MemOwnerList a = nullptr;
                 mm_free(alloc(32, kTag, &a), nullptr, 1);
               },
               2396},
        Misuse{"CFreeOfListed",
               [] {
                 MemOwnerList a = nullptr;
                 cobmemfree(alloc(32, kTag, &a));
               },
               2396},
        Misuse{"FreeOfCodeBlock",
               [] {
                 // A code block is not listed, yet it is refused at the same check as a listed
                 // block freed without its list. It must go through mm_free_code.
                 size_t n = 10;
                 mm_free(mm_alloc_code(&n, 0), nullptr, 0);
               },
               2396},
        Misuse{"ReallocOfListed",
               [] {
                 MemOwnerList a = nullptr;
                 mm_realloc(alloc(32, kTag, &a), 64, 0);
               },
               2840},
        Misuse{"ReallocOfCodeBlock",
               [] {
                 size_t n = 10;
                 mm_realloc(mm_alloc_code(&n, 0), 8000, 0);
               },
               2840},
        Misuse{"MoveWithoutFromList",
               [] {
                 MemOwnerList a = nullptr, b = nullptr;
                 mm_move_block(alloc(32, kTag, &a), nullptr, &b);
               },
               2660},
        Misuse{"MoveWithoutToList",
               [] {
                 MemOwnerList a = nullptr;
                 mm_move_block(alloc(32, kTag, &a), &a, nullptr);
               },
               2660},
        Misuse{"MoveOfUnlisted",
               [] {
                 MemOwnerList a = nullptr, b = nullptr;
                 // Both list addresses are given, so the call passes the first argument check and
                 // fails because the block itself belongs to no list.
                 mm_move_block(alloc(32), &a, &b);
               },
               2671},
        Misuse{"MoveFromTheListOfAnotherHead",
               [] {
                 MemOwnerList a = nullptr, b = nullptr, c = nullptr;
                 void* p = alloc(32, kTag, &a);
                 alloc(32, kTag, &b);
                 mm_move_block(p, &b, &c);
               },
               2682},
        Misuse{"MoveFromAStaleListWord",
               [] {
                 MemOwnerList list = nullptr, to = nullptr;
                 void* older = alloc(32, kTag, &list);
                 // As with the stale list word at a free: the copy names the block as head while
                 // the real list has a newer block in front of it.
                 MemOwnerList stale = list;
                 alloc(32, kTag, &list);
                 mm_move_block(older, &stale, &to);
               },
               2689},
        Misuse{"FreeCodeOfNormalBlock", [] { mm_free_code(alloc(32)); }, 3367},
        Misuse{"ProtectCodeOfNormalBlock", [] { mm_protect_code(alloc(32)); }, 3430}),
    [](const testing::TestParamInfo<Misuse>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// The limit and the C entries

// With checking off, unlisted blocks take the per-thread fast path, whose quota the limit must
// still bound exactly.
class HeapLimit : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { set_strategy(GetParam()); }
};

TEST_P(HeapLimit, AnAllocationMayReachTheLimitButNotPassIt) {
  // The probe measures what a 300-byte block costs under this strategy, guards and header area
  // included. The limits below are built from that number instead of a fixed overhead.
  unsigned char* probe = alloc(300);
  uint64_t t = header_total(probe);
  cobmemfree(probe);

  // The bound is inclusive: total plus cost equal to the limit is accepted. One byte less refuses
  // the same request, while a 200-byte block, costing less, still fits.
  mm_set_limit(mm_total() + t);
  unsigned char* fits = alloc(300);
  ASSERT_NE(fits, nullptr);
  cobmemfree(fits);
  mm_set_limit(mm_total() + t - 1);
  EXPECT_EQ(alloc(300), nullptr);
  EXPECT_NE(alloc(200), nullptr);
}

TEST_P(HeapLimit, ZeroMeansNoLimit) {
  // With the limit equal to the current total there is no room left for even a small block, so the
  // success after setting 0 can only come from the limit being lifted.
  mm_set_limit(mm_total());
  EXPECT_EQ(alloc(16), nullptr);
  mm_set_limit(0);
  unsigned char* big = alloc(size_t{64} << 20);  // far above any total so far
  ASSERT_NE(big, nullptr);
  // Touching the last byte shows that the whole 64 MiB is usable memory. The growth to 80 MiB then
  // checks that a resize is not bounded either.
  big[(size_t{64} << 20) - 1] = 1;
  auto* grown = static_cast<unsigned char*>(mm_realloc(big, size_t{80} << 20, 0));
  ASSERT_NE(grown, nullptr);
  cobmemfree(grown);
}

TEST_P(HeapLimit, BelowTheTotalEveryAllocationFailsWhileFreesWork) {
  uint64_t start = mm_total();
  std::vector<unsigned char*> held;
  // Four unlisted blocks and one listed block are held before the limit drops, so that frees can
  // be tried both with and without an owner list while the heap is over its limit.
  for (unsigned i = 0; i < 4; ++i) held.push_back(alloc(1000));
  MemOwnerList list = nullptr;
  held.push_back(alloc(1000, kTag, &list));
  // One below the current total. Setting such a limit is allowed and frees nothing; it only makes
  // further requests fail, in each entry tried below: plain, listed, C, code and growth.
  mm_set_limit(mm_total() - 1);

  int status = -1;
  EXPECT_EQ(alloc(1), nullptr);
  EXPECT_EQ(alloc(1, kTag, &list), nullptr);
  EXPECT_EQ(cobmemalloc(1, 0, 0x8000, &status), nullptr);
  EXPECT_EQ(status, 1000);
  size_t code_size = 1;
  EXPECT_EQ(mm_alloc_code(&code_size, 0), nullptr);
  EXPECT_EQ(mm_realloc(held[0], 2000, 0), nullptr);

  cobmemfree(held[0]);
  cobmemfree(held[1]);
  // Two blocks of at least 1000 bytes have gone, which brings the total well under the limit set
  // one byte below its old value. That is why the next small request succeeds.
  EXPECT_LT(mm_total(), start + 5 * 1100);
  EXPECT_NE(alloc(1), nullptr) << "room again below the limit";
  mm_free_list(&list, 0);
  cobmemfree(held[2]);
  cobmemfree(held[3]);
}

INSTANTIATE_TEST_SUITE_P(Strategies, HeapLimit, testing::Values(kMemGuards, 0u),
                         [](const testing::TestParamInfo<uint32_t>& i) {
                           return std::string(i.param ? "Guards" : "ChecksOff");
                         });

struct CAllocCase {
  const char* name;
  int flags;
  // Wider than the 16 bits in the header, so that a tag such as 0x10000 reaches the check instead
  // of being cut to 0. The table accepts 0, 0x8000 and 0xFFFF, and refuses 1 and 0x7FFF.
  uint32_t tag;
  int status;
};

class HeapCobmemalloc : public testing::TestWithParam<CAllocCase> {};

TEST_P(HeapCobmemalloc, ChecksFlagsAndTag) {
  const CAllocCase& c = GetParam();
  uint64_t before = mm_total();
  int status = -1;
  auto* p = static_cast<unsigned char*>(cobmemalloc(64, c.flags, c.tag, &status));
  EXPECT_EQ(status, c.status);
  if (c.status != 0) {
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm_total(), before);
    // The status address may be null. A refused request then simply returns null, with nothing
    // counted.
    EXPECT_EQ(cobmemalloc(64, c.flags, c.tag, nullptr), nullptr) << "no status address";
    return;
  }
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(header_tag(p), c.tag);
  // The C entry takes no owner list. Its blocks must stay unlisted, because cobmemfree on a listed
  // block is an internal error.
  EXPECT_EQ(flag_word(p) & (1u << 30), 0u) << "not listed";
  if (c.flags & 1) {
    EXPECT_TRUE(all_zero(p, 64));
  }
  cobmemfree(p);
  EXPECT_EQ(mm_total(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HeapCobmemalloc,
    testing::Values(CAllocCase{"Untagged", 0, 0, 0}, CAllocCase{"CallerTagZeroed", 1, 0x8000, 0},
                    CAllocCase{"HighestTag", 0, 0xFFFF, 0}, CAllocCase{"TagOne", 0, 1, 1009},
                    CAllocCase{"LibraryTag", 0, 0x7FFF, 1009},
                    CAllocCase{"TagAbove16Bits", 0, 0x10000, 1009},
                    CAllocCase{"FlagsTwo", 2, 0x8000, 1009},
                    CAllocCase{"NegativeFlags", -1, 0, 1009}),
    [](const testing::TestParamInfo<CAllocCase>& i) { return std::string(i.param.name); });

TEST(HeapCEntries, SizeZeroIsStatus1000) {
  int status = -1;
  // A zero size counts as a failed allocation, status 1000, and not as a bad request, which would
  // be 1009.
  EXPECT_EQ(cobmemalloc(0, 0, 0, &status), nullptr);
  EXPECT_EQ(status, 1000);
  cobmemfree(nullptr);  // nothing
  mm_free(nullptr, nullptr, 1);
}

TEST(HeapCEntries, DynmemStoresTheTotalBigEndian) {
  auto read = [] {
    // The area starts with non-zero junk, so a byte that is not written spoils the result. The
    // highest byte comes first: a total of 0x00012345 is stored as 00 01 23 45. Widening to 64
    // bits before the shifts keeps the top byte from overflowing an int.
    unsigned char area[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(zK_get_dynmem(area), 0);
    return uint64_t{area[0]} << 24 | uint64_t{area[1]} << 16 | uint64_t{area[2]} << 8 | area[3];
  };
  EXPECT_EQ(read(), mm_total());
  // This size pushes the total above 0x12345, so more than one byte of the area is in use and a
  // wrong byte order cannot pass unnoticed.
  unsigned char* p = alloc(0x12345);
  ASSERT_GT(mm_total(), 0x12345u);
  EXPECT_EQ(read(), mm_total());
  cobmemfree(p);
  EXPECT_EQ(read(), mm_total());
}

// ---------------------------------------------------------------------------------------------
// The strategy word

struct StrategyCase {
  const char* name;
  uint32_t value;
  int rc;
  // Differs from the value asked for in two ways. kMemNoIndex drops everything except itself and
  // the check bit, so 0xC0E00007 is stored as 0xC0000000. After a refused word the strategy reads
  // 1, the value each test process starts with.
  uint32_t stored;  // what function 0 reads afterwards
};

class HeapStrategy : public testing::TestWithParam<StrategyCase> {};

TEST_P(HeapStrategy, SetAndRead) {
  const StrategyCase& c = GetParam();
  uint32_t v = c.value;
  EXPECT_EQ(mm_strategy(1, &v), c.rc);
  EXPECT_EQ(strategy(), c.stored);
  unsigned char* p = alloc(24);  // blocks still work under what was stored
  ASSERT_NE(p, nullptr);
  cobmemfree(p);
}

INSTANTIATE_TEST_SUITE_P(
    Words, HeapStrategy,
    testing::Values(StrategyCase{"NoIndexKeepsOnlyItselfAndCheck", 0x40000001, 0, 0x40000000},
                    StrategyCase{"NoIndexWithCheck", 0xC0E00007, 0, 0xC0000000},
                    StrategyCase{"AllKnownBits", 0x80E00007, 0, 0x80E00007},
                    StrategyCase{"Zero", 0, 0, 0},
                    StrategyCase{"RefusedLowBit", 0x8, 1009, 1},
                    StrategyCase{"RefusedMiddleBit", 0x00100001, 1009, 1},
                    StrategyCase{"RefusedHighBit", 0x20000001, 1009, 1}),
    [](const testing::TestParamInfo<StrategyCase>& i) { return std::string(i.param.name); });

TEST(HeapStrategyFunctions, RingSizeAndBadRequests) {
  EXPECT_EQ(strategy(), 1u) << "after the init hooks";
  uint32_t n = 0;
  EXPECT_EQ(mm_strategy(2, &n), 0);
  EXPECT_EQ(n, 100u);
  n = 7;
  EXPECT_EQ(mm_strategy(3, &n), 0);
  // A ring of size 0 is refused and the earlier 7 stays in force. The ring is turned off through
  // the strategy word, not through its size.
  n = 0;
  EXPECT_EQ(mm_strategy(3, &n), 1009);
  EXPECT_EQ(mm_strategy(2, &n), 0);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(mm_strategy(4, &n), 1009);
  EXPECT_EQ(mm_strategy(-1, &n), 1009);
}

TEST(HeapStrategyFunctions, NoIndexBlocksAreUnindexedAndStillFreed) {
  set_strategy(kMemNoIndex);
  uint64_t start = mm_total();
  unsigned char* p = alloc(50);
  EXPECT_EQ(index_of(p), 0xFFFFFFu);
  EXPECT_EQ(flag_word(p) >> 31, 0u) << "no guards";
  // Growth must cope with a block that has no index entry to re-point. The free afterwards has to
  // find the full, grown cost in the block itself for the total to return to its start.
  unsigned char* q = static_cast<unsigned char*>(mm_realloc(p, 500, 0));
  ASSERT_NE(q, nullptr);
  cobmemfree(q);
  EXPECT_EQ(mm_total(), start);
}

// ---------------------------------------------------------------------------------------------
// Damage found by guards and by the index

struct DamageCase {
  const char* name;
  void (*act)();
  // The tag of the damaged block, not of the block whose call found the damage. Several cases give
  // the two different tags to prove that.
  unsigned tag;
  int kind;
};

class HeapDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(HeapDamage, IsRunTimeError252) {
  EXPECT_EXIT(GetParam().act(), testing::ExitedWithCode(32),
              damage(GetParam().tag, GetParam().kind));
}

INSTANTIATE_TEST_SUITE_P(
    Found, HeapDamage,
    testing::Values(
        DamageCase{"OverrunAtFree",
                   [] {
                     unsigned char* p = alloc(100);
                     // Offset 100 is the first byte of the back guard, directly behind the data
                     // without any rounding, so an overrun of a single byte is enough.
                     p[100] = 0;
                     cobmemfree(p);
                   },
                   kTag, 1},
        DamageCase{"OverrunAtRealloc",
                   [] {
                     unsigned char* p = alloc(100);
                     p[100] = 0;
                     // The request needs no growth and could return at once, yet the guards are
                     // checked first and the damage is reported.
                     mm_realloc(p, 50, 0);
                   },
                   kTag, 1},
        DamageCase{"OverrunAtFreeList",
                   [] {
                     MemOwnerList list = nullptr;
                     // The damaged block is the older one, so it is reached second when the list
                     // is freed. The report must carry 0x8004 and not the default tag of the head.
                     unsigned char* p = alloc(40, 0x8004, &list);
                     alloc(40, kTag, &list);
                     p[40] = 0;
                     mm_free_list(&list, 0);
                   },
                   0x8004, 1},
        DamageCase{"OverrunAtNextAllocationWithCheck",
                   [] {
                     set_strategy(kMemCheckAlways | kMemGuards);
                     unsigned char* p = alloc(100);
                     // Flipping the bits changes the byte whatever it holds. With the check bit
                     // set, the following allocation looks over the other blocks too and reports
                     // this one, though it has nothing to do with it.
                     p[100] ^= 0xFF;
                     alloc(10, 0x8001);  // any other block
                   },
                   kTag, 1},
        DamageCase{"OverrunAtNextFreeOfAnotherBlockWithCheck",
                   [] {
                     set_strategy(kMemCheckAlways | kMemGuards);
                     unsigned char* other = alloc(10, 0x8001);
                     unsigned char* p = alloc(100);
                     p[100] ^= 0xFF;
                     cobmemfree(other);
                   },
                   kTag, 1},
        DamageCase{"UnderrunAtFree",
                   [] {
                     unsigned char* p = alloc(100);
                     header_of(p)[-1] = 0;  // the front guard's last byte
                     cobmemfree(p);
                   },
                   kTag, 0},
        DamageCase{"CodeExtraOverrunAtFreeCode",
                   [] {
                     // The call raises n from 10 to the number of usable bytes in the pages. The
                     // 20 extra bytes begin at n, and the back guard follows them.
                     size_t n = 10;
                     auto* c = static_cast<unsigned char*>(mm_alloc_code(&n, 20));
                     c[n + 20] = 0;  // one past the extra part
                     mm_free_code(c);
                   },
                   1, 1},
        DamageCase{"SecondFreeWithChecksOffIsNotFound",
                   [] {
                     // No guards are present under this strategy, so the second free is caught
                     // through the index: the entry no longer belongs to this block.
                     set_strategy(0);
                     unsigned char* p = alloc(100);
                     cobmemfree(p);
                     cobmemfree(p);
                   },
                   kTag, 4},
        DamageCase{"CopyOfABlockIsNotFound",
                   [] {
                     unsigned char* p = alloc(100);
                     // Aligned to 16 like a real block, and large enough for the header area, 100
                     // bytes of data and the back guard.
                     alignas(16) static unsigned char copy[256];
                     // The copy starts at the front guard, so its guards and header are intact.
                     // Its flag word names the entry of the original, whose address differs, and
                     // that mismatch alone is reported.
                     std::memcpy(copy, block_start(p), header_total(p));
                     cobmemfree(copy + (p - block_start(p)));
                   },
                   kTag, 4}),
    [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

TEST(HeapDamageReport, AThreadThatAsksToBeSparedIsOnlyMarkedAndTheReportIsNotCounted) {
  ThreadCallState* cs = xe_call_state(rt_thread_context_peek());
  ASSERT_NE(cs, nullptr);
  // With these bits set, a damage report does not end the process; it sets 0x20000000 in the same
  // word instead.
  cs->mode_bits |= 0x10000002;
  unsigned char* p = alloc(100);
  p[100] = 0;
  cobmemfree(p);  // the process goes on
  EXPECT_NE(cs->mode_bits & 0x20000000, 0u);

  // Clears the request together with the mark left by the report. The damage in the child must
  // then be fatal again, which shows that the spared report did not use anything up.
  cs->mode_bits &= ~0x30000002u;
  EXPECT_EXIT(
      {
        unsigned char* q = alloc(100);
        q[100] = 0;
        cobmemfree(q);
      },
      testing::ExitedWithCode(32), damage(kTag, 1));
}

// ---------------------------------------------------------------------------------------------
// The freed-block ring

TEST(HeapRing, FreedBlockIsFilledWithTheGuardPatternAndNotCounted) {
  // With a ring of one, each further free pushes out the block before it, so the test decides
  // exactly when a freed block is checked and released.
  set_ring_size(1);
  set_strategy(kMemRing | kMemGuards);
  uint64_t start = mm_total();
  unsigned char* a = alloc(103);
  stamp(a, 103, 1);
  cobmemfree(a);
  // A block in the ring has left the total although its memory is still held, so the ring takes no
  // room under the limit.
  EXPECT_EQ(mm_total(), start);
  // 103 bytes are 25 whole words of the pattern and three more bytes. The memory may be read after
  // the free just because the ring still holds it.
  EXPECT_TRUE(filled_with_guard(a, 103)) << "whole words, then the first bytes of the value";
  EXPECT_EQ(std::memcmp(a + 103, kGuard, 4), 0) << "back guard kept";

  unsigned char* b = alloc(103);
  EXPECT_NE(b, a) << "no reuse without 0x4";
  cobmemfree(b);  // releases a, intact: no report
  EXPECT_TRUE(filled_with_guard(b, 103));
}

TEST(HeapRing, WriteAfterFreeIsFoundWhenTheNextFreeReleasesTheBlock) {
  set_ring_size(1);
  set_strategy(kMemRing | kMemGuards);
  unsigned char* a = alloc(100);
  // The block is freed in the parent and damaged only in the death-test child. The parent's ring
  // stays intact, so nothing is reported when the test itself ends.
  cobmemfree(a);
  EXPECT_EXIT(
      {
        a[10] = 0;
        cobmemfree(alloc(50, 0x8001));
      },
      testing::ExitedWithCode(32), damage(kTag, 3));
}

TEST(HeapRing, TurningTheRingOffChecksItsBlocks) {
  set_strategy(kMemRing | kMemGuards);
  unsigned char* a = alloc(100);
  cobmemfree(a);
  EXPECT_EXIT(
      {
        a[99] = 0;
        set_strategy(kMemGuards);
      },
      testing::ExitedWithCode(32), damage(kTag, 3));
  set_strategy(kMemGuards);  // intact: released silently
}

TEST(HeapRing, TurningTheRingOffReportsDamageFoundAfterAnIntactBlockWasReleased) {
  // The intact first block is released before the report for the second ends the run unit; the
  // tidy that follows must not release it again.
  set_strategy(kMemRing | kMemGuards);
  unsigned char* intact = alloc(100, 0x8001);
  unsigned char* damaged = alloc(100, 0x8002);
  cobmemfree(intact);
  cobmemfree(damaged);
  EXPECT_EXIT(
      {
        damaged[7] = 0;
        set_strategy(kMemGuards);
      },
      testing::ExitedWithCode(32), damage(0x8002, 3));
}

TEST(HeapRing, ReuseGivesTheSameBlockForTheSameTagAndSize) {
  set_strategy(kMemRingReuse | kMemRing | kMemGuards);
  uint64_t start = mm_total();
  unsigned char* a = alloc(100, kTag);
  uint32_t cost = header_total(a);
  cobmemfree(a);
  // Tag and size must both match for reuse. One request misses by the tag, the other by a single
  // byte of size, and both must leave the ring block where it is.
  unsigned char* other_tag = alloc(100, kTag + 1);
  unsigned char* other_size = alloc(101, kTag);
  EXPECT_NE(other_tag, a);
  EXPECT_NE(other_size, a);
  unsigned char* b = alloc(100, kTag, nullptr, nullptr, 1);
  EXPECT_EQ(b, a);
  EXPECT_TRUE(all_zero(b, 100)) << "zero fill over the pattern";
  EXPECT_EQ(header_total(b), cost);
  EXPECT_EQ(std::memcmp(b + 100, kGuard, 4), 0);
  // The reused block is counted again at its old cost, just like a fresh one, next to the two that
  // did not match.
  EXPECT_EQ(mm_total(), start + cost + header_total(other_tag) + header_total(other_size));
  MemValidation v{};
  EXPECT_EQ(mm_validate(3, &v), kMemOk);
  cobmemfree(b);
  cobmemfree(other_tag);
  cobmemfree(other_size);
  // Two newer blocks lie in the ring by now, but neither has both the right tag and the right
  // size, so the search must pass over them.
  EXPECT_EQ(alloc(100, kTag), a) << "the newest fitting ring block";
}

TEST(HeapRing, ReuseOfADamagedBlockIsReported) {
  set_strategy(kMemRingReuse | kMemRing | kMemGuards);
  unsigned char* a = alloc(100);
  cobmemfree(a);
  EXPECT_EXIT(
      {
        a[0] = 0;
        alloc(100);
      },
      testing::ExitedWithCode(32), damage(kTag, 3));
}

TEST(HeapRing, PageGuardedBlocksBypassTheRing) {
  set_ring_size(1);
  set_strategy(kMemRing | kMemGuards | kMemPageGuardProgram);
  unsigned char* kept = alloc(100, 0x8001);
  cobmemfree(kept);
  // The damage serves as a probe: had the ring block been pushed out, the free of the page-guarded
  // one would have reported it and ended the process.
  kept[0] = 0;  // damage that a displacing free would report
  unsigned char* paged = alloc(100, 50);
  ASSERT_NE(flag_word(paged) & (1u << 24), 0u);
  cobmemfree(paged);  // released for good: the ring block stays
  MemValidation v{};
  // Request 2 checks the ring without releasing anything. Finding the damage proves that the block
  // is still held.
  EXPECT_EQ(mm_validate(2, &v), 1000);
  EXPECT_EQ(v.address, kept);
  // Puts back the pattern byte for offset 0, so that later releases from the ring find the block
  // intact.
  kept[0] = kGuard[0];
}

// Frees blocks of tags 0x8000 + i, oldest first, into a ring of four.
class HeapRingResize : public testing::Test {
 protected:
  void SetUp() override {
    // The size is set before the ring is turned on, and the four frees fill it exactly. No block
    // has been pushed out when a test body starts, and index 0 is the oldest.
    set_ring_size(4);
    set_strategy(kMemRing | kMemGuards);
    for (unsigned i = 0; i < 4; ++i) {
      freed_[i] = alloc(64, static_cast<uint16_t>(0x8000 + i));
      cobmemfree(freed_[i]);
    }
  }
  unsigned char* freed_[4];
};

// Going from four to two entries releases the two oldest, so damage in the very oldest must come
// to light during the resize.
TEST_F(HeapRingResize, ShrinkingChecksTheOldest) {
  EXPECT_EXIT(
      {
        freed_[0][5] = 0;
        set_ring_size(2);
      },
      testing::ExitedWithCode(32), damage(0x8000, 3));
}

TEST_F(HeapRingResize, ShrinkingReportsDamageFoundAfterAnIntactBlockWasReleased) {
  // The resize releases freed_[0] before the report for freed_[1] ends the run unit; the tidy
  // that follows must not release it again.
  EXPECT_EXIT(
      {
        freed_[1][5] = 0;
        set_ring_size(2);
      },
      testing::ExitedWithCode(32), damage(0x8001, 3));
}

TEST_F(HeapRingResize, ShrinkingKeepsTheNewestInAgeOrder) {
  // The newest block is damaged before the resize. If the resize checked or released the wrong
  // end, the process would end here.
  freed_[3][5] = 0;
  set_ring_size(2);  // releases freed_[0] and freed_[1], intact
  MemValidation v{};
  EXPECT_EQ(mm_validate(2, &v), 1000) << "the newest block is still in the ring";
  EXPECT_EQ(v.flags, 0x1Du);
  EXPECT_EQ(v.tag, 0x8003u);
  EXPECT_EQ(v.address, freed_[3]);

  // The next kept block replaces the oldest entry, freed_[2], which is intact.
  cobmemfree(alloc(10, 0x9000));
  // The ring now holds the damaged block and the one just freed. Validation still names the
  // damaged one, so the entry that gave way was the older, intact block.
  EXPECT_EQ(mm_validate(2, &v), 1000);
  EXPECT_EQ(v.tag, 0x8003u);
  // Then freed_[3] goes, and its damage is reported.
  EXPECT_EXIT(cobmemfree(alloc(10, 0x9001)), testing::ExitedWithCode(32), damage(0x8003, 3));
  // Mend the pattern, so that the blocks the tidy frees do not push the damage out of the ring.
  freed_[3][5] = freed_[3][5 + 16];
}

TEST_F(HeapRingResize, GrowingKeepsEveryBlock) {
  // Damages the oldest block, the first one that a resize would release. No report during the
  // growth means that nothing was dropped, and validation then finds the damage.
  freed_[0][0] = 0;
  set_ring_size(8);  // nothing released: no report
  MemValidation v{};
  EXPECT_EQ(mm_validate(2, &v), 1000);
  EXPECT_EQ(v.tag, 0x8000u);
  uint32_t n = 0;
  EXPECT_EQ(mm_strategy(2, &n), 0);
  EXPECT_EQ(n, 8u);
  // The pattern repeats every four bytes, so offset 16 holds the same byte as offset 0.
  freed_[0][0] = freed_[0][16];  // mended, for the blocks the tidy frees
}

// ---------------------------------------------------------------------------------------------
// Validation and compaction

TEST(HeapValidate, BadRequests) {
  MemValidation v{};
  // The accepted bits are 0x1 for the guards of live blocks, 0x2 for the ring and 0x80000000 for
  // compaction. An unknown bit spoils the request even next to a known one, and asking for nothing
  // is refused too.
  for (uint32_t what : {0u, 4u, 0x100u, 0x80000000u | 8u, 0x40000000u}) {
    EXPECT_EQ(mm_validate(what, &v), 1009) << what;
  }
  EXPECT_EQ(mm_validate(3, &v), 0);
  // Compaction may be asked for by itself, without either check.
  EXPECT_EQ(mm_validate(0x80000000u, &v), 0);
}

TEST(HeapValidate, GuardDamageIsDescribedWithoutEndingTheProcess) {
  unsigned char* clean = alloc(30);
  unsigned char* p = alloc(100, 0x8077);
  MemValidation v{};
  ASSERT_EQ(mm_validate(1, &v), 0);
  p[100] ^= 0xFF;
  EXPECT_EQ(mm_validate(1, &v), 1000);
  // For a damaged guard the description gives the block's total and the address of its header. For
  // a damaged ring pattern it gives the number of pattern words and the address of the data, so
  // read size and address together with the flags.
  EXPECT_EQ(v.flags, 0xFu);
  EXPECT_EQ(v.tag, 0x8077u);
  EXPECT_EQ(v.size, header_total(p));
  EXPECT_EQ(v.address, header_of(p));
  EXPECT_EQ(mm_validate(0x80000001u, &v), 1000) << "no compaction over damage";

  p[100] ^= 0xFF;  // repaired: the process carries on as before
  EXPECT_EQ(mm_validate(1, &v), 0);
  cobmemfree(p);
  cobmemfree(clean);
}

TEST(HeapValidate, RingDamageIsDescribed) {
  set_strategy(kMemRing | kMemGuards);
  unsigned char* a = alloc(100, 0x8055);
  cobmemfree(a);
  MemValidation v{};
  ASSERT_EQ(mm_validate(2, &v), 0);
  a[50] = 0;
  // Two independent checks: request 1 leaves ring contents aside, even when they are damaged.
  EXPECT_EQ(mm_validate(1, &v), 0) << "the ring is not checked with 0x1";
  EXPECT_EQ(mm_validate(2, &v), 1000);
  EXPECT_EQ(v.flags, 0x1Du);
  EXPECT_EQ(v.tag, 0x8055u);
  // 100 data bytes divided by the four-byte pattern. This is neither the data size nor the block's
  // total.
  EXPECT_EQ(v.size, 25u) << "pattern words";
  EXPECT_EQ(v.address, a);
  a[50] = kGuard[50 % 4];

  a[100] = 0;  // the back guard of a ring block
  EXPECT_EQ(mm_validate(3, &v), 1000);
  // A damaged back guard of a ring block is described like one of a live block, with the header's
  // address, and not as a damaged pattern.
  EXPECT_EQ(v.flags, 0xFu);
  EXPECT_EQ(v.tag, 0x8055u);
  EXPECT_EQ(v.address, header_of(a));
  a[100] = kGuard[0];
  EXPECT_EQ(mm_validate(3, &v), 0);
}

TEST(HeapValidate, CompactionKeepsEveryBlockUsableAndFreeable) {
  uint64_t start = mm_total();
  MemOwnerList list = nullptr;
  std::vector<unsigned char*> blocks;
  for (unsigned i = 0; i < 700; ++i) {
    // Every fifth block is listed, 140 of the 700, so compaction has to renumber both kinds. Sizes
    // run from 20 to 69 bytes.
    unsigned char* p = (i % 5 == 0) ? alloc(20 + i % 50, kTag, &list) : alloc(20 + i % 50);
    stamp(p, 20 + i % 50, i);
    blocks.push_back(p);
  }
  for (unsigned i = 0; i < 700; ++i) {
    // Leaves holes all through the table and clears most of its upper end. The listed blocks above
    // 600 survive, so live entries remain high up that compaction has to move down.
    if (i % 5 != 0 && (i % 3 == 0 || i > 600)) {
      cobmemfree(blocks[i]);
      blocks[i] = nullptr;
    }
  }
  uint32_t highest_before = 0;
  for (auto* p : blocks) {
    if (p) highest_before = std::max(highest_before, index_of(p));
  }
  MemValidation v{};
  ASSERT_EQ(mm_validate(0x80000001u, &v), 0);

  std::set<uint32_t> indexes;
  for (unsigned i = 0; i < 700; ++i) {
    if (!blocks[i]) continue;
    EXPECT_TRUE(stamped(blocks[i], 20 + i % 50, i)) << i;
    // insert() reports false when the number is already present, which would mean that two blocks
    // share one entry.
    EXPECT_TRUE(indexes.insert(index_of(blocks[i])).second) << "entry named twice";
  }
  EXPECT_LT(*indexes.rbegin(), highest_before) << "entries moved down";
  EXPECT_EQ(mm_validate(1, &v), 0);

  // Growth re-points the moved entries; new blocks take fresh entries.
  for (unsigned i = 0; i < 700; ++i) {
    if (blocks[i] && i % 5 != 0) {
      // 300 is more than any of the sizes, so each call is real growth and may move the block. A
      // wrong entry left behind by compaction would show up here.
      blocks[i] = static_cast<unsigned char*>(mm_realloc(blocks[i], 300, 0));
      ASSERT_NE(blocks[i], nullptr);
      EXPECT_TRUE(stamped(blocks[i], 20 + i % 50, i)) << i;
    }
  }
  std::vector<unsigned char*> fresh;
  for (unsigned i = 0; i < 50; ++i) {
    fresh.push_back(alloc(16));
    // The set still holds the entries of the live blocks, as growth keeps a block's entry. A fresh
    // block that took one of them would fail the insert.
    EXPECT_TRUE(indexes.insert(index_of(fresh.back())).second);
  }
  EXPECT_EQ(mm_validate(1, &v), 0);
  for (auto* p : fresh) cobmemfree(p);
  for (unsigned i = 0; i < 700; ++i) {
    if (blocks[i] && i % 5 != 0) cobmemfree(blocks[i]);
  }
  // The listed blocks were skipped by the loop before, because a listed block may be freed only
  // with its list.
  mm_free_list(&list, 0);
  EXPECT_EQ(mm_total(), start);
  EXPECT_EQ(mm_validate(0x80000001u, &v), 0);

  // The shrunk table grows again.
  std::vector<unsigned char*> more;
  // After the compaction of the emptied table, 600 allocations make it grow once more.
  for (unsigned i = 0; i < 600; ++i) more.push_back(alloc(16));
  EXPECT_EQ(mm_validate(1, &v), 0);
  for (auto* p : more) cobmemfree(p);
  EXPECT_EQ(mm_total(), start);
}

// The child leaves with code 0 only if validation succeeded and the code still returns 42. The
// code block is freed before the exit, so that path runs on a protected block as well.
TEST(HeapValidate, CompactionLeavesAProtectedCodeBlockCallable) {
  // A code block's flag word lies in its read-execute pages: compaction must not write it. Run in
  // a child so that a fault shows as a failed expectation.
  EXPECT_EXIT(
      {
        size_t n = sizeof kReturn42;
        void* code = mm_alloc_code(&n, 0);
        std::memcpy(code, kReturn42, sizeof kReturn42);
        mm_protect_code(code);
        MemValidation v{};
        int rc = mm_validate(0x80000001u, &v);
        int got = reinterpret_cast<int (*)()>(code)();
        mm_free_code(code);
        std::exit(rc == 0 && got == 42 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// The index tables

TEST(HeapIndex, GrowsPastSeveralArraysAndReusesFreedEntries) {
  uint64_t start = mm_total();
  constexpr unsigned kBlocks = 1000;
  std::vector<unsigned char*> blocks(kBlocks);
  std::set<uint32_t> indexes;
  for (unsigned i = 0; i < kBlocks; ++i) {
    blocks[i] = alloc(8 + i % 40);
    ASSERT_NE(blocks[i], nullptr);
    stamp(blocks[i], 8 + i % 40, i);
    EXPECT_TRUE(indexes.insert(index_of(blocks[i])).second) << "entry named twice";
  }
  // 1000 distinct numbers counted from zero must reach at least 999, whatever order they were
  // given out in.
  EXPECT_GE(*indexes.rbegin(), kBlocks - 1);

  // Free in mixed order: every third from the top, then runs from the middle and the bottom.
  std::set<uint32_t> freed;
  auto drop = [&](unsigned i) {
    if (!blocks[i]) return;
    // The number must be read before the free, while the flag word is still valid. Clearing the
    // pointer lets the overlapping ranges below name a block twice: 402 is a multiple of 3 and
    // also lies in the middle run.
    freed.insert(index_of(blocks[i]));
    cobmemfree(blocks[i]);
    blocks[i] = nullptr;
  };
  // Counts down from 999 to 0; the test comes before the decrement, so the unsigned counter never
  // goes below zero inside the body.
  for (unsigned i = kBlocks; i-- > 0;) {
    if (i % 3 == 0) drop(i);
  }
  for (unsigned i = 400; i < 600; ++i) drop(i);
  for (unsigned i = 0; i < 100; i += 2) drop(i);
  drop(kBlocks - 1);

  MemValidation v{};
  EXPECT_EQ(mm_validate(1, &v), 0);
  for (unsigned i = 0; i < kBlocks; ++i) {
    if (blocks[i]) {
      EXPECT_TRUE(stamped(blocks[i], 8 + i % 40, i)) << i;
    }
  }

  // New blocks take the freed entries, not new ones.
  std::vector<unsigned char*> again;
  // Exactly as many new blocks as were freed, so each can be served from the freed entries and
  // none has a reason to take a new one.
  for (size_t k = 0; k < freed.size(); ++k) {
    again.push_back(alloc(24));
    ASSERT_NE(again.back(), nullptr);
    EXPECT_TRUE(freed.count(index_of(again.back()))) << "entry " << index_of(again.back());
  }
  std::set<uint32_t> live;
  for (auto* p : again) EXPECT_TRUE(live.insert(index_of(p)).second);
  for (auto* p : blocks) {
    if (p) {
      // Survivors and new blocks are put into the same set, so an entry handed out while still in
      // use fails here.
      EXPECT_TRUE(live.insert(index_of(p)).second);
    }
  }
  EXPECT_EQ(mm_validate(1, &v), 0);

  // Every block is still found by its entry.
  for (unsigned i = 0; i < kBlocks; ++i) {
    if (blocks[i]) {
      EXPECT_TRUE(stamped(blocks[i], 8 + i % 40, i)) << i;
      cobmemfree(blocks[i]);
    }
  }
  for (auto* p : again) cobmemfree(p);
  EXPECT_EQ(mm_total(), start);
  EXPECT_EQ(mm_validate(1, &v), 0);
}

// ---------------------------------------------------------------------------------------------
// Code blocks

struct CodeCase {
  const char* name;
  uint32_t strategy;
  size_t size;
  // Bytes behind the code pages that stay writable after the code is protected. They count towards
  // the total.
  size_t extra;
};

class HeapCode : public testing::TestWithParam<CodeCase> {};

TEST_P(HeapCode, PagesAreWritableThenExecutable) {
  const CodeCase& c = GetParam();
  set_strategy(c.strategy);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t g = (c.strategy & kMemGuards) ? 4 : 0;
  uint64_t start = mm_total();

  size_t n = c.size;
  auto* code = static_cast<unsigned char*>(mm_alloc_code(&n, c.extra));
  ASSERT_NE(code, nullptr);
  // The header area sits at the start of the first page.
  const size_t area = reinterpret_cast<uintptr_t>(code) % page;
  EXPECT_EQ(area % 16, 0u);
  EXPECT_GE(area, static_cast<size_t>(code - header_of(code)) + g);
  // With an area of 32 and 4096-byte pages, 4064 bytes of code fill one page exactly, and 4065
  // need 8192 bytes, of which 8160 are the caller's. Those are the two cases around the page end.
  const size_t pages = round_up(c.size + area, page);
  EXPECT_EQ(n, pages - area) << "the rest of the last page is the caller's";
  // Whole pages are charged, not the requested size. 100 bytes of code with 300 extra and guards
  // cost 4096 + 300 + 4 = 4400 on 4096-byte pages.
  EXPECT_EQ(mm_total() - start, pages + c.extra + g);
  EXPECT_EQ(header_tag(code), 1);
  EXPECT_NE(flag_word(code) & (1u << 29), 0u);
  EXPECT_EQ(flag_word(code) >> 31, g ? 1u : 0u);

  // Uses the size written back to n, so the rest of the last page is tested as well. The real
  // instructions are copied in afterwards and must be in place before the pages lose write access.
  std::memset(code, 0xCC, n);  // writable throughout
  std::memset(code + n, 0x5A, c.extra);
  std::memcpy(code, kReturn42, sizeof kReturn42);
  // Returns the number of bytes protected: the pages alone, header area included and extra part
  // excluded.
  EXPECT_EQ(mm_protect_code(code), pages);
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);
  std::memset(code + n, 0x6B, c.extra);  // the extra part stays writable
  MemValidation v{};
  // The check has to read the header and guards of a block whose pages can no longer be written.
  EXPECT_EQ(mm_validate(1, &v), 0);

  mm_free_code(code);
  EXPECT_EQ(mm_total(), start);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HeapCode,
    testing::Values(CodeCase{"Guarded", kMemGuards, 6, 0},
                    CodeCase{"GuardedWithExtra", kMemGuards, 100, 300},
                    CodeCase{"FillsThePage", kMemGuards, 4096 - 32, 10},
                    CodeCase{"OneMoreThanThePage", kMemGuards, 4096 - 31, 0},
                    CodeCase{"Unguarded", 0, 6, 20},
                    CodeCase{"UnguardedMultiPage", 0, 10000, 5000},
                    CodeCase{"CheckEveryCall", kMemGuards | kMemCheckAlways, 50, 8}),
    [](const testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

TEST(HeapCodeProtection, AWriteAfterProtectFaults) {
  size_t n = sizeof kReturn42;
  auto* code = static_cast<unsigned char*>(mm_alloc_code(&n, 0));
  ASSERT_NE(code, nullptr);
  std::memcpy(code, kReturn42, sizeof kReturn42);
  ASSERT_NE(mm_protect_code(code), 0u);
  // The volatile access makes sure that the store is really carried out. It happens in the child,
  // and the parent's code must still run afterwards.
  EXPECT_FAULT(*static_cast<volatile unsigned char*>(code) = 0x90);
  EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);
  mm_free_code(code);
}

// ---------------------------------------------------------------------------------------------
// Page-guarded blocks

struct PageTagCase {
  const char* name;
  uint32_t strategy;
  uint16_t tag;
  bool paged;
};

class HeapPageGuardTags : public testing::TestWithParam<PageTagCase> {};

TEST_P(HeapPageGuardTags, TagChoosesPageGuard) {
  const PageTagCase& c = GetParam();
  set_strategy(c.strategy);
  unsigned char* p = alloc(40, c.tag);
  ASSERT_NE(p, nullptr);
  // The choice is recorded in the flag word and in the header, and both must agree. The program
  // class covers tags 50 to 65 with both ends included; the listed class picks single tags such as
  // 154 and 411.
  EXPECT_EQ((flag_word(p) >> 24) & 1, c.paged ? 1u : 0u);
  EXPECT_EQ(header_flags(p) & 0x2000, c.paged ? 0x2000 : 0);
  cobmemfree(p);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, HeapPageGuardTags,
    testing::Values(PageTagCase{"ProgramLow", 0x00200001, 50, true},
                    PageTagCase{"ProgramHigh", 0x00200001, 65, true},
                    PageTagCase{"ProgramBelow", 0x00200001, 49, false},
                    PageTagCase{"ProgramAbove", 0x00200001, 66, false},
                    PageTagCase{"Listed154", 0x00400001, 154, true},
                    PageTagCase{"Listed411", 0x00400001, 411, true},
                    PageTagCase{"NotListed155", 0x00400001, 155, false},
                    PageTagCase{"ListedNotProgram", 0x00400001, 50, false},
                    PageTagCase{"AllUntagged", 0x00800001, 0, true},
                    PageTagCase{"AllCaller", 0x00800000, 0x8000, true},
                    PageTagCase{"None", 0x00000001, 154, false}),
    [](const testing::TestParamInfo<PageTagCase>& i) { return std::string(i.param.name); });

class HeapPageGuard : public testing::TestWithParam<size_t> {};

TEST_P(HeapPageGuard, AWritePastTheRoundedEndFaultsAtOnce) {
  set_strategy(kMemPageGuardAll | kMemGuards);
  const size_t size = GetParam();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Volatile keeps the byte writes below in place, although much of what they store is not read
  // back before the fault.
  auto* p = static_cast<volatile unsigned char*>(alloc(size));
  ASSERT_NE(p, nullptr);
  unsigned char* data = const_cast<unsigned char*>(p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
  // A block whose data must start on a 16-byte boundary cannot always end exactly at the page. For
  // 100 bytes, data and guard take 104 and are rounded to 112, so 8 bytes of slack lie before the
  // guard page.
  unsigned char* end = block_start(data) + round_up(header_total(data), 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(end) % page, 0u) << "the block ends at the guard page";
  EXPECT_LE(static_cast<size_t>(end - data), size + 4 + 15);

  for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i);
  // Writing the slack does no harm and is not noticed. If data and guard were a multiple of 16
  // there would be no slack, and this byte would belong to the back guard.
  if ((size + 4) % 16 != 0) end[-1] = 1;  // alignment slack behind the back guard
  EXPECT_FAULT(end[0] = 1);

  // Grown, it still ends at its guard page.
  auto* q = static_cast<unsigned char*>(mm_realloc(data, size + page, 0));
  ASSERT_NE(q, nullptr);
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i));
  unsigned char* q_end = block_start(q) + round_up(header_total(q), 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q_end) % page, 0u);
  EXPECT_FAULT(*static_cast<volatile unsigned char*>(q_end) = 1);
  cobmemfree(q);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeapPageGuard, testing::Values(1, 100, 4096, 5000));

}  // namespace

namespace {

// With code blocks page-guarded (tag 1 under 0x00400000), the byte after a code block's pages is
// inaccessible.
TEST(HeapCode, PageGuardedCodeBlockEndsAtAnInaccessiblePage) {
  uint32_t strategy = kMemPageGuardListed;
  ASSERT_EQ(mm_strategy(1, &strategy), 0);
  size_t n = 100;
  auto* code = static_cast<unsigned char*>(mm_alloc_code(&n, 0));
  ASSERT_NE(code, nullptr);
  // The last byte before the end is still writable, which shows that the fault below comes from
  // crossing the end and not from the pages themselves.
  code[n - 1] = 0xC3;
  EXPECT_FAULT(code[n] = 0xC3);
  mm_free_code(code);
}

}  // namespace

namespace {

// A fatal heap error raised while another thread holds the error lock and then needs the heap:
// the heap lock is given up before the error lock is taken, so neither waits for the other.
void raise_beside_an_error_lock_holder() {
  // Two latches fix the order: the error lock is held before this thread goes on, and the listed
  // block exists before the other thread starts its own heap calls.
  std::latch locked(1);
  std::latch raising(1);
  // This thread is never joined, because the last call of the function ends the process and does
  // not return.
  std::thread holder([&] {
    rt_error_lock();
    locked.count_down();
    raising.wait();
    // The other thread is blocked on the error lock by now or soon; the heap stays free.
    void* p = mm_alloc(64, nullptr, nullptr, 0, 7);
    mm_free(p, nullptr, 0);
    rt_error_unlock();
  });
  locked.wait();
  MemOwnerList list = nullptr;
  void* listed = mm_alloc(32, &list, nullptr, 0, 7);
  raising.count_down();
  mm_free(listed, nullptr, 1);  // listed block freed without its list: error 200
}

TEST(HeapErrors, ReportRaisedInTheHeapDoesNotDeadlockWithAnotherReport) {
  // If the two threads waited for each other, the child would hang instead of failing, so a test
  // that does not finish points to the order of the two locks.
  EXPECT_EXIT(raise_beside_an_error_lock_holder(), testing::ExitedWithCode(32), "error code: 200,");
}

}  // namespace

namespace {

TEST(HeapSettings, LimitZeroAlsoSetsTheCancelModeAndStrategyComesFromTheSettings) {
  // Set to 1 first so that a change can be seen: a limit other than zero must leave it alone, and
  // only zero resets it.
  rt_config_block.default_cancel_mode = 1;
  mm_set_limit(1000000);
  EXPECT_EQ(rt_config_block.default_cancel_mode, 1);
  mm_set_limit(0);
  EXPECT_EQ(rt_config_block.default_cancel_mode, 0);

  rt_config_block.memory_strategy = 0x7;
  rt_config_block.memory_free_check_size = 3;
  // Runs the initialisation again with other settings. The process started with strategy 1 and a
  // ring of 100, so reading 7 and 3 afterwards shows that both values came from the settings
  // block.
  mm_module_init_strategy();
  uint32_t strategy = 0, ring = 0;
  mm_strategy(0, &strategy);
  mm_strategy(2, &ring);
  EXPECT_EQ(strategy, 0x7u);
  EXPECT_EQ(ring, 3u);
}

}  // namespace
