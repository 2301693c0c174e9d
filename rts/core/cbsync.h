// What the synchronisation-object families (events, semaphores, mutexes, monitors) and the C
// thread routines share: the trace bracket of their routines, the kinds their handles are
// registered under, and a family's list of open handles.
//
// A family owns its open list: every open handle block is on it exactly once, from its open to its
// close, and registered as a live handle of the family's kind. The family lock (an RtMutex) guards
// the list, the check that counts a routine in as a user of a block, and the whole of a close; an
// object's own lock may be taken under it (the kill's wake walk, a close), never the reverse.
//
// Every block counts the routines at work on it (in the word after its magic): raised under the
// family lock together with the handle check, dropped when the routine ends or a kill unwinds it.
// A close refuses a block another routine is using, so nothing is freed under a thread that passed
// the check but is not yet a waiter of the object; and since the close runs under the lock, the
// block never leaves the list while a kill's wake walk could miss it.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "rts/core/cbthred.h"
#include "rts/core/owsync.h"
#include "rts/core/rtlive.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rttrace.h"

struct ThreadContext;

// Statuses of the COBOL synchronisation routines.
enum : int {
  kSyncOk = 0,
  kSyncNoMemory = 1000,
  kSyncBadHandle = 1001,
  kSyncClosed = 1002,
  kSyncNotAllowed = 1006,
  kSyncFailed = 1007,
  kSyncBadParameter = 1009,
  kSyncNotAvailable = 1010,
};

// Live-handle kinds, one per family so that a handle of one family is unknown to the others.
inline constexpr LiveKind kLiveEvent = LiveKind::kSyncObject;
inline constexpr LiveKind kLiveSemaphore = static_cast<LiveKind>(0x13);
inline constexpr LiveKind kLiveMutex = static_cast<LiveKind>(0x23);
inline constexpr LiveKind kLiveMonitor = static_cast<LiveKind>(0x33);
inline constexpr LiveKind kLiveCMutex = static_cast<LiveKind>(0x43);
inline constexpr LiveKind kLiveCThread = static_cast<LiveKind>(0x12);

inline constexpr uint32_t kTraceClassThreads = 1u << 14;  // class THREAD

inline void sync_api_mark(uint32_t id, uint32_t number) {
  if ((rt_trace_flags.load(std::memory_order_relaxed) & (kTraceClassApi | kTraceClassThreads)) &&
      rt_trace_level.load(std::memory_order_relaxed) <= 1) {
    rt_trace_api_number(id & ~kTraceApiArgs, 1, number);
  }
}

// Runs a routine's body between its entry and exit events. The entry is a kill point.
template <class Body>
auto sync_api(uint32_t number, Body body) {
  ow_kill_point();
  sync_api_mark(kTraceApiEntry, number);
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    sync_api_mark(kTraceApiExit, number);
  } else {
    auto rc = body();
    sync_api_mark(kTraceApiExit, number);
    return rc;
  }
}

// The start of every handle block: its links on the family's open list.
struct SyncLink {
  SyncLink* next;
  SyncLink* prev;
};

struct SyncFamily {
  RtMutex lock;
  SyncLink* head;  // newest first
  bool initialised;
  LiveKind kind;
  uint32_t open_magic;
  uint32_t closed_magic;
  size_t magic_offset;  // of the magic word in the family's block; the user count follows it
  int busy_status;      // a close's answer while another routine uses the block
};

inline uint32_t& sync_magic(const SyncFamily* f, SyncLink* block) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(block) + f->magic_offset);
}

inline std::atomic<uint32_t>& sync_users(const SyncFamily* f, SyncLink* block) {
  return *reinterpret_cast<std::atomic<uint32_t>*>(reinterpret_cast<char*>(block) + f->magic_offset +
                                                   sizeof(uint32_t));
}

int sync_check(const SyncFamily* f, void* handle);
void sync_relist(SyncFamily* f, SyncLink* block);

// Checks handle as an open block of the family and counts the caller in as its user: 0, or the
// check's status (nothing counted).
int sync_enter(SyncFamily* f, void* handle);

