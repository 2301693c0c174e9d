// Operating-system synchronisation primitives: critical sections, condition waits and events.
//
// This is the only place of the core that knows how locks are made (pthreads); everything above it
// sees these structures and procedures. A critical section is recursive for its owner, as the run
// time's code re-enters its own locks. Each knows its owner so that asserts can ask "held by me".
#pragma once

#include <atomic>
#include <cstdint>

#include <cobsync.h>  // ow_event_set

// What the thread reset needs to see of another thread, kept in that thread's record: how many
// critical sections it holds or is acquiring, and whether it is parked. A thread killed by the
// reset honours the kill at its next outermost critical-section entry, so once it holds none it
// can no longer be inside a lock that the reset re-initialises.
struct OsCritSec;
struct OwThreadMarks {
  std::atomic<int32_t> cs_holds{0};
  std::atomic<uint32_t> parked{0};  // kParked*: why the thread is blocked where the reset may not wait
  // What the run unit's close reads to tell a thread blocked for good from one about to wake: the
  // section it is acquiring, the word of the condition it waits on with the value it saw, and
  // whether a wait list has resumed it.
  std::atomic<const OsCritSec*> acquiring{nullptr};
  std::atomic<const std::atomic<uint32_t>*> wait_word{nullptr};
  std::atomic<uint32_t> wait_seen{0};
  std::atomic<uint32_t> resumed{0};
  std::atomic<int32_t> lock_holds{0};  // monitors and store references held (see ow_lock_holds_add)
  std::atomic<int32_t> lock_taking{0}; // 1 while the last of those is still being taken (waited for)
  std::atomic<int32_t> ender{0};       // inside cobexit or cobtidy: never sealed
};

enum : uint32_t {
  kParkedNo = 0,
  kParkedKilled = 1,    // killed and blocked for good
  kParkedWaiting = 2,   // suspended in a run-time wait
  kParkedAcquiring = 3, // blocked acquiring a critical section
  // Added to kParkedWaiting or kParkedAcquiring by the run unit's close: the thread was blocked
  // for good when the close ended, and stops where it stands as it wakes.
  kParkedSealed = 4,
};

// The calling thread's marks, or null for a thread the run time has no record of. Every monitor
// operation reads it: the initial-exec model makes that a load instead of a call into the
// dynamic loader (the library's thread-local block is static already, for its other
// initial-exec data).
extern constinit thread_local OwThreadMarks* ow_thread_marks [[gnu::tls_model("initial-exec")]];
// Non-zero while some thread has a kill request outstanding.
extern std::atomic<uint32_t> ow_kills_pending;
// Ends or parks the calling thread when it has been killed; returns otherwise. woken: the thread
// was blocked (acquiring a lock or in a run-time wait) and has just woken. Defined by the thread
// layer.
void ow_thread_honour_kill(bool woken = false);
// Stops the calling thread where it stands, touching nothing of the run time: it was blocked when
// the run unit's close sealed it and has just woken. Defined by the thread layer.
[[noreturn]] void ow_thread_stop_sealed();
// Sets up the barriers between the lock path and a reset reading other threads' hold counts.
void ow_fences_start();
// A full barrier on every thread of the process: the reset runs it after setting kills and before
// reading hold counts.
void ow_heavy_fence();

// Set once by ow_fences_start: the reset's barrier is the kernel's, so the lock path needs only a
// compiler barrier.
extern std::atomic<bool> ow_membarrier_ready;

