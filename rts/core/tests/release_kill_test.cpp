// Release paths run by destructors at a scope's ordinary end while a kill of the thread is
// pending: each takes a lock whose entry is a kill point, and a destructor cannot be unwound (a
// throw out of it ends the process). The kill waits for the next kill point outside the release,
// and the release is done whole. Threads meet the test on latches, never on sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cobinit.h"
#include "cobsync.h"
#include "cobthread.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtlive.h"
#include "rts/loader/xehandle.h"

namespace {

constexpr size_t kBig = size_t{1} << 16;  // past the thread caches: the heap lock is taken

void wait_for(const std::atomic<int>& word) {
  while (!word.load()) word.wait(0);
}
void raise(std::atomic<int>& word) {
  word = 1;
  word.notify_all();
}

// What a case takes before the kill, gives back from a destructor after it, and finds given back
// once the thread has ended (null: nothing to look at).
struct ReleaseCase {
  const char* name;
  void* (*take)();
  void (*give_back)(void* held);
  bool (*given_back)(void* held);
};

int g_marker;        // an address registered as a live handle and put in a handle table
void* g_c_mutex;     // the C mutex of its case

const ReleaseCase kCases[] = {
    {"heap block", [] { return mm_alloc(kBig, nullptr, nullptr, 0, kTagDefaultHeap); },
     [](void* held) { mm_free(held, nullptr, 0); }, nullptr},
    {"owner list",
     []() -> void* {
       auto* list = static_cast<MemOwnerList*>(std::calloc(1, sizeof(MemOwnerList)));
       mm_alloc(64, list, nullptr, 0, kTagDefaultHeap);
       return list;
     },
     [](void* held) { mm_free_list(static_cast<MemOwnerList*>(held), 0); },
     [](void* held) {
       const bool empty = *static_cast<MemOwnerList*>(held) == nullptr;
       std::free(held);
       return empty;
     }},
    {"code block",
     [] {
       size_t size = 64;
       return mm_alloc_code(&size, 0);
     },
     [](void* held) { mm_free_code(held); }, nullptr},
    {"handle",
     [] {
       return reinterpret_cast<void*>(uintptr_t{xe_handle_add(kHandleTableSpare, &g_marker)});
     },
     [](void* held) {
       void* pointer = nullptr;
       xe_handle_remove(kHandleTableSpare, &pointer, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(held)));
     },
     [](void* held) {
       void* pointer = nullptr;
       return xe_handle_get(kHandleTableSpare, &pointer,
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(held))) == 0;
     }},
    {"live handle",
     []() -> void* {
       rt_live_add(&g_marker, LiveKind::kSyncObject);
       return &g_marker;
     },
     [](void* held) { rt_live_close(held, LiveKind::kSyncObject); },
     [](void* held) { return rt_live_check(held, LiveKind::kSyncObject) == kLiveClosed; }},
    {"C mutex",
     []() -> void* {
       g_c_mutex = nullptr;
       if (cobsync_mutex_init(&g_c_mutex, COBSYNC_MUTEX_TYPE_SYSTEM) != 0) return nullptr;
       return cobsync_mutex_lock(&g_c_mutex, COBSYNC_LOCK_WAIT) == 0 ? &g_c_mutex : nullptr;
     },
     [](void* held) { cobsync_mutex_unlock(static_cast<void**>(held)); },
     [](void* held) {
       auto** handle = static_cast<void**>(held);
       const bool idle = cobsync_mutex_lock(handle, COBSYNC_LOCK_TRY) == 0;
       if (idle) cobsync_mutex_unlock(handle);
       return idle && cobsync_mutex_deinit(handle) == 0;
     }},
};

struct GiveBackAtEnd {
  const ReleaseCase& c;
  void* held;
  ~GiveBackAtEnd() {
    if (held) c.give_back(held);
  }
};

struct Victim {
  const ReleaseCase* c;
  void* held = nullptr;
  std::atomic<int> ready{0};
  std::atomic<int> killed{0};
  std::atomic<int> released{0};  // the code after the release ran
  std::atomic<int> after{0};     // the code after the next kill point ran
};

int32_t victim_body(void* parameter) {
  auto* v = static_cast<Victim*>(parameter);
  {
    GiveBackAtEnd guard{*v->c, v->c->take()};
    v->held = guard.held;
    raise(v->ready);
    wait_for(v->killed);  // no run-time call: the kill stays pending
  }
  raise(v->released);
  mm_free(mm_alloc(kBig, nullptr, nullptr, 0, kTagDefaultHeap), nullptr, 0);  // a kill point
  v->after = 1;
  return 0;
}

class ReleaseUnderKill : public testing::TestWithParam<ReleaseCase> {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
};

TEST_P(ReleaseUnderKill, TheReleaseEndsAndTheKillIsMetAtTheNextKillPoint) {
  Victim v;
  v.c = &GetParam();
  void* handle = nullptr;
  ASSERT_EQ(CBL_THREAD_CREATE_P(reinterpret_cast<void*>(victim_body), &v, 0, 1, 0, 0, &handle), 0);
  wait_for(v.ready);
  EXPECT_NE(v.held, nullptr) << "taken";
  const int32_t kill = CBL_THREAD_KILL(handle);
  raise(v.killed);
  int32_t value;
  if (kill == 0) {
    while (CBL_THREAD_WAIT(handle, &value) != 1002) CBL_THREAD_YIELD();
  } else {
    EXPECT_EQ(CBL_THREAD_WAIT(handle, &value), 0);
  }
  ASSERT_EQ(kill, 0);
  EXPECT_EQ(v.released.load(), 1) << "the destructor's release returned";
  EXPECT_EQ(v.after.load(), 0) << "the kill was met at the next kill point";
  if (v.held && v.c->given_back) {
    EXPECT_TRUE(v.c->given_back(v.held)) << "the release was done whole";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReleaseUnderKill, testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
});

}  // namespace
