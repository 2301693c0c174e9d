// Handle tables: 0 is never a handle, a removed handle is not found and its number is handed out
// again, and the first table refuses its 65,536th handle.
#include "rts/loader/xehandle.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "cobkrnm.h"

namespace {

// Each test runs between its own cobinit and cobtidy, so handles left by one do not shift the
// numbers of the next; the 65,535 test relies on its first handle being 1.
class HandleTables : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override { cobtidy(); }
  // Made-up addresses that the tests only compare; the offset keeps item(0) from being null.
  static void* item(uintptr_t i) { return reinterpret_cast<void*>(0x1000 + i); }
};

TEST_F(HandleTables, HandleZeroIsNeverFound) {
  void* p = item(7);
  // With one handle present, the refusal of 0 is not just that of an empty table.
  ASSERT_NE(xe_handle_add(kHandleTableVheap, item(1)), 0u);
  EXPECT_EQ(xe_handle_get(kHandleTableVheap, &p, 0), 0);
  EXPECT_EQ(xe_handle_remove(kHandleTableVheap, &p, 0), 0);
  EXPECT_EQ(p, item(7)) << "nothing stored";
}

TEST_F(HandleTables, ARemovedHandleIsGoneAndHandedOutAgain) {
  for (int table : {kHandleTableVheap, kHandleTableSpare}) {
    SCOPED_TRACE(table);
    uint32_t a = xe_handle_add(table, item(1));
    uint32_t b = xe_handle_add(table, item(2));
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    void* p = nullptr;
    ASSERT_EQ(xe_handle_get(table, &p, b), 1);
    EXPECT_EQ(p, item(2));
    // Removing hands back the stored item through p. The lower handle goes while b stays, so the
    // next add must fill the gap instead of continuing after b.
    ASSERT_EQ(xe_handle_remove(table, &p, a), 1);
    EXPECT_EQ(p, item(1));
    EXPECT_EQ(xe_handle_get(table, &p, a), 0) << "a removed handle is not found";
    EXPECT_EQ(xe_handle_remove(table, &p, a), 0);
    EXPECT_EQ(xe_handle_add(table, item(3)), a) << "the lowest free number comes back";
    ASSERT_EQ(xe_handle_get(table, &p, a), 1);
    EXPECT_EQ(p, item(3));
    EXPECT_EQ(xe_handle_get(table, &p, 1000000), 0) << "beyond the table";
  }
}

TEST_F(HandleTables, TheFirstTableHoldsAtMost65535Handles) {
  uint32_t last = 0;
  for (uint32_t i = 0; i < 65535; ++i) {
    last = xe_handle_add(kHandleTableVheap, item(i));
    ASSERT_EQ(last, i + 1);
  }
  // A full table answers 0, which is why 0 can't be a handle.
  EXPECT_EQ(xe_handle_add(kHandleTableVheap, item(0)), 0u);
  void* p = nullptr;
  // With every other number taken, 40000 is the only one the next add can return.
  ASSERT_EQ(xe_handle_remove(kHandleTableVheap, &p, 40000), 1);
  EXPECT_EQ(xe_handle_add(kHandleTableVheap, item(1)), 40000u) << "room again after a remove";
}

}  // namespace
