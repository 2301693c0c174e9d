// Tests of procedure thunks in low storage: a thunk read back from a 4-byte field is callable and
// reaches its procedure with every argument, its code is never writable, many share a page and
// go in any order, threads make and free them at once, and there are none without low storage.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cobmem.h"
#include "rts/core/owlowmem.h"

namespace {

using Answer = int32_t (*)();

// Procedures that answer their own number, so that a thunk reaching the wrong one shows. A prime
// count keeps the numbers from lining up with slots or pages.
constexpr int kProcedures = 61;
template <int N>
int32_t answer() {
  return N;
}
template <size_t... N>
std::vector<void*> make_procedures(std::index_sequence<N...>) {
  return {reinterpret_cast<void*>(&answer<static_cast<int>(N)>)...};
}
const std::vector<void*> procedures = make_procedures(std::make_index_sequence<kProcedures>());

int32_t call(void* thunk) { return reinterpret_cast<Answer>(thunk)(); }

// Weighs each argument by its place: a lost, moved or swapped argument changes the sum.
int64_t weigh8(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g,
               int64_t h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

// A variadic callee reads its floating-point arguments only when al says there are some.
double sum_doubles(int n, ...) {
  va_list list;
  va_start(list, n);
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += va_arg(list, double) * (i + 1);
  va_end(list);
  return sum;
}

void* high_map(void*, size_t length, int prot, int flags, int fd, long offset) {
  void* hint = reinterpret_cast<void*>(uintptr_t{1} << 40);
  return mmap(hint, length, prot, flags & ~MAP_32BIT, fd, offset);
}

void* failing_map(void*, size_t, int, int, int, long) { return MAP_FAILED; }

// The permissions of the mapping holding p, as /proc/self/maps shows them ("r-xp").
std::string permissions_of(const void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t dash = line.find('-');
    uintptr_t start = std::stoull(line.substr(0, dash), nullptr, 16);
    uintptr_t end = std::stoull(line.substr(dash + 1), nullptr, 16);
    if (a >= start && a < end) return line.substr(line.find(' ') + 1, 4);
  }
  return "";
}

class LowThunk : public testing::Test {
 protected:
  void TearDown() override { ow_low_set_map_proc(nullptr); }
};

// A block is owned within its pages while it lives, also when the answer comes from what the
// thread found before; once freed, by this thread or another, it is owned no more.
TEST(LowBlocks, OwnedWhileLiveAndNoMoreOnceFreed) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* block = static_cast<unsigned char*>(ow_low_alloc(100));
  ASSERT_NE(block, nullptr);
  struct Case {
    size_t offset, size;
    bool owned;
  } cases[] = {{0, 1, true},      {0, page, true},      {page - 1, 1, true},
               {page, 1, false}, {0, page + 1, false}, {page - 1, 2, false}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(ow_low_owns(block + c.offset, c.size), c.owned)
          << "round " << round << " offset " << c.offset << " size " << c.size;
    }
  }
  std::thread([&] { EXPECT_TRUE(ow_low_free(block)); }).join();
  EXPECT_FALSE(ow_low_owns(block, 1)) << "freed by another thread";
  unsigned char field[4];
  ASSERT_TRUE(ow_addr32_put(field, block));
  EXPECT_EQ(ow_addr32_get(field), nullptr);
  auto* again = static_cast<unsigned char*>(ow_low_alloc(100));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(ow_low_owns(again, 1));
  EXPECT_TRUE(ow_low_free(again));
  EXPECT_FALSE(ow_low_owns(again, 1)) << "freed by this thread";
}

