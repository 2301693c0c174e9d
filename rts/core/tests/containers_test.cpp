// Tests of the growable array, the bitmap slot allocator, the bitmap-managed array, the priority
// and sorted lists, and the comb sort.
//
// Element procedures are plain function pointers without context, so each suite's fixture keeps
// what they record in one static struct that SetUp resets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "rts/core/gpplist.h"
#include "rts/core/gpsort.h"
#include "rts/core/rtarray.h"
#include "rts/core/rtbmap.h"
#include "rts/core/rtbmar.h"
#include "rts/core/rtsymon.h"

// An allocation that cannot be satisfied must come back as null, not abort the sanitised run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Element size and count whose product no heap can supply.
constexpr uint32_t kHugeElement = 0x80000000u;
// The product is 0x7FFFFFFF80000000 bytes, which still fits 64 bits, so the request fails for lack
// of memory and not through a wrapped size.
constexpr uint32_t kHugeCount = 0xFFFFFFFFu;

// --- Growable array ---

struct Call {
  char kind;  // 'i' init, 'f' finalise
  uint32_t first;
  uint32_t count;
  // Lets whole call logs be compared as vectors; the stream operator below makes a mismatch
  // readable in the test output.
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.kind << '(' << c.first << ',' << c.count << ')';
}

// Assigning {} clears the log and switches the failure off again, which is how the tests start
// over between cases.
struct ArrayRecord {
  std::vector<Call> calls;
  bool fail_init = false;
} g_array;

// Marks each element with 1000 + its index, so that copies and init ranges show.
int record_init(void* items, uint32_t first, uint32_t count) {
  // Logged before the failure check, so a refused init still shows in the calls.
  g_array.calls.push_back({'i', first, count});
  if (g_array.fail_init) return 0;
  for (uint32_t i = first; i < first + count; ++i) static_cast<int32_t*>(items)[i] = 1000 + i;
  return 1;
}

// Overwrites the marks with -1, so an element finalised too early no longer matches 1000 + its
// index.
void record_finalise(void* items, uint32_t first, uint32_t count) {
  g_array.calls.push_back({'f', first, count});
  for (uint32_t i = first; i < first + count; ++i) static_cast<int32_t*>(items)[i] = -1;
}

constexpr GrowArrayProcs kRecordProcs{record_init, record_finalise};

class GrowArrayTest : public testing::Test {
 protected:
  void SetUp() override { g_array = {}; }
  // Runs after each test, including those that freed the array themselves; freeing an array
  // without items is harmless.
  void TearDown() override { rt_array_free(&a_); }

  // An array of count int32 elements through rt_array_create, with the calls so far forgotten.
  void make(uint32_t count) {
    // The fields are the procedures, the items, the count and the element size. The items start as
    // null because create allocates them.
    a_ = GrowArray{&kRecordProcs, nullptr, count, sizeof(int32_t)};
    ASSERT_EQ(rt_array_create(&a_), 1);
    g_array.calls.clear();
  }
  int32_t at(uint32_t i) const { return static_cast<const int32_t*>(a_.items)[i]; }

  GrowArray a_{};
};

