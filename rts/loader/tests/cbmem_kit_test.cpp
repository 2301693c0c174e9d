// COBOL memory and thread stores taken by a program: blocks of the program and of its thread
// memory go with the program's cancel, independent ones stay; a thread store of flags 0 is closed
// with the program's save area, one of flag 0x4 outlives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "cobkrnm.h"
#include "rts/core/cbmem.h"
#include "rts/core/mmkey.h"

namespace {

class ProgramMemory : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override { cobtidy(); }
};

// Flags 0 put the block on the program's own list, 0x8 on the program's thread memory of the
// calling thread; both go with the program's cancel. 0x4 makes it the process's.
TEST_F(ProgramMemory, AProgramsBlocksGoWithItsCancelUnlessIndependent) {
  struct Case {
    uint32_t flags;
    bool on_own_list;
    bool freed_by_cancel;
  } cases[] = {{0, true, true}, {CBL_MEM_THREAD, false, true}, {CBL_MEM_INDEPENDENT, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    uint32_t size = 1u << 20, flags = c.flags;
    void* pointer = nullptr;
    void* owner = nullptr;
    void* argv[] = {&size, &flags, &pointer, &owner};
    uint64_t before = mm_total();
    ASSERT_EQ(cobcall("KITMEM", 4, argv), 0);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % 16, 0u);
    void* owner_word = static_cast<void**>(pointer)[-2];
    ASSERT_NE(owner_word, nullptr);
    EXPECT_EQ(owner_word == owner, c.on_own_list);
    EXPECT_GE(mm_total(), before + size);
    cobcancel("KITMEM");
    EXPECT_EQ(mm_total() < before + size, c.freed_by_cancel);
    if (!c.freed_by_cancel) {
      EXPECT_EQ(CBL_FREE_MEM(pointer), 0);
    }
    EXPECT_LT(mm_total(), before + size);
  }
}

TEST_F(ProgramMemory, AProgramsStoreIsClosedWithItsSaveAreaUnlessIndependent) {
  // KITTSTOR is known by name once its module is loaded.
  uint32_t size = 8, no_flags = 0;
  void* pointer = nullptr;
  void* owner = nullptr;
  void* load_argv[] = {&size, &no_flags, &pointer, &owner};
  ASSERT_EQ(cobcall("KITMEM", 4, load_argv), 0);
  struct Case {
    uint32_t flags;
    int after_cancel;
  } cases[] = {{0, 1002}, {CBL_MEM_INDEPENDENT, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    uint32_t flags = c.flags;
    void* handle = nullptr;
    void* argv[] = {&flags, &handle};
    ASSERT_EQ(cobcall("KITTSTOR", 2, argv), 0);
    void* area = nullptr;
    ASSERT_EQ(CBL_TSTORE_GET(handle, &area), 0);
    ASSERT_NE(area, nullptr);
    cobcancel("KITTSTOR");
    area = reinterpret_cast<void*>(1);
    EXPECT_EQ(CBL_TSTORE_GET(handle, &area), c.after_cancel);
    EXPECT_EQ(area == nullptr, c.after_cancel != 0);
    if (c.after_cancel == 0) {
      EXPECT_EQ(CBL_TSTORE_CLOSE(handle), 0);
    }
  }
}

}  // namespace