// Every page of a block answers for the whole block and no more, whatever the thread found
// before: blocks of one to three pages, more of them than the thread remembers, so that some share
// what it remembers by page.
TEST(LowBlocks, EveryPageOfABlockAnswersWithTheBlocksBounds) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct Block {
    unsigned char* start;
    size_t length;
  };
  std::vector<Block> blocks;
  for (int i = 0; i < 70; ++i) {
    const size_t length = (1 + i % 3) * page;
    auto* b = static_cast<unsigned char*>(ow_low_alloc(length));
    ASSERT_NE(b, nullptr);
    blocks.push_back({b, length});
  }
  for (int round = 0; round < 2; ++round) {
    for (const Block& b : blocks) {
      for (size_t at = 0; at < b.length; at += page) {
        EXPECT_TRUE(ow_low_owns(b.start + at + page - 1, 1)) << "round " << round;
        EXPECT_TRUE(ow_low_owns(b.start + at, b.length - at)) << "round " << round;
        EXPECT_FALSE(ow_low_owns(b.start + at, b.length - at + 1)) << "past the block's end";
      }
    }
  }
  for (const Block& b : blocks) EXPECT_TRUE(ow_low_free(b.start));
  for (const Block& b : blocks) EXPECT_FALSE(ow_low_owns(b.start + b.length - 1, 1));
}

// Blocks placed where the thread's memory of what it found keeps one block per group of pages: a
// call reads addresses in blocks that may lie so, each in turn and again.
uintptr_t g_place_next = 0;
size_t g_place_step = 0;
void* stepped_map(void*, size_t length, int prot, int flags, int fd, long offset) {
  void* p = mmap(reinterpret_cast<void*>(g_place_next), length, prot,
                 (flags & ~MAP_32BIT) | MAP_FIXED_NOREPLACE, fd, offset);
  g_place_next += g_place_step;
  return p;
}

class LowBlocksInOneSlot : public testing::Test {
 protected:
  void TearDown() override { ow_low_set_map_proc(nullptr); }
  // n blocks of one page each, 64 pages apart, into blocks.
  void place(unsigned char** blocks, int n) {
    g_place_step = 64 * page;
    void* room = mmap(nullptr, n * g_place_step, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(room, MAP_FAILED);
    munmap(room, n * g_place_step);
    g_place_next = reinterpret_cast<uintptr_t>(room);
    ow_low_set_map_proc(stepped_map);
    for (int i = 0; i < n; ++i) {
      blocks[i] = static_cast<unsigned char*>(ow_low_alloc(100));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(blocks[i]),
                reinterpret_cast<uintptr_t>(room) + i * g_place_step);
    }
    ow_low_set_map_proc(nullptr);
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
};

// Six blocks 64 pages apart, read in turn: each is owned within its bounds on every round; once one
// is freed (by another thread) it is owned no more and the others still are.
TEST_F(LowBlocksInOneSlot, EachIsOwnedInTurnUntilFreed) {
  constexpr int kBlocks = 6;
  unsigned char* blocks[kBlocks];
  ASSERT_NO_FATAL_FAILURE(place(blocks, kBlocks));
  unsigned char field[4];
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kBlocks; ++i) {
      EXPECT_TRUE(ow_low_owns(blocks[i] + page - 8, 8)) << "round " << round << " block " << i;
      EXPECT_FALSE(ow_low_owns(blocks[i] + page - 8, 9)) << "round " << round << " block " << i;
      ASSERT_TRUE(ow_addr32_put(field, blocks[i] + 10));
      EXPECT_EQ(ow_addr32_get(field), blocks[i] + 10) << "round " << round << " block " << i;
    }
  }
  std::thread([&] { EXPECT_TRUE(ow_low_free(blocks[2])); }).join();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kBlocks; ++i) {
      EXPECT_EQ(ow_low_owns(blocks[i], 1), i != 2) << "round " << round << " block " << i;
    }
  }
  for (int i = 0; i < kBlocks; ++i) {
    if (i != 2) {
      EXPECT_TRUE(ow_low_free(blocks[i]));
    }
  }
}