// The lock path's half of the barrier pair with the reset (see ow_heavy_fence).
inline void ow_light_fence() {
  if (ow_membarrier_ready.load(std::memory_order_relaxed)) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// Around a lock operation that takes no critical section (a monitor's fast path): the thread counts
// as holding a section meanwhile, so the reset waits for it, without a locked instruction. Returns
// false when a kill is pending at the thread's outermost hold: the caller takes its slow path, whose
// section entry honours the kill. Every true answer is paired with ow_fast_hold_end.
inline bool ow_fast_hold_begin(OwThreadMarks* marks) {
  if (!marks) return true;
  int32_t before = marks->cs_holds.load(std::memory_order_relaxed);
  marks->cs_holds.store(before + 1, std::memory_order_relaxed);
  if (before == 0) {
    ow_light_fence();
    if (ow_kills_pending.load(std::memory_order_relaxed) != 0) {
      marks->cs_holds.store(before, std::memory_order_relaxed);
      return false;
    }
  }
  return true;
}

inline void ow_fast_hold_end(OwThreadMarks* marks) {
  if (marks) {
    marks->cs_holds.store(marks->cs_holds.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  }
}

// A kill point outside any lock: a killed thread that holds no critical section ends or parks here.
inline void ow_kill_point() {
  if (ow_kills_pending.load(std::memory_order_relaxed) != 0) {
    OwThreadMarks* m = ow_thread_marks;
    if (m && m->cs_holds.load(std::memory_order_relaxed) == 0) ow_thread_honour_kill();
  }
}

// Kills of the COBOL thread routines are held off while the calling thread is inside one of the
// run time's own multi-step operations (a monitor operation, a thread's start or end steps, a
// creation, a synchronisation routine between taking an object and recording the hold): a kill
// point met there leaves the kill for the next kill point outside, so that nothing the operation
// holds or counts is left behind. Kills of the thread reset are not held off.
bool ow_kill_deferred();
void ow_kill_defer_begin();
void ow_kill_defer_end();

// A region that a kill may not unwind: a release path (a monitor's release, a store reference
// given back, the procedures that let go of a thread's held objects) and everything a destructor
// runs. A kill met there is never thrown: the kill of the COBOL thread routines and the run unit's
// close wait for the next kill point outside; the thread reset's parks the thread where it stands
// (the reset re-initialises every lock). Unwinding already under way counts as such a region.
//
// A thread that holds a monitor (op_monitor_*: the run time's module locks, program locks) is in
// such a region too, not shown: holds are taken outside guards (a walk of the programs, a section
// over the entry table), so a kill waits until the thread holds none.
void ow_lock_holds_add(int32_t n);
int32_t ow_lock_holds();
// Counts a hold about to be taken (ow_lock_holds_add(-1) gives it back). A thread from outside
// that takes its first hold while another thread's tidy runs stops here, holding nothing.
void ow_lock_hold_begin();
// Around the take of a hold counted by ow_lock_hold_begin: while the thread waits to take it, the
// run unit's close counts it as holding nothing else.
void ow_lock_taking(bool taking);
// Stops the calling thread, a thread from outside that is not killed, when another thread's tidy
// runs (see ow_threads_close); returns otherwise. Defined by the thread layer.
void ow_thread_gate();
// The calling thread's marks, giving it a record when it has none (null when it cannot have one:
// the thread layer is not running, or the thread is ending). Defined by the thread layer.
OwThreadMarks* ow_thread_adopt();
void ow_no_unwind_begin();
void ow_no_unwind_end();
bool ow_unwind_barred();
class OwNoUnwind {
 public:
  OwNoUnwind() { ow_no_unwind_begin(); }
  ~OwNoUnwind() { ow_no_unwind_end(); }
  OwNoUnwind(const OwNoUnwind&) = delete;
  OwNoUnwind& operator=(const OwNoUnwind&) = delete;
};
class OwKillDefer {
 public:
  OwKillDefer() { ow_kill_defer_begin(); }
  ~OwKillDefer() { ow_kill_defer_end(); }
  OwKillDefer(const OwKillDefer&) = delete;
  OwKillDefer& operator=(const OwKillDefer&) = delete;
};

// Drops a count the caller raised (a routine's use of a block, a waiter) at the end of its scope,
// also when a kill unwinds the caller out of a wait. The drop is the caller's last touch.
class OwCountHold {
 public:
  explicit OwCountHold(std::atomic<uint32_t>* count) : count_(count) {}
  ~OwCountHold() { count_->fetch_sub(1, std::memory_order_seq_cst); }
  OwCountHold(const OwCountHold&) = delete;
  OwCountHold& operator=(const OwCountHold&) = delete;

 private:
  std::atomic<uint32_t>* count_;
};

// Around a wait of the thread's own making: the thread counts as parked while it waits, and on
// waking honours a kill it was sent meanwhile.
void ow_wait_begin();
void ow_wait_end();

// Every structure here is constant-initialised, so that objects of static storage are ready before
// any constructor of the library runs and are never re-initialised after it.
struct OsCritSec {
  alignas(8) unsigned char impl[40] = {};  // a plain pthread mutex; all zeros is a valid one
  uint32_t depth = 0;                      // nesting depth of the holder
  std::atomic<uint64_t> owner{0};          // thread id of the holder, 0 when free
};

// Initialises a critical section. Also used to re-initialise one whose holder vanished: the old
// state is discarded without being destroyed.
void ow_cs_init(OsCritSec* cs);
void ow_cs_delete(OsCritSec* cs);
// Re-initialises cs for the thread reset. A hold of the calling thread is first given back to the
// lock underneath (its hold count is left for the caller to correct), so that the lock is never
// made anew while the caller still has it locked.
void ow_cs_reinit(OsCritSec* cs);
// Enters cs. At a thread's outermost entry this is a kill point: a killed thread ends or parks
// here, before it takes the lock.
void ow_cs_enter(OsCritSec* cs);
void ow_cs_leave(OsCritSec* cs);
// Enters cs when that needs no wait (free, or held by the caller): true when entered. A kill point
// as ow_cs_enter is.
bool ow_cs_try_enter(OsCritSec* cs);
// True when the calling thread holds the critical section.
bool ow_cs_held(const OsCritSec* cs);

struct OsCond {
  std::atomic<uint32_t> sequence{0};  // a futex word: bumped by every signal and broadcast
};

void ow_cond_init(OsCond* c);
void ow_cond_delete(OsCond* c);
// Waits on c, releasing cs (held exactly once by the caller) while waiting; cs is held again on
// return. Spurious wake-ups happen: callers test their predicate in a loop. The thread counts as
// parked while it waits.
void ow_cond_wait(OsCond* c, OsCritSec* cs);
void ow_cond_broadcast(OsCond* c);
void ow_cond_signal(OsCond* c);
// ow_cond_wait for at most ms milliseconds.
void ow_cond_timed_wait(OsCond* c, OsCritSec* cs, uint32_t ms);

// A counting semaphore: a post before the wait is not lost.
struct OsSem {
  alignas(8) unsigned char impl[32];
};

void ow_sem_init(OsSem* s);
void ow_sem_destroy(OsSem* s);
void ow_sem_post(OsSem* s);
// Waits for a post; the thread counts as parked while it waits.
void ow_sem_wait(OsSem* s);

// Waits of the objects below are the thread's own: it counts as parked while it waits, and a
// kill ends the wait (the kill's wake procedure broadcasts every object a waiter may sleep on, and
// the waiter meets the kill as it wakes). A waiter re-tests its object on every wake.

// An unnamed event. Auto-reset by default: a wait consumes the signal, and a set releases one
// waiter. A manual-reset event stays set, releasing every waiter, until it is cleared.
struct OsEvent;
inline OsEvent* const kOsBadEvent = reinterpret_cast<OsEvent*>(~uintptr_t{0});

// Returns the new event, or null when no memory.
OsEvent* ow_event_create(bool initially_set, bool manual_reset = false);
// Returns 0, or -1 for a null or invalid handle, or 1 while a thread waits on the event (it is
// kept then).
int ow_event_close(OsEvent* ev);
// ow_event_set(OsEvent** handle), exported, sets it: 0 set, 1 null or bad handle.
// 0 cleared, 1 null or bad handle.
int ow_event_clear(OsEvent* ev);
// Waits until the event is set.
void ow_event_wait(OsEvent* ev);
// True when the event is set (consuming it when auto-reset); never waits.
bool ow_event_test(OsEvent* ev);
// Wakes every waiter so that it re-tests the event (and meets a kill).
void ow_event_wake(OsEvent* ev);

// A counting semaphore with a maximum count, for programs' semaphores.
struct OsSemaphore;

// Null when no memory.
OsSemaphore* ow_semaphore_create(int32_t count, int32_t maximum);
// 0, or 1 while a thread waits on it (it is kept then).
int ow_semaphore_close(OsSemaphore* s);
// Takes one count, waiting for one unless try_only: true when taken.
bool ow_semaphore_acquire(OsSemaphore* s, bool try_only);
// Adds one count: false when it would pass the maximum.
bool ow_semaphore_release(OsSemaphore* s);
void ow_semaphore_wake(OsSemaphore* s);

// A mutex owned by a thread record: its owner may take it again, one release per acquire. A mutex
// whose owner ended without releasing it (ended by the thread reset, or a thread the library did
// not start that ended untidied) is abandoned: the next acquire takes it and says so.
struct OsMutex;

enum : int {
  kOsMutexTaken = 0,
  kOsMutexAbandoned = 1,  // taken, after its owner ended holding it
  kOsMutexBusy = 2,       // a try found another owner
};

// Null when no memory.
OsMutex* ow_mutex_create();
// 0, or 1 while it is owned or waited on (it is kept then).
int ow_mutex_close(OsMutex* m);
// kOsMutex*: waits unless try_only.
int ow_mutex_acquire(OsMutex* m, bool try_only);
// False when the caller does not own it.
bool ow_mutex_release(OsMutex* m);
// True when the calling thread owns it.
bool ow_mutex_owned(OsMutex* m);
void ow_mutex_wake(OsMutex* m);

// The calling thread's operating-system identity, never 0.
uint64_t ow_thread_self_id();
// Gives up the processor (the zero-length sleep of a polling loop).
void ow_yield();