// With a count of 0, create succeeds without allocating and without calling init, so success alone
// does not mean that there are items.
TEST_F(GrowArrayTest, CreateRunsInitOverEveryElement) {
  struct Case {
    uint32_t count;
    bool has_items;
    std::vector<Call> calls;
  } cases[] = {
      {5, true, {{'i', 0, 5}}},
      {1, true, {{'i', 0, 1}}},
      {0, false, {}},  // nothing to allocate is no failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The next line overwrites the structure, so the items of the previous case must be released
    // first or they would leak.
    rt_array_free(&a_);
    g_array = {};
    a_ = GrowArray{&kRecordProcs, nullptr, c.count, sizeof(int32_t)};
    ASSERT_EQ(rt_array_create(&a_), 1);
    EXPECT_EQ(a_.items != nullptr, c.has_items);
    EXPECT_EQ(a_.count, c.count);
    EXPECT_EQ(g_array.calls, c.calls);
    for (uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(at(i), int32_t(1000 + i));
  }
}

// Covers both ways to fail: init refuses after the memory was obtained, or there is no memory and
// init is not called at all.
TEST_F(GrowArrayTest, CreateFailureLeavesNoItems) {
  struct Case {
    const char* name;
    uint32_t element_size;
    uint32_t count;
    bool fail_init;
    std::vector<Call> calls;
  } cases[] = {
      {"init fails", sizeof(int32_t), 4, true, {{'i', 0, 4}}},
      {"no memory", kHugeElement, kHugeCount, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_array = {};
    g_array.fail_init = c.fail_init;
    // The items start as a non-null dummy, so a null afterwards proves that create wrote it. The
    // array is local because there is nothing to free after a failure.
    GrowArray a{&kRecordProcs, reinterpret_cast<void*>(0x1), c.count, c.element_size};
    EXPECT_EQ(rt_array_create(&a), 0);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(g_array.calls, c.calls);  // in particular no finalise of elements never made
  }
}

// The count grows to the next multiple of 8 and init gets just the added range: from 8 elements, a
// request for 9 gives 16 and init(8, 8); from 3, a request for 5 gives 8 and init(3, 5). A request
// that is already covered does nothing.
TEST_F(GrowArrayTest, EnsureRoundsUpToEightAndInitsOnlyTheNewPart) {
  struct Case {
    uint32_t start;
    uint32_t n;
    uint32_t count;
    std::vector<Call> calls;
  } cases[] = {
      {8, 9, 16, {{'i', 8, 8}}},
      {8, 8, 8, {}},
      {8, 0, 8, {}},
      {8, 3, 8, {}},
      {3, 5, 8, {{'i', 3, 5}}},
      {0, 1, 8, {{'i', 0, 8}}},
      {16, 17, 24, {{'i', 16, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " ensure " << c.n);
    rt_array_free(&a_);
    make(c.start);
    ASSERT_EQ(rt_array_ensure(&a_, c.n), 1);
    EXPECT_EQ(a_.count, c.count);
    EXPECT_EQ(g_array.calls, c.calls);
    // The old elements came across; the new ones went through init.
    for (uint32_t i = 0; i < a_.count; ++i) ASSERT_EQ(at(i), int32_t(1000 + i)) << "element " << i;
  }
}

TEST_F(GrowArrayTest, FailedGrowthKeepsTheArray) {
  make(8);
  // Differs from the 1003 that init writes, so the check at the end can tell kept contents from
  // elements initialised again.
  static_cast<int32_t*>(a_.items)[3] = 77;
  void* items = a_.items;

  // Init is the last step that can fail: memory for 16 elements was obtained, yet the old block
  // and the count of 8 must stay in force.
  g_array.fail_init = true;
  EXPECT_EQ(rt_array_ensure(&a_, 9), 0);
  EXPECT_EQ(g_array.calls, (std::vector<Call>{{'i', 8, 8}}));

  // Rounding 0xFFFFFFFF up to a multiple of 8 does not fit a count; it must not wrap to 0, which
  // the array would answer as already covered.
  g_array.fail_init = false;
  EXPECT_EQ(rt_array_ensure(&a_, UINT32_MAX), 0);

  EXPECT_EQ(a_.items, items);
  EXPECT_EQ(a_.count, 8u);
  EXPECT_EQ(at(3), 77);
}

TEST_F(GrowArrayTest, GrowthWithoutMemoryKeepsTheArray) {
  a_ = GrowArray{nullptr, nullptr, 1, 1u << 20};
  ASSERT_EQ(rt_array_create(&a_), 1);
  void* items = a_.items;
  // This count is 0xFFFFFFF7 and rounds up to 0xFFFFFFF8, which still fits. With elements of 1 MiB
  // it is the allocation that fails here, not the rounding.
  EXPECT_EQ(rt_array_ensure(&a_, kHugeCount - 8), 0);
  EXPECT_EQ(a_.items, items);
  EXPECT_EQ(a_.count, 1u);
}

TEST_F(GrowArrayTest, FreeFinalisesEveryElementOnce) {
  make(8);
  // Grows from 8 to 16, so the finalise call must cover 16 elements, including those that were
  // never asked for by number.
  ASSERT_EQ(rt_array_ensure(&a_, 9), 1);
  g_array.calls.clear();
  rt_array_free(&a_);
  EXPECT_EQ(a_.items, nullptr);
  EXPECT_EQ(a_.count, 0u);
  rt_array_free(&a_);  // nothing left to finalise
  EXPECT_EQ(g_array.calls, (std::vector<Call>{{'f', 0, 16}}));
}

// A failed create keeps the count asked for; growing must not take that count as elements held.
TEST_F(GrowArrayTest, EnsureAfterFailedCreateStartsFromNothing) {
  g_array.fail_init = true;
  a_ = GrowArray{&kRecordProcs, nullptr, 4, sizeof(int32_t)};
  ASSERT_EQ(rt_array_create(&a_), 0);
  g_array = {};
  // The failed create left a count of 4 with null items. Taken at its word, that count would
  // already cover a request for 2 and leave the caller without memory; instead all 8 elements are
  // made from index 0.
  ASSERT_EQ(rt_array_ensure(&a_, 2), 1);
  ASSERT_NE(a_.items, nullptr);
  EXPECT_EQ(a_.count, 8u);
  EXPECT_EQ(g_array.calls, (std::vector<Call>{{'i', 0, 8}}));
}

// Both procedures are optional. Without them the memory is still allocated, grown and copied, but
// a new element has no defined content as far as this test checks.
TEST_F(GrowArrayTest, WorksWithoutElementProcedures) {
  a_ = GrowArray{nullptr, nullptr, 2, sizeof(int64_t)};
  ASSERT_EQ(rt_array_create(&a_), 1);
  static_cast<int64_t*>(a_.items)[1] = 42;
  ASSERT_EQ(rt_array_ensure(&a_, 9), 1);
  EXPECT_EQ(a_.count, 16u);
  EXPECT_EQ(static_cast<int64_t*>(a_.items)[1], 42);
}

// --- Bitmap slot allocator ---

class BitmapTest : public testing::Test {
 protected:
  void TearDown() override { rt_bitmap_free(&b_); }
  // Starts from a freed bitmap so that a test can call it once per case. The fields are the flags,
  // the maximum, the size and the word array; init derives the size from its own argument and the
  // maximum.
  void make(uint32_t flags, uint32_t maximum, uint32_t size) {
    rt_bitmap_free(&b_);
    b_ = Bitmap{flags, maximum, 0, {}};
    ASSERT_EQ(rt_bitmap_init(&b_, size), 1);
  }
  // Takes n slots, expecting them in order from first.
  void take_in_order(int32_t first, int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(rt_bitmap_take(&b_), first + i);
  }
  // The invariant: (size + 32) / 32 words at least, and no bit at or above size set.
  void expect_consistent() {
    // The formula leaves at least one bit beyond the size: 31 slots need (31 + 32) / 32 = 1 word,
    // but 32 slots need 2 and 64 need 3.
    ASSERT_GE(b_.words.count, (b_.size + 32) / 32);
    auto* w = static_cast<const uint32_t*>(b_.words.items);
    // Counted in 64 bits so that the word count times 32 cannot wrap.
    for (uint64_t s = b_.size; s < uint64_t{b_.words.count} * 32; ++s)
      ASSERT_FALSE(w[s / 32] >> (s % 32) & 1) << "slot " << s << " set beyond size " << b_.size;
  }

  Bitmap b_{};
};

TEST_F(BitmapTest, SizesAtInit) {
  // A size of 0 stands for the default of 31. A bounded bitmap gets the smaller of the size and
  // its maximum, so the default becomes 3 under a maximum of 3, and 100 becomes 40 under 40.
  struct Case {
    uint32_t flags, maximum, size;
    uint32_t want_size, want_words;
  } cases[] = {
      {0, 0, 0, 31, 1},
      {0, 0, 32, 32, 2},
      {0, 0, 63, 63, 2},
      {0, 0, 64, 64, 3},
      {kBitmapBounded, 3, 0, 3, 1},
      {kBitmapBounded, 40, 100, 40, 2},
      {kBitmapBounded, 100, 40, 40, 2},
      {0, 3, 100, 100, 4},  // the maximum counts only when bounded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " max " << c.maximum << " size "
                                    << c.size);
    make(c.flags, c.maximum, c.size);
    EXPECT_EQ(b_.size, c.want_size);
    EXPECT_EQ(b_.words.count, c.want_words);
    expect_consistent();
  }
}

// Growth happens only when no slot is free. The new size is the old one plus its half plus 1: 31 +
// 15 + 1 = 47, then 47 + 23 + 1 = 71. The slot handed out is the first of the added ones.
TEST_F(BitmapTest, TakingPastTheSizeGrowsByHalfPlusOne) {
  make(0, 0, 0);
  take_in_order(0, 31);
  EXPECT_EQ(b_.size, 31u);
  EXPECT_EQ(rt_bitmap_take(&b_), 31);
  EXPECT_EQ(b_.size, 47u);
  expect_consistent();
  take_in_order(32, 15);
  EXPECT_EQ(rt_bitmap_take(&b_), 47);
  EXPECT_EQ(b_.size, 71u);
  expect_consistent();
}

// In the second case the bitmap starts at the default 31 and would grow to 47, but is cut to 40;
// after 40 slots no growth is left. A fixed bitmap refuses at its first size.
TEST_F(BitmapTest, FullBitmapThatCannotGrowAnswersMinusOne) {
  struct Case {
    const char* name;
    uint32_t flags, maximum, size;
    int takes;  // granted before the refusal
    uint32_t final_size;
  } cases[] = {
      {"bounded at 3", kBitmapBounded, 3, 0, 3, 3},
      {"bounded growth cut to 40", kBitmapBounded, 40, 0, 40, 40},
      {"fixed at 5", kBitmapFixed, 0, 5, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.flags, c.maximum, c.size);
    take_in_order(0, c.takes);
    EXPECT_EQ(rt_bitmap_take(&b_), -1);
    EXPECT_EQ(b_.size, c.final_size);
    expect_consistent();
  }
}

// A request of 0 means automatic growth by the half-plus-one rule, cut to the bound. An explicit
// request is not cut: 41 over a bound of 40 is refused. Asking for less than the present size
// succeeds and changes nothing.
TEST_F(BitmapTest, ExplicitGrowth) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t n;
    int result;
    uint32_t size;
  } cases[] = {
      {"to a larger size", kBitmapBounded, 40, 1, 40},
      {"above the bound", kBitmapBounded, 41, 0, 31},
      {"automatic, cut to the bound", kBitmapBounded, 0, 1, 40},
      {"automatic, unbounded", 0, 0, 1, 47},
      {"to a smaller size", 0, 20, 1, 31},
      {"fixed", kBitmapFixed, 40, 0, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case carries the maximum 40, but it takes effect only in the bounded ones; the
    // unbounded automatic growth reaches 47.
    make(c.flags, 40, 31);
    // Takes slots 0 to 24. After the growth, 24 is cleared and must come back from the next take,
    // because everything below it is still taken.
    take_in_order(0, 25);
    EXPECT_EQ(rt_bitmap_grow(&b_, c.n), c.result);
    EXPECT_EQ(b_.size, c.size);
    expect_consistent();
    // Slots taken before the growth stay taken and can still be given back.
    EXPECT_EQ(rt_bitmap_clear(&b_, 24), 1);
    EXPECT_EQ(rt_bitmap_take(&b_), 24);
  }
}

// Automatic growth is cut to the bound, so at the bound it would add no slot, and that counts as a
// failure.
TEST_F(BitmapTest, AutomaticGrowthAtTheBoundFails) {
  make(kBitmapBounded, 31, 0);
  EXPECT_EQ(rt_bitmap_grow(&b_, 0), 0);
  EXPECT_EQ(b_.size, 31u);
}

// Both calls answer 1 only if they changed the slot: setting a taken one, clearing a free one or
// naming one at or above the size gives 0. Setting slot 40 of 40 does not grow the bitmap; only
// taking does.
TEST_F(BitmapTest, SetAndClearGivenSlots) {
  make(0, 0, 40);
  struct Step {
    int op;  // 's' set, 'c' clear
    uint32_t slot;
    int result;
  } steps[] = {
      {'s', 0, 1},  {'s', 0, 0},  {'s', 39, 1}, {'s', 40, 0}, {'s', UINT32_MAX, 0},
      {'c', 39, 1}, {'c', 39, 0}, {'c', 5, 0},  {'c', 40, 0}, {'s', 39, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << char(s.op) << ' ' << s.slot);
    EXPECT_EQ(s.op == 's' ? rt_bitmap_set(&b_, s.slot) : rt_bitmap_clear(&b_, s.slot), s.result);
  }
  // Taken: 0 and 39.
  take_in_order(1, 38);
  EXPECT_EQ(rt_bitmap_take(&b_), 40);  // grown
  expect_consistent();
}

// The slots are freed in the order 35, 5, 2 but must come back as 2, 5, 35, so neither the latest
// nor the earliest release decides. Slot 35 lies in the second word, which makes the search cross
// a word boundary.
TEST_F(BitmapTest, LowestFreeSlotIsTakenFirst) {
  make(0, 0, 0);
  take_in_order(0, 40);
  ASSERT_EQ(rt_bitmap_clear(&b_, 35), 1);
  ASSERT_EQ(rt_bitmap_clear(&b_, 5), 1);
  ASSERT_EQ(rt_bitmap_clear(&b_, 2), 1);
  EXPECT_EQ(rt_bitmap_take(&b_), 2);
  EXPECT_EQ(rt_bitmap_take(&b_), 5);
  EXPECT_EQ(rt_bitmap_take(&b_), 35);
  EXPECT_EQ(rt_bitmap_take(&b_), 40);
}

TEST_F(BitmapTest, FreedBitmapIsEmptyAndFixed) {
  make(0, 0, 0);
  take_in_order(0, 3);
  rt_bitmap_free(&b_);
  EXPECT_EQ(b_.size, 0u);
  // The fixed flag is what keeps a later take or grow from giving the freed bitmap new words; it
  // needs a fresh init before further use.
  EXPECT_EQ(b_.flags, uint32_t{kBitmapFixed});
  EXPECT_EQ(b_.words.items, nullptr);
  // It has no words at all: nothing may be searched, set or grown.
  EXPECT_EQ(rt_bitmap_take(&b_), -1);
  EXPECT_EQ(rt_bitmap_set(&b_, 0), 0);
  EXPECT_EQ(rt_bitmap_clear(&b_, 0), 0);
  EXPECT_EQ(rt_bitmap_grow(&b_, 10), 0);
}

// --- Bitmap-managed array ---

struct Element {
  void* item;
  int32_t slot;
  int32_t state;  // kFresh from init, kStored by store, kCleared by clear
};
enum : int32_t { kFresh = 1, kStored = 2, kCleared = 3 };

struct StoreRecord {
  std::vector<int32_t> stored;
  std::vector<int32_t> cleared;
  // The default -1 matches no call, since the count starts at 0.
  int fail_store_at = -1;  // the store call (counted from 0) that fails
  int stores = 0;
  bool fail_init = false;
} g_store;

// Slot -1 and state kFresh mark an element that was made but never stored to, which the tests look
// for next to the stored ones.
int element_init(void* items, uint32_t first, uint32_t count) {
  if (g_store.fail_init) return 0;
  for (uint32_t i = first; i < first + count; ++i)
    static_cast<Element*>(items)[i] = Element{nullptr, -1, kFresh};
  return 1;
}

constexpr GrowArrayProcs kElementProcs{element_init, nullptr};

int store(void* element, void* item, int32_t slot) {
  // The count goes up on failing calls too, so a retry after the chosen failure succeeds.
  if (g_store.stores++ == g_store.fail_store_at) return 0;
  g_store.stored.push_back(slot);
  *static_cast<Element*>(element) = Element{item, slot, kStored};
  return 1;
}

// Item and slot are left as they were. The slot written by store must match the one being cleared,
// which shows that the right element was passed.
void clear(void* element, int32_t slot) {
  g_store.cleared.push_back(slot);
  auto* e = static_cast<Element*>(element);
  EXPECT_EQ(e->slot, slot);
  e->state = kCleared;
}

constexpr BitmapArrayProcs kStoreProcs{store, clear};

class BitmapArrayTest : public testing::Test {
 protected:
  void SetUp() override { g_store = {}; }
  void TearDown() override { rt_bmarray_free(&a_); }

  // The element count doubles as the wanted bitmap size. No elements are allocated when it is 0,
  // although the bitmap then has 31 slots.
  void make(uint32_t initial, uint32_t flags = 0, uint32_t maximum = 0) {
    a_ = BitmapArray{&kStoreProcs, {&kElementProcs, nullptr, initial, sizeof(Element)},
                     {flags, maximum, 0, {}}};
    ASSERT_EQ(rt_bmarray_init(&a_), 1);
  }
  // The reference points into the element array, so it must not be kept across a call that may
  // grow and move that array.
  Element& at(int32_t slot) { return static_cast<Element*>(a_.elements.items)[slot]; }
  // Made-up addresses, distinct per number and never followed; the array only carries them.
  static void* item(int i) { return reinterpret_cast<void*>(uintptr_t(0x1000 + i)); }
  // Every slot below the bitmap's size has an element.
  void expect_covered() { EXPECT_GE(a_.elements.count, a_.bitmap.size); }

  BitmapArray a_{};
};

// The two sizes may differ after init: 0 elements under a bitmap of 31, or 8 elements under one
// bounded at 3. Slots without elements get them when they are first used.
TEST_F(BitmapArrayTest, InitSizesTheBitmapFromTheInitialCount) {
  struct Case {
    uint32_t initial, flags, maximum;
    uint32_t bitmap_size;
  } cases[] = {{8, 0, 0, 8}, {0, 0, 0, 31}, {8, kBitmapBounded, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "initial " << c.initial);
    rt_bmarray_free(&a_);
    make(c.initial, c.flags, c.maximum);
    EXPECT_EQ(a_.bitmap.size, c.bitmap_size);
    EXPECT_EQ(a_.elements.count, c.initial);
  }
}

// The bitmap has to be given up along with the elements. Otherwise the add further down could take
// a slot that has no element behind it.
TEST_F(BitmapArrayTest, InitFailureFreesTheBitmap) {
  g_store.fail_init = true;
  a_ = BitmapArray{&kStoreProcs, {&kElementProcs, nullptr, 8, sizeof(Element)}, {0, 0, 0, {}}};
  EXPECT_EQ(rt_bmarray_init(&a_), 0);
  EXPECT_EQ(a_.elements.items, nullptr);
  EXPECT_EQ(a_.bitmap.words.items, nullptr);
  EXPECT_EQ(a_.bitmap.size, 0u);
  EXPECT_EQ(rt_bmarray_add(&a_, item(0)), -1);
  EXPECT_TRUE(g_store.stored.empty());
}

// Item 31, the 32nd, finds the 31 slots full, and the bitmap grows to 47. The elements must cover
// all 47 slots, and the rounding to a multiple of 8 makes that 48.
TEST_F(BitmapArrayTest, AddStoresInTheLowestFreeSlotAndGrows) {
  make(0);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(rt_bmarray_add(&a_, item(i)), i);
    expect_covered();
  }
  EXPECT_EQ(a_.bitmap.size, 47u);
  EXPECT_EQ(a_.elements.count, 48u);
  // Every item survived the moves of the element array.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(at(i).item, item(i));
    EXPECT_EQ(at(i).state, kStored);
  }
  // Slot 40 is covered but was not handed out, so it still carries the mark from init.
  EXPECT_EQ(at(40).state, kFresh);
}