// Five blocks, as many as the slot and the blocks put out of it keep, read in turn: from the
// second round each is found among those put out, and a range past its end is still refused
// there. The first read after another thread freed one that is kept so is of that one: it is owned
// no more, and the others still are.
TEST_F(LowBlocksInOneSlot, AKeptBlockFreedByAnotherThreadIsOwnedNoMore) {
  constexpr int kBlocks = 5;
  unsigned char* blocks[kBlocks];
  ASSERT_NO_FATAL_FAILURE(place(blocks, kBlocks));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kBlocks; ++i) {
      EXPECT_FALSE(ow_low_owns(blocks[i] + page - 8, 9)) << "round " << round << " block " << i;
      EXPECT_TRUE(ow_low_owns(blocks[i] + page - 8, 8)) << "round " << round << " block " << i;
    }
  }
  std::thread([&] { EXPECT_TRUE(ow_low_free(blocks[0])); }).join();
  EXPECT_FALSE(ow_low_owns(blocks[0], 1));
  for (int i = 1; i < kBlocks; ++i) {
    EXPECT_TRUE(ow_low_owns(blocks[i], 1)) << "block " << i;
    EXPECT_TRUE(ow_low_free(blocks[i]));
  }
}

TEST_F(LowThunk, ReadBackFromAFourByteFieldItIsCallableUntilFreed) {
  auto* block = static_cast<unsigned char*>(ow_low_alloc(16));
  ASSERT_NE(block, nullptr);
  unsigned char* field = block + 4;
  void* thunk = ow_low_thunk(procedures[42]);
  ASSERT_NE(thunk, nullptr);
  EXPECT_LT(reinterpret_cast<uintptr_t>(thunk), uintptr_t{1} << 32);
  ASSERT_TRUE(ow_addr32_put(field, thunk));
  void* back = ow_addr32_get(field);
  ASSERT_EQ(back, thunk);
  EXPECT_EQ(call(back), 42);
  EXPECT_TRUE(ow_low_owns(thunk, 8));
  EXPECT_FALSE(ow_low_owns(thunk, 9)) << "a thunk is a block of its own";

  EXPECT_FALSE(ow_low_free(thunk)) << "a thunk is freed as a thunk only";
  EXPECT_EQ(call(ow_addr32_get(field)), 42);
  ow_low_thunk_free(thunk);
  EXPECT_EQ(ow_addr32_get(field), nullptr);
  EXPECT_FALSE(ow_low_owns(thunk, 1));

  // Frees of what is not a live thunk change nothing.
  ow_low_thunk_free(thunk);
  ow_low_thunk_free(nullptr);
  ow_low_thunk_free(block);
  EXPECT_TRUE(ow_low_owns(block, 16));
  EXPECT_EQ(ow_low_thunk(nullptr), nullptr);
  EXPECT_TRUE(ow_low_free(block));
}

TEST_F(LowThunk, PassesEveryArgumentUnchanged) {
  // Six words in registers, two on the stack.
  void* thunk = ow_low_thunk(reinterpret_cast<void*>(&weigh8));
  ASSERT_NE(thunk, nullptr);
  auto through = reinterpret_cast<decltype(&weigh8)>(thunk);
  const int64_t expected = weigh8(101, 203, 307, 401, 503, 601, 701, 809);
  EXPECT_EQ(through(101, 203, 307, 401, 503, 601, 701, 809), expected);
  ow_low_thunk_free(thunk);

  // Floating-point registers, and al that counts them for a variadic callee.
  thunk = ow_low_thunk(reinterpret_cast<void*>(&sum_doubles));
  ASSERT_NE(thunk, nullptr);
  auto variadic = reinterpret_cast<decltype(&sum_doubles)>(thunk);
  EXPECT_EQ(variadic(3, 1.5, 2.25, 4.0), 1.5 + 2 * 2.25 + 3 * 4.0);
  ow_low_thunk_free(thunk);
}

