// Threads for C callers. See cobthred.h.
#include "rts/core/cobthred.h"

#include <atomic>
#include <cassert>

#include "cobexit.h"
#include "rts/core/cbsync.h"
#include "rts/core/mmkey.h"
#include "rts/core/owsignal.h"
#include "rts/core/owthred.h"
#include "rts/core/rtthred.h"
#include "rts/core/rtthrlc.h"
#include "rts/loader/xeprog.h"

RT_MODULE_VERSION("cobthred");

namespace {

enum : uint16_t {
  kTagCreated = 283,
  kTagSelf = 284,
};

enum : int {
  kOk = 0,
  kInvalid = 1,
  kNoMemory = 3,
  kFailed = 9,
};

enum : uint32_t {
  kApiCopy = 82,
  kApiCreate = 83,
  kApiEqual = 84,
  kApiExit = 85,
  kApiIsself = 86,
  kApiJoin = 87,
  kApiOnce = 88,
  kApiSelf = 89,
  kApiYield = 90,
};

struct CobThreadState {
  RtMutex list_lock;
  RtMutex once_lock;
  CobThreadNode* head;               // guarded by list_lock
  std::atomic<int32_t> once_running;  // once routines running now, on any thread
  bool initialised;
};
constinit CobThreadState g{};

// How many once routines the calling thread is inside.
thread_local int t_once_depth = 0;

struct ListLock : RtMutexHold {
  ListLock() : RtMutexHold(&g.list_lock) {}
};

int map_status(int status) {
  switch (status) {
    case kThreadOk: return kOk;
    case kThreadNoMemory: return kNoMemory;
    case kThreadInvalid:
    case kThreadGone:
    case kThreadIsDetached: return kInvalid;
    default: return kFailed;
  }
}

void list_push(CobThreadNode* n) {
  n->prev = nullptr;
  n->next = g.head;
  if (g.head) g.head->prev = n;
  g.head = n;
}

void list_unlink(CobThreadNode* n) {
  if (n->prev) n->prev->next = n->next;
  else g.head = n->next;
  if (n->next) n->next->prev = n->prev;
  n->next = n->prev = nullptr;
}

CobThreadNode* node_new(uint16_t tag) {
  void* block = mm_alloc(sizeof(CobThreadNode), nullptr, nullptr, 1, tag);
  if (!block) return nullptr;
  if (!rt_live_add(block, kLiveCThread)) {
    mm_free(block, nullptr, 0);
    return nullptr;
  }
  return static_cast<CobThreadNode*>(block);
}

void node_free(CobThreadNode* n) {
  rt_live_close(n, kLiveCThread);
  mm_free(n, nullptr, 0);
}

// The node a handle word names, or null; read only once the registry knows it. Under the list
// lock, so that the node stays while the caller looks at it.
CobThreadNode* node_of(void** handle) {
  assert(rt_mutex_held(&g.list_lock));
  if (!handle || !*handle || rt_live_check(*handle, kLiveCThread) != kLiveOpen) return nullptr;
  return static_cast<CobThreadNode*>(*handle);
}

CobThreadNode* node_find(ThreadRecord* thread) {
  for (CobThreadNode* n = g.head; n; n = n->next) {
    if (n->thread == thread) return n;
  }
  return nullptr;
}

// The end of the calling thread's library state: its active programs are unwound and its context
// goes.
void end_library_state() {
  if (!rt_thread_context_usable()) return;
  if (void* ctx = rt_thread_block_peek(&rt_context_key)) {
    xe_prog_unwind(static_cast<ThreadContext*>(ctx), nullptr);
    rt_thread_block_discard(ctx);
  }
}

uint32_t start_routine(void* argument) {
  auto* n = static_cast<CobThreadNode*>(argument);
  ow_signal_defaults_post(0);
  bool detached;
  {
    ListLock lock;  // a joiner marks the same flags word
    detached = n->flags & kCobThreadDetached;
  }
  if (detached) ow_thread_detach(&n->thread);
  // A detached thread's node goes when its routine ends, also when the thread is unwound.
  struct DetachedNode {
    CobThreadNode* n;
    ~DetachedNode() {
      if (!n) return;
      OwNoUnwind release_path;  // a destructor: a kill met at the list lock waits
      {
        ListLock lock;
        list_unlink(n);
      }
      node_free(n);
    }
  };
  int32_t result;
  {
    DetachedNode owned{detached ? n : nullptr};
    result = n->start(n->argument);
  }
  end_library_state();
  ow_thread_exit(static_cast<uint32_t>(result));
  return static_cast<uint32_t>(result);
}

}  // namespace

int cobthread_create(void** handle, int32_t (*start)(void*), void* argument, uint32_t stack_size,
                     uint32_t flags) {
  return sync_api(kApiCreate, [&] {
    if (!handle) return static_cast<int>(kInvalid);
    CobThreadNode* n = node_new(kTagCreated);
    if (!n) {
      *handle = nullptr;
      return static_cast<int>(kNoMemory);
    }
    n->start = start;
    n->argument = argument;
    n->flags = flags & kCobThreadDetached;
    int s;
    {
      // The new thread waits for the list lock before it can unlink a detached node.
      ListLock lock;
      list_push(n);
      s = ow_thread_create(&n->thread, start_routine, n, stack_size);
      if (s != kThreadOk) list_unlink(n);
    }
    if (s != kThreadOk) {
      node_free(n);
      n = nullptr;
    }
    *handle = n;
    return map_status(s);
  });
}