TEST_F(BitmapArrayTest, RemovedSlotsAreReusedLowestFirst) {
  make(16);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(rt_bmarray_add(&a_, item(i)), i);
  EXPECT_EQ(rt_bmarray_remove(&a_, 7), 1);
  EXPECT_EQ(rt_bmarray_remove(&a_, 5), 1);
  EXPECT_EQ(g_store.cleared, (std::vector<int32_t>{7, 5}));
  EXPECT_EQ(at(5).state, kCleared);
  EXPECT_EQ(rt_bmarray_add(&a_, item(50)), 5);
  EXPECT_EQ(at(5).item, item(50));
  EXPECT_EQ(rt_bmarray_add(&a_, item(70)), 7);
  EXPECT_EQ(rt_bmarray_add(&a_, item(10)), 10);
}

// Slots 1 and 7 are inside the bitmap but free; 8, 1000 and -1 are outside it. The last check
// proves that the clear procedure ran just for the one real removal.
TEST_F(BitmapArrayTest, RemoveOfAFreeSlotChangesNothing) {
  make(8);
  ASSERT_EQ(rt_bmarray_add(&a_, item(0)), 0);
  for (int32_t slot : {1, 7, 8, 1000, -1}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(rt_bmarray_remove(&a_, slot), 0);
  }
  EXPECT_EQ(rt_bmarray_remove(&a_, 0), 1);
  EXPECT_EQ(rt_bmarray_remove(&a_, 0), 0);
  EXPECT_EQ(g_store.cleared, (std::vector<int32_t>{0}));
}