TEST_F(LowThunk, CodeIsReadExecuteNeverWritable) {
  void* first = ow_low_thunk(procedures[1]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(permissions_of(first), "r-xp");
  // A thunk made while another of its page is in use leaves the page as it was.
  void* second = ow_low_thunk(procedures[2]);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(permissions_of(second), "r-xp");
  EXPECT_EQ(call(first), 1);
  EXPECT_EQ(call(second), 2);
  ow_low_thunk_free(first);
  ow_low_thunk_free(second);
}

TEST_F(LowThunk, ManyAtOnceSharePagesAndGoInAnyOrder) {
  constexpr size_t kThunks = 1500;
  auto* fields = static_cast<unsigned char*>(ow_low_alloc(4 * kThunks));
  ASSERT_NE(fields, nullptr);
  auto field = [&](size_t i) { return fields + 4 * i; };
  std::set<uintptr_t> pages;
  for (size_t i = 0; i < kThunks; ++i) {
    void* thunk = ow_low_thunk(procedures[i % kProcedures]);
    ASSERT_NE(thunk, nullptr) << i;
    ASSERT_TRUE(ow_addr32_put(field(i), thunk));
    pages.insert(reinterpret_cast<uintptr_t>(thunk) / 4096);
  }
  EXPECT_LT(pages.size() * 100, kThunks) << "thunks share pages";
  for (size_t i = 0; i < kThunks; ++i) {
    ASSERT_EQ(call(ow_addr32_get(field(i))), static_cast<int32_t>(i % kProcedures)) << i;
  }

  std::vector<size_t> order(kThunks);
  for (size_t i = 0; i < kThunks; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(91));
  std::vector<bool> freed(kThunks, false);
  for (size_t step = 0; step < kThunks; ++step) {
    const size_t gone = order[step];
    ow_low_thunk_free(ow_addr32_get(field(gone)));
    freed[gone] = true;
    ASSERT_EQ(ow_addr32_get(field(gone)), nullptr) << gone;
    if (step % 97 != 0) continue;
    for (size_t i = 0; i < kThunks; ++i) {
      if (freed[i]) continue;
      ASSERT_EQ(call(ow_addr32_get(field(i))), static_cast<int32_t>(i % kProcedures)) << i;
    }
  }
  // With every page given back, thunks are made afresh.
  void* again = ow_low_thunk(procedures[7]);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(call(again), 7);
  ow_low_thunk_free(again);
  ow_low_free(fields);
}

TEST_F(LowThunk, ThreadsMakeCallAndFreeAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 4000;
  // Each thread fills up to kKept live thunks and then frees them all, again and again: together
  // they take several pages, so that pages are made and given back while others are in use.
  constexpr size_t kKept = 300;
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faults] {
      std::mt19937 random(t + 1);
      std::vector<std::pair<void*, int32_t>> kept;
      bool filling = true;
      for (int round = 0; round < kRounds; ++round) {
        if (kept.size() == kKept) filling = false;
        if (kept.empty()) filling = true;
        if (!filling) {
          size_t at = random() % kept.size();
          if (call(kept[at].first) != kept[at].second) ++faults[t];
          ow_low_thunk_free(kept[at].first);
          kept.erase(kept.begin() + static_cast<ptrdiff_t>(at));
        } else {
          int32_t n = static_cast<int32_t>(random() % kProcedures);
          void* thunk = ow_low_thunk(procedures[n]);
          if (thunk == nullptr || call(thunk) != n) ++faults[t];
          if (thunk != nullptr) kept.emplace_back(thunk, n);
        }
      }
      for (auto& [thunk, n] : kept) {
        if (call(thunk) != n) ++faults[t];
        ow_low_thunk_free(thunk);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

TEST_F(LowThunk, NoneWithoutLowStorage) {
  ow_low_set_map_proc(high_map);
  EXPECT_EQ(ow_low_thunk(procedures[3]), nullptr);
  ow_low_set_map_proc(failing_map);
  EXPECT_EQ(ow_low_thunk(procedures[3]), nullptr);
  ow_low_set_map_proc(nullptr);
  void* thunk = ow_low_thunk(procedures[3]);
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(call(thunk), 3);
  ow_low_thunk_free(thunk);
}

}  // namespace