// A routine's use of a block, from its check to its end, also when a kill unwinds it out of a wait.
// Dropping it takes no lock: it is the routine's last touch of the block.
class SyncUse {
 public:
  SyncUse(const SyncFamily* f, SyncLink* block) : users_(&sync_users(f, block)) {}
  ~SyncUse() { users_->fetch_sub(1, std::memory_order_release); }
  SyncUse(const SyncUse&) = delete;
  SyncUse& operator=(const SyncUse&) = delete;

 private:
  std::atomic<uint32_t>* users_;
};

// Runs op on handle, checked as a block of the family, between the routine's trace events.
template <class Handle, class Op>
int sync_with(SyncFamily* f, uint32_t api, void* handle, Op op) {
  return sync_api(api, [&] {
    if (int s = sync_enter(f, handle)) return s;
    SyncUse use(f, static_cast<SyncLink*>(handle));
    return static_cast<int>(op(static_cast<Handle*>(handle)));
  });
}

// Takes a block off the open list; the caller holds the family lock and the block is listed.
void sync_unlink_locked(SyncFamily* f, SyncLink* block);

// A close routine: checks handle, runs pre (a test of the caller's own state, 0 to go on), then,
// under the family lock, closes the block through its close operation unless another routine uses
// it (the family's busy status) or another close came first. A block whose close fails stays listed.
template <class Handle, class Pre>
int sync_close_with(SyncFamily* f, uint32_t api, void* handle, Pre pre) {
  return sync_api(api, [&] {
    if (int s = sync_enter(f, handle)) return s;
    auto* h = static_cast<Handle*>(handle);
    {
      SyncUse use(f, &h->link);
      if (int s = pre(h)) return s;
    }
    RtMutexHold hold(&f->lock);
    if (int s = sync_check(f, handle)) return s;  // closed meanwhile: never read the block
    if (sync_users(f, &h->link).load(std::memory_order_acquire) != 0) return f->busy_status;
    sync_unlink_locked(f, &h->link);
    int s = h->ops->close(h);
    if (s != 0) sync_relist(f, &h->link);
    return s;
  });
}

// A close routine without a test of its own.
template <class Handle>
int sync_close_with(SyncFamily* f, uint32_t api, void* handle) {
  return sync_close_with<Handle>(f, api, handle, [](Handle*) { return 0; });
}

// A family's close operation as its tidy calls it.
template <class Handle>
int sync_close_block(SyncLink* block) {
  auto* h = reinterpret_cast<Handle*>(block);
  return h->ops->close(h);
}

// 0 when handle is an open block of the family, 1002 for a closed one, 1001 otherwise. No freed
// block is read.
int sync_check(const SyncFamily* f, void* handle);
// A zeroed block of size bytes, registered as a live handle of the family. Null when no memory.
SyncLink* sync_alloc(SyncFamily* f, size_t size, uint16_t tag);
// Gives a block back (closed from now on), unlisted; the closed mark is set under the family lock.
void sync_free(SyncFamily* f, SyncLink* block);
// Writes the open magic and puts the block at the front of the open list.
void sync_publish(SyncFamily* f, SyncLink* block);
// Puts a block at the front of the open list (also back, after a close that failed).
void sync_relist(SyncFamily* f, SyncLink* block);
// Runs wake on every open block under the family lock.
void sync_wake_all(SyncFamily* f, void (*wake)(SyncLink* block));
// Init: the lock and an empty list. Tidy: closes every listed block through close, then empties
// the list and deletes the lock.
void sync_family_init(SyncFamily* f);
void sync_family_tidy(SyncFamily* f, int (*close)(SyncLink* block));

// The caller's held-object list, through the COBOL thread module's hook: operation as that hook's
// (kCbHeld*), object the embedded node of the handle. 0 without the hook (the steps are skipped).
int sync_held(ThreadContext* ctx, int operation, CbHeldNode* object, CbHeldProc procedure);
// True when the COBOL thread module keeps held-object lists.
bool sync_held_kept();
// The caller's thread context.
ThreadContext* sync_caller();
