// COBOL memory and thread stores taken by a program: blocks of the program and of its thread
// memory go with the program's cancel, independent ones stay; a thread store of flags 0 is closed
// with the program's save area, one of flag 0x4 outlives it; a GET inside a store when its program
// is cancelled ends with its area.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <latch>
#include <thread>

#include "cobkrnm.h"
#include "rts/core/cbmem.h"
#include "rts/core/mmkey.h"
#include "rts/core/opthrky.h"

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

// The thread-local operation that a GET making the calling thread's block reads its slot through:
// on a thread that asked for it, it waits there once, after the GET counted itself in.
thread_local bool t_hold_get = false;
std::latch* g_inside = nullptr;
std::latch* g_go = nullptr;
int (*g_tls_get)(uint32_t, void**) = nullptr;
int holding_tls_get(uint32_t number, void** value) {
  if (t_hold_get) {
    t_hold_get = false;
    g_inside->count_down();
    g_go->wait();
  }
  return g_tls_get(number, value);
}

// A program's store cancelled while another thread is inside a GET of it: the cancel returns, the
// handle reads closed at once, and the GET ends with the thread's area; the store goes after it.
TEST_F(ProgramMemory, ACancelLeavesAGetInsideTheStoreToEnd) {
  uint32_t size = 8, no_flags = 0;
  void* pointer = nullptr;
  void* owner = nullptr;
  void* load_argv[] = {&size, &no_flags, &pointer, &owner};
  ASSERT_EQ(cobcall("KITMEM", 4, load_argv), 0);  // KITTSTOR is known once its module is loaded
  void* handle = nullptr;
  void* argv[] = {&no_flags, &handle};
  ASSERT_EQ(cobcall("KITTSTOR", 2, argv), 0);

  std::latch inside(1), go(1);
  g_inside = &inside;
  g_go = &go;
  g_tls_get = op_tls_ops.get;
  op_tls_ops.get = holding_tls_get;
  struct Restore {
    ~Restore() { op_tls_ops.get = g_tls_get; }
  } restore;
  int status = -1;
  void* area = nullptr;
  std::thread getter([&] {
    // The thread's context and library area are made first, by a store of its own.
    void* own = nullptr;
    void* own_area = nullptr;
    EXPECT_EQ(CBL_TSTORE_CREATE(&own, 8, CBL_MEM_INDEPENDENT), 0);
    EXPECT_EQ(CBL_TSTORE_GET(own, &own_area), 0);
    EXPECT_EQ(CBL_TSTORE_CLOSE(own), 0);
    t_hold_get = true;
    status = CBL_TSTORE_GET(handle, &area);
    cobthreadtidy();
  });
  inside.wait();
  cobcancel("KITTSTOR");
  void* mine = nullptr;
  EXPECT_EQ(CBL_TSTORE_GET(handle, &mine), 1002);
  go.count_down();
  getter.join();
  EXPECT_EQ(status, 0);
  EXPECT_NE(area, nullptr);
  EXPECT_EQ(CBL_TSTORE_CLOSE(handle), 1002);
}

}  // namespace