// Unlike add, set does not enlarge the bitmap: slot 8 of 8 is refused. A refusal comes before the
// store procedure, so the item in slot 3 stays and the log holds a single store.
TEST_F(BitmapArrayTest, SetStoresInTheGivenSlot) {
  make(8);
  EXPECT_EQ(rt_bmarray_set(&a_, 3, item(3)), 1);
  EXPECT_EQ(at(3).item, item(3));
  struct Case {
    int32_t slot;
    const char* why;
  } refused[] = {{3, "taken"}, {8, "not below the size"}, {-1, "negative"}, {INT32_MAX, "far out"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(rt_bmarray_set(&a_, c.slot, item(99)), 0);
  }
  EXPECT_EQ(at(3).item, item(3));
  EXPECT_EQ(g_store.stored, (std::vector<int32_t>{3}));
  // Add passes over the slot that set took.
  EXPECT_EQ(rt_bmarray_add(&a_, item(0)), 0);
  EXPECT_EQ(rt_bmarray_add(&a_, item(1)), 1);
  EXPECT_EQ(rt_bmarray_add(&a_, item(2)), 2);
  EXPECT_EQ(rt_bmarray_add(&a_, item(4)), 4);
}

// With an initial count of 0 the bitmap has 31 slots over no elements: a given slot must get its
// element before store writes to it.
TEST_F(BitmapArrayTest, SetCoversSlotsBeyondTheInitialElements) {
  make(0);
  ASSERT_EQ(a_.elements.count, 0u);
  EXPECT_EQ(rt_bmarray_set(&a_, 30, item(30)), 1);
  expect_covered();
  EXPECT_EQ(at(30).item, item(30));
  EXPECT_EQ(at(29).state, kFresh);
}

// A slot is claimed before the store procedure runs, so both ways in must release it when store
// fails. The clear procedure is not called for it, because nothing was stored there.
TEST_F(BitmapArrayTest, FailedStoreGivesTheSlotBack) {
  struct Case {
    const char* name;
    bool use_set;
  } cases[] = {{"add", false}, {"set", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt_bmarray_free(&a_);
    g_store = {};
    make(8);
    ASSERT_EQ(rt_bmarray_add(&a_, item(0)), 0);
    // The add above was store call 0, so the next one, call 1, fails and the retry as call 2
    // succeeds.
    g_store.fail_store_at = 1;
    if (c.use_set)
      EXPECT_EQ(rt_bmarray_set(&a_, 1, item(1)), 0);
    else
      EXPECT_EQ(rt_bmarray_add(&a_, item(1)), -1);
    EXPECT_EQ(rt_bmarray_remove(&a_, 1), 0);  // not taken
    EXPECT_EQ(rt_bmarray_add(&a_, item(1)), 1);
    EXPECT_TRUE(g_store.cleared.empty());
  }
}

// Here the failure comes one step earlier: a slot beyond the eight elements needs the element
// array to grow, and its init refuses. The slot must be released again, or slot 8 could not be
// handed out at the end.
TEST_F(BitmapArrayTest, FailedElementGrowthGivesTheSlotBack) {
  make(8);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(rt_bmarray_add(&a_, item(i)), i);
  g_store.fail_init = true;  // the element array cannot grow
  EXPECT_EQ(rt_bmarray_add(&a_, item(8)), -1);
  EXPECT_EQ(rt_bmarray_set(&a_, 9, item(9)), 0);
  EXPECT_EQ(rt_bmarray_remove(&a_, 8), 0);
  EXPECT_EQ(rt_bmarray_remove(&a_, 9), 0);
  EXPECT_EQ(a_.elements.count, 8u);
  g_store.fail_init = false;
  EXPECT_EQ(rt_bmarray_add(&a_, item(8)), 8);
}

TEST_F(BitmapArrayTest, FullBoundedArrayRefusesAdd) {
  make(0, kBitmapBounded, 3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rt_bmarray_add(&a_, item(i)), i);
  EXPECT_EQ(rt_bmarray_add(&a_, item(3)), -1);
  // The refused fourth add does not reach the store procedure, since no slot was found for it.
  EXPECT_EQ(g_store.stores, 3);
}

TEST_F(BitmapArrayTest, FreeReleasesBitmapAndElements) {
  make(8);
  ASSERT_EQ(rt_bmarray_add(&a_, item(0)), 0);
  // The fixture frees the array a second time in TearDown, so freeing must leave it in a state
  // that can be freed again.
  rt_bmarray_free(&a_);
  EXPECT_EQ(a_.elements.items, nullptr);
  EXPECT_EQ(a_.elements.count, 0u);
  EXPECT_EQ(a_.bitmap.size, 0u);
  EXPECT_EQ(rt_bmarray_add(&a_, item(1)), -1);
}

// --- Priority list and sorted list ---

// Each case inserts nodes with the given order values; the walk must give the node indexes in
// `order` (equal values in insertion order).
struct OrderCase {
  std::vector<int32_t> values;
  std::vector<int> order;
};
// In {5, 3, 5} the 3 moves to the front and the two 5s keep their order, giving 1, 0, 2. The case
// with INT32_MIN and INT32_MAX needs a true comparison: ordering by the sign of a difference would
// overflow.
const OrderCase kOrderCases[] = {
    {{}, {}},
    {{5}, {0}},
    {{5, 3, 5}, {1, 0, 2}},
    {{1, 2, 3}, {0, 1, 2}},
    {{3, 2, 1}, {2, 1, 0}},
    {{7, 7, 7}, {0, 1, 2}},
    {{0, -1, INT32_MAX, -1, INT32_MIN}, {4, 1, 3, 0, 2}},
    {{4, 1, 4, 1, 2}, {1, 3, 4, 0, 2}},
};

std::string describe(const std::vector<int32_t>& v) {
  std::string s;
  for (int32_t x : v) s += std::to_string(x) + " ";
  return s;
}

class PriorityListTest : public testing::Test {
 protected:
  // Destroys just the monitor that the list made for itself; the nodes belong to the tests.
  void TearDown() override { rt_monitor_destroy(&list_.monitor, kMonNoError); }

  // The node indexes in list order, read under the list's lock.
  std::vector<int> walk(const std::vector<GpPlistNode>& nodes) {
    std::vector<int> out;
    // The lock is held on return even if the list is empty and the answer is null, so the unlock
    // after the loop is unconditional. Subtracting pointers gives the index, which requires the
    // nodes to be elements of this one vector.
    for (GpPlistNode* n = gp_plist_lock_first(&list_); n; n = n->next)
      out.push_back(int(n - nodes.data()));
    gp_plist_unlock(&list_);
    return out;
  }

  GpPriorityList list_{};
};

TEST_F(PriorityListTest, InsertKeepsAscendingPriorityNewestLastAmongEquals) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(describe(c.values));
    // The nodes of the previous case are gone with their vector, so the list must forget them
    // before the next insert walks it. The monitor is kept.
    list_.first = nullptr;
    std::vector<GpPlistNode> nodes(c.values.size());
    for (size_t i = 0; i < nodes.size(); ++i) gp_plist_insert(&list_, &nodes[i], c.values[i]);
    EXPECT_EQ(walk(nodes), c.order);
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].priority, c.values[i]);
  }
}