void cobthread_exit(int32_t value) {
  sync_api(kApiExit, [&] {
    ThreadRecord* me = ow_thread_record_peek();
    CobThreadNode* gone = nullptr;
    if (me) {
      ListLock lock;
      CobThreadNode* n = node_find(me);
      if (n && (n->flags & kCobThreadDetached)) {
        list_unlink(n);
        gone = n;
      }
    }
    if (gone) node_free(gone);
    end_library_state();
    ow_thread_exit(static_cast<uint32_t>(value));
    // A thread the library did not start ends the run unit.
    cobexit(0);
  });
}

// A node is taken by one joiner: a second one, or a join of the caller's own thread (which would
// wait for good), gives 1.
int cobthread_join(void** handle, int32_t* value) {
  return sync_api(kApiJoin, [&] {
    CobThreadNode* n;
    {
      ListLock lock;
      n = node_of(handle);
      if (!n || (n->flags & (kCobThreadDetached | kCobThreadJoining)) ||
          n->thread == ow_thread_record_peek()) {
        return static_cast<int>(kInvalid);
      }
      n->flags |= kCobThreadJoining;
    }
    uint32_t code = 0;
    int s;
    {
      // A kill ends the join without unwinding out of it: the node is given back to other joiners
      // first.
      OwKillDefer defer;
      s = ow_thread_join(n->thread, &code);
      if (s == kThreadWaitKilled) {
        ListLock lock;
        n->flags &= ~kCobThreadJoining;
      }
    }
    if (s == kThreadWaitKilled) {
      ow_kill_point();
      return static_cast<int>(kFailed);
    }
    if (s == kThreadOk && value) *value = static_cast<int32_t>(code);
    {
      ListLock lock;
      list_unlink(n);
    }
    node_free(n);
    *handle = nullptr;
    return map_status(s);
  });
}

int cobthread_self(void** handle) {
  return sync_api(kApiSelf, [&] {
    if (!handle) return static_cast<int>(kInvalid);
    ThreadRecord* me = ow_thread_record_get();
    if (!me) return static_cast<int>(kNoMemory);
    ListLock lock;
    CobThreadNode* n = node_find(me);
    if (!n) {
      n = node_new(kTagSelf);
      if (!n) return static_cast<int>(kNoMemory);
      n->thread = me;
      list_push(n);
    }
    *handle = n;
    return static_cast<int>(kOk);
  });
}

int cobthread_isself(void** handle) {
  return sync_api(kApiIsself, [&] {
    ListLock lock;
    CobThreadNode* n = node_of(handle);
    return n && n->thread == ow_thread_record_peek() ? 1 : 0;
  });
}

int cobthread_equal(void** first, void** second) {
  return sync_api(kApiEqual, [&] {
    ListLock lock;
    CobThreadNode* a = node_of(first);
    CobThreadNode* b = node_of(second);
    return a && b && a->thread == b->thread ? 1 : 0;
  });
}

int cobthread_copy(void** target, void** source) {
  return sync_api(kApiCopy, [&] {
    if (!target || !source) return static_cast<int>(kInvalid);
    *target = *source;
    return static_cast<int>(kOk);
  });
}

// The word is set to -1 under the once lock before the routine runs, so that a call from inside
// the routine returns at once. A caller on another thread that finds -1 while some once routine
// runs passes the lock first: it returns only after that routine has made what it needs.
void cobthread_once(int32_t* control, void (*routine)()) {
  sync_api(kApiOnce, [&] {
    if (!control) return;
    std::atomic_ref<int32_t> word(*control);
    if (word.load(std::memory_order_acquire) != 0) {
      if (t_once_depth == 0 && g.once_running.load(std::memory_order_acquire) != 0) {
        RtMutexHold pass(&g.once_lock);
      }
      return;
    }
    RtMutexHold hold(&g.once_lock);
    if (word.load(std::memory_order_relaxed) != 0) return;
    struct Running {
      Running() {
        g.once_running.fetch_add(1, std::memory_order_relaxed);
        ++t_once_depth;
      }
      ~Running() {
        --t_once_depth;
        g.once_running.fetch_sub(1, std::memory_order_release);
      }
    } running;
    word.store(-1, std::memory_order_release);
    if (routine) routine();
  });
}

void cobthread_yield() {
  sync_api(kApiYield, [] { ow_yield(); });
}

void cob_thread_init() {
  if (g.initialised) return;
  rt_mutex_init(&g.list_lock);
  rt_mutex_init(&g.once_lock);
  g.initialised = true;
}

void cob_thread_tidy(ThreadContext*) {
  if (!g.initialised) return;
  rt_mutex_delete(&g.once_lock);
  rt_mutex_delete(&g.list_lock);
  g.initialised = false;
}