TEST_F(PriorityListTest, RemoveUnlinksOnlyNodesOfTheList) {
  struct Case {
    const char* name;
    int remove;  // index into the nodes; 4 is a node never inserted
    std::vector<int> order;
  } cases[] = {
      {"first", 1, {0, 2, 3}},
      {"middle", 0, {1, 2, 3}},
      {"last", 3, {1, 0, 2}},
      {"not in the list", 4, {1, 0, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list_.first = nullptr;
    std::vector<GpPlistNode> nodes(5);
    const int32_t priorities[] = {5, 3, 5, 9};
    // The priorities 5, 3, 5, 9 give the list 1, 0, 2, 3, from which each expected order leaves
    // out the removed node.
    for (int i = 0; i < 4; ++i) gp_plist_insert(&list_, &nodes[i], priorities[i]);
    // Remove expects the caller to hold the lock, whereas insert takes it by itself.
    gp_plist_lock(&list_);
    gp_plist_remove(&list_, &nodes[c.remove]);
    gp_plist_unlock(&list_);
    EXPECT_EQ(walk(nodes), c.order);
  }
}

TEST_F(PriorityListTest, RemoveDuringTheWalkOfLockFirst) {
  std::vector<GpPlistNode> nodes(4);
  // The priorities run 0, 1, 0, 1, so the list order is 0, 2, 1, 3.
  for (int i = 0; i < 4; ++i) gp_plist_insert(&list_, &nodes[i], i % 2);
  // Walk 0, 2, 1, 3 removing the nodes of priority 0.
  GpPlistNode* n = gp_plist_lock_first(&list_);
  while (n) {
    // Read before the removal, so the walk does not depend on what remove does to the link of the
    // node it takes out.
    GpPlistNode* next = n->next;
    if (n->priority == 0) gp_plist_remove(&list_, n);
    n = next;
  }
  gp_plist_unlock(&list_);
  EXPECT_EQ(walk(nodes), (std::vector<int>{1, 3}));
}

TEST_F(PriorityListTest, MonitorIsMadeOnFirstUseAndHeldUntilUnlock) {
  struct Case {
    const char* name;
    // Both entries have to fit one pointer type; the lambda drops the node that
    // gp_plist_lock_first returns.
    void (*lock)(GpPriorityList*);
  } cases[] = {
      {"lock first", [](GpPriorityList* l) { gp_plist_lock_first(l); }},
      {"lock", gp_plist_lock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroying also sets the pointer to null, which puts the list back to the state before its
    // first use.
    rt_monitor_destroy(&list_.monitor, kMonNoError);
    ASSERT_EQ(list_.monitor, nullptr);
    c.lock(&list_);
    ASSERT_NE(list_.monitor, nullptr);
    Monitor* m = list_.monitor;
    EXPECT_TRUE(op_monitor_write_held(m));
    gp_plist_unlock(&list_);
    EXPECT_FALSE(op_monitor_write_held(m));
    EXPECT_EQ(list_.monitor, m);  // made once
  }
}

// The second node has the lower priority and would become the first. While the lock is held the
// list must not show it, and after the unlock it must stand in front.
TEST_F(PriorityListTest, InsertWaitsForTheHolderOfTheLock) {
  GpPlistNode held{}, waiting{};
  gp_plist_insert(&list_, &held, 1);
  ASSERT_EQ(gp_plist_lock_first(&list_), &held);
  Monitor* m = list_.monitor;
  std::thread t([&] { gp_plist_insert(&list_, &waiting, 0); });
  // Wait until the inserter is queued on the monitor.
  for (;;) {
    // The waiter count is read between enter and leave of the monitor's own guard. Once it reads
    // 1, the inserter is known to be blocked and not just slow to start.
    m->ops->enter(m);
    uint32_t waiters = m->state->waiting_writers;
    m->ops->leave(m);
    if (waiters == 1) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(list_.first, &held);
  EXPECT_EQ(held.next, nullptr);
  gp_plist_unlock(&list_);
  t.join();
  EXPECT_EQ(gp_plist_lock_first(&list_), &waiting);
  gp_plist_unlock(&list_);
}

TEST_F(PriorityListTest, RemoveWithoutTheLockIsAnInternalError) {
  GpPlistNode node{};
  gp_plist_insert(&list_, &node, 1);
  // Insert has already released the lock, so this thread does not hold it when it calls remove.
  EXPECT_EXIT(gp_plist_remove(&list_, &node), testing::ExitedWithCode(32), "error code: 200,");
}

TEST(SortedListTest, InsertKeepsAscendingKeyNewestLastAmongEquals) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(describe(c.values));
    GpSlistNode* head = nullptr;
    std::vector<GpSlistNode> nodes(c.values.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      // The caller sets the key before inserting, whereas the priority list takes the value as an
      // argument. This list has no monitor either.
      nodes[i].key = c.values[i];
      gp_slist_insert_sorted(&head, &nodes[i]);
    }
    std::vector<int> order;
    for (GpSlistNode* n = head; n; n = n->next) order.push_back(int(n - nodes.data()));
    EXPECT_EQ(order, c.order);
  }
}

TEST(SortedListTest, RemoveUnlinksOnlyNodesOfTheList) {
  struct Case {
    const char* name;
    int remove;  // 3 is a node never inserted
    std::vector<int> order;
  } cases[] = {
      {"head", 1, {0, 2}},
      {"middle", 0, {1, 2}},
      {"last", 2, {1, 0}},
      {"not in the list", 3, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Node 3 is left out of the list but has the same key as node 0, so the last case shows that
    // removal goes by the node's address and not by its key.
    GpSlistNode nodes[4] = {{nullptr, 2}, {nullptr, 1}, {nullptr, 3}, {nullptr, 2}};
    GpSlistNode* head = nullptr;
    for (int i = 0; i < 3; ++i) gp_slist_insert_sorted(&head, &nodes[i]);
    gp_slist_remove(&head, &nodes[c.remove]);
    std::vector<int> order;
    for (GpSlistNode* n = head; n; n = n->next) order.push_back(int(n - nodes));
    EXPECT_EQ(order, c.order);
  }
  // Removing from an empty list must leave the head null.
  GpSlistNode* empty = nullptr;
  GpSlistNode lone{nullptr, 1};
  gp_slist_remove(&empty, &lone);
  EXPECT_EQ(empty, nullptr);
}

// --- Comb sort ---

std::atomic<int> g_compares{0};

// Compares instead of subtracting, because the difference of INT_MAX and INT_MIN, both in one of
// the cases, does not fit an int. The counter shows whether the sort called it at all.
int compare_ints(void* a, void* b) {
  ++g_compares;
  int x = *static_cast<int*>(a), y = *static_cast<int*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

TEST(CombSortTest, SortsAscendingAndKeepsEveryElement) {
  const std::vector<int> cases[] = {
      {},
      {7},
      {1, 2},
      {2, 1},
      {3, 1, 2},
      {3, 2, 1},  // the last gap-1 pass still swaps: one more pass is needed
      {5, 5, 5, 5},
      {2, 1, 2, 1, 2, 1, 0},
      {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, -2},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
      {INT_MAX, INT_MIN, 0, -5, 17, 3, 3, -5, 42, 8, 1, 99, -100, 6, 6, 2, 11, 0, 4, 5},
  };
  for (const std::vector<int>& values : cases) {
    std::vector<int> v = values;
    SCOPED_TRACE(describe(std::vector<int32_t>(v.begin(), v.end())));
    std::vector<void*> ptrs;
    // The sort moves pointers, not values. They point into v, which must therefore not change its
    // size until the results have been read.
    for (int& x : v) ptrs.push_back(&x);
    std::vector<void*> before = ptrs;
    g_compares = 0;
    gp_sort(ptrs.data(), ptrs.size(), compare_ints);
    // With fewer than two elements there is nothing to compare, and the array must be left as it
    // was.
    if (ptrs.size() < 2) {
      EXPECT_EQ(g_compares, 0);
      EXPECT_EQ(ptrs, before);
    }
    std::vector<int> got;
    for (void* p : ptrs) got.push_back(*static_cast<int*>(p));
    std::vector<int> want = values;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // A permutation of the same pointers: nothing lost or duplicated.
    std::sort(ptrs.begin(), ptrs.end());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(ptrs, before);
  }
}

// A null array is allowed when the count is 0: the sort must not touch the array or call the
// comparison.
TEST(CombSortTest, NullArrayWithNoElements) {
  g_compares = 0;
  gp_sort(nullptr, 0, compare_ints);
  EXPECT_EQ(g_compares, 0);
}

}  // namespace
