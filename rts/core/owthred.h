// The operating-system thread layer: thread records, the identity of every thread known to the run
// time.
//
// Each thread that enters the library, whether the library started it or not, has one
// ThreadRecord, kept in its facility slot of ow_thread_slot_key. Records are handles that programs
// keep: every handle is checked against the table of records this layer has made before it is
// read, and record memory is never given back to the system (a freed record waits on a retired
// queue before it is reused), so a stale handle reads "freed" and an unknown one is refused; no
// freed memory is ever read.
//
// The thread-record lock guards every state change of every record and the record table. It is
// taken after any other lock of the run time except the facility lock, and it is released while a
// joiner waits.
//
// Killing: Linux has no safe way to end another thread. A kill marks the record; the thread ends
// itself at its next outermost lock entry or run-time wait (a thread the library started unwinds to
// its start routine; any other thread parks there for good) and its record is freed then. A killed
// thread that never re-enters the run time runs until the process ends.
//
// What a thread holds when the run unit ends or a kill reaches it, and where it may stop. There
// are three kills: CBL_THREAD_KILL (threads the COBOL routines started), the run unit's close
// (ow_threads_close: threads from outside inside a call) and the thread reset after a fatal error
// (every other thread). Each object a thread can hold is given back thus:
//   - a run-time critical section, monitor hold, table hold, store reference or key lock taken for
//     one operation: by the scope that took it (RAII), as a kill unwinds the thread's frames to its
//     base (the thread routines' base, or the park base of a call from outside), or when the
//     operation ends; a kill is honoured only at a kill point where the thread holds no critical
//     section, and never inside a release path or a destructor (OwNoUnwind, see owsync.h), which
//     cannot unwind: there the kill waits for the next kill point outside;
//   - a program lock (CBL_THREAD_PROG_LOCK), a mutex or monitor of the COBOL synchronisation
//     routines: an entry on the thread's held-object list, whose procedures run on the thread as
//     it ends or parks;
//   - CBL_THREAD_LOCK and an open CBL_THREAD_LIST_START (the thread routines' lock and the process
//     key's lock): let go as the thread ends or parks;
// so a thread that parks gives back everything, as a thread that ends does (ow_thread_park_notify
// runs first). A thread killed while it waits meets its kill when it wakes, before it takes what
// it waited for; one woken inside a release path finishes it first. The reset's kill may park a
// thread where it stands with something held: the reset makes every lock anew and the process
// ends.
//
// The run unit's end waits for the threads the run time started until they end. A thread from
// outside stops thus (ow_threads_close): inside a call (from the first step of the entry that
// makes it, before the thread's context is read, to its last), at its next kill point outside
// every hold (unwinding to its park base) or as its call returns; the close waits while it gives
// back what it holds. Blocked where only the closing thread can wake it (a wait nobody else posts, a
// section the closer holds), it is sealed and not waited for: as it wakes it stops where it
// stands, touching nothing the tidy frees; one that also holds a lock besides, which the tidy
// may need, is left to go on as far as its next kill point. A thread blocked on a section that a
// running thread holds is waited for. In no call, the close waits until it holds no monitor or
// store reference, and while the tidy runs (for cobexit, until the process has ended) it stops
// at the first lock it takes, holding nothing, with or without a record. A thread ending the run
// unit itself (cobexit, cobtidy) is never stopped so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rts/core/owsync.h"
#include "rts/core/rtexport.h"

enum : uint32_t {
  kThreadRunning = 0x10BABE01,
  kThreadDetached = 0x10DEAC01,  // running; nobody will join it
  kThreadExited = 0xF0DEAD0F,    // ended, not yet joined or detached
  kThreadFreed = 0x10DEAD01,     // written when the record is given back
};

enum : int {
  kThreadOk = 0,
  kThreadNoMemory = 4096,
  kThreadInvalid = 4097,       // not a record of ours, or an unknown state
  kThreadGone = 4098,          // freed, or changed while waiting
  kThreadIsDetached = 4099,
  kThreadNoResources = 4100,
  kThreadBadArgument = 4101,
  kThreadCreateFailed = 4103,
  kThreadWaitKilled = 4104,    // the waiting thread was killed: the wait gave up
};

using ThreadStart = uint32_t (*)(void* argument);

struct ThreadRecord {
  std::atomic<uint32_t> state;
  uint32_t thread_id;
  uint64_t handle;                      // operating-system thread identity
  ThreadStart start;                    // null for a thread the library did not start
  void* argument;
  std::atomic<uint32_t> kill_requested;
  uint32_t exit_code;                   // kept from the thread's end until it is joined
  OwThreadMarks marks;                  // what the thread reset reads of the thread
  std::atomic<uint32_t> inside;         // 1 while a thread the library did not start is in a park base
  // 1 once the thread reset, on another thread, has freed this thread's context: the thread is
  // killed, its slots still point at what was freed, and it may not run on in the run time.
  std::atomic<uint32_t> context_freed;
};

// Facility key number whose slot holds each thread's record.
extern "C" ZK_API uint32_t ow_thread_slot_key;

// The thread-record lock; made by ow_start, deleted by ow_stop.
extern OsCritSec ow_thread_lock;
// The threads the library started that have not yet finished with the thread-record lock (a
// thread counts until the last step of its end, or for good when it parks). While any does, the
// lock must not be made anew: a detached thread may still be leaving it as the process exits.
int ow_threads_unfinished();

// Starts a thread running start(argument); its record goes to *out. Statuses as above; on failure
// *out is null (left as it was when no record could be made).
extern "C" ZK_API int ow_thread_create(ThreadRecord** out, ThreadStart start, void* argument,
                                      uint32_t stack_size);
// Ends the calling thread with value as its exit code, unwinding to its start routine. Returns,
// doing nothing, on a thread the library did not start.
extern "C" ZK_API void ow_thread_exit(uint32_t value);
// Waits for the thread to end and frees its record; the exit code goes to *code when asked. A kill
// of the waiting thread ends the wait with 4104 (nothing freed), for the caller to undo its own
// steps before it meets the kill; ow_thread_join_wake wakes such a waiter.
int ow_thread_join(ThreadRecord* record, uint32_t* code);
void ow_thread_join_wake();
// Detaches the thread whose record the word holds: nobody will join it.
int ow_thread_detach(ThreadRecord** word);
// Asks the thread to end (see above). 0, 4098 for a freed record, 4097 otherwise.
int ow_thread_kill(ThreadRecord* record);
// 0 when the word holds a live record (running, detached or exited).
int ow_thread_check(ThreadRecord** word);

// Makes a record for the calling thread, which the library did not start, stores it in the
// thread's slot and returns it. Null only when no memory.
extern "C" ZK_API ThreadRecord* ow_thread_self_record();
// The calling thread's record, made with ow_thread_self_record when it has none.
ThreadRecord* ow_thread_record_get();
// The same through the thread's cached marks: no facility look-up on the common path.
inline ThreadRecord* ow_thread_record_fast() {
  if (OwThreadMarks* m = ow_thread_marks) {
    return reinterpret_cast<ThreadRecord*>(reinterpret_cast<char*>(m) - offsetof(ThreadRecord, marks));
  }
  return ow_thread_record_get();
}
// The calling thread's record, or null; never makes one.
ThreadRecord* ow_thread_record_peek();
// End of a thread the library did not start: frees its record and clears its slot. Run-time error
// 164 for a thread the library started.
void ow_thread_record_release();
// Clears the start routine of the calling thread's record.
void ow_thread_mark_foreign();
// Asked first at a killed thread's kill point: true when the kill is the hook's to honour (it
// unwinds the thread, or leaves the kill for a later point), false for the path above. Set by the
// COBOL thread routines; null: none.
extern std::atomic<bool (*)()> ow_thread_kill_hook;
// Withdraws the calling thread's kill request (it is about to be honoured otherwise).
void ow_thread_kill_withdraw();
// Parks the calling thread for good, as a killed thread that cannot end is parked: it holds no
// lock and has nothing left to do in the run time.
[[noreturn]] void ow_thread_park();
// The bases that park a killed thread the library did not start: the outermost call of a thread
// from outside (its run-unit base) enters one for the call's length. Such a thread, killed inside
// the call, is unwound to the base and parks there, so that the locks its frames hold (the
// run time's and any module's) are given back before it stops; with no base it parks where the
// kill met it.
void ow_thread_park_base_enter();
void ow_thread_park_base_leave();
// Parks the calling thread at its park base; it counts as inside until it is parked.
[[noreturn]] void ow_thread_park_at_base();
// The run unit's end, before the tidy frees anything: from here on a thread the library did not
// start that enters a park base (other than the caller) stops there at once; each such thread
// already inside one is killed, and this returns once each has stopped (parked, having given back
// what it holds) or is blocked where nothing but the caller can wake it; such a thread is sealed:
// it stops where it stands as it wakes, touching nothing. Until ow_threads_closed_end (the tidy's
// end), a thread from outside that enters the run time anywhere stops at its first kill point,
// unless it is itself ending the run unit (ow_thread_ender_begin). ow_threads_open ends all that
// for a new run unit.
void ow_threads_close();
void ow_threads_closed_end();
void ow_threads_open();
// The kills outstanding, without the one the tidy adds to make every kill point ask (exact on
// the tidying thread).
uint32_t ow_kills_requested();
// Around a call that ends the run unit (cobexit, cobtidy): another thread's tidy does not stop
// the caller at its kill points.
void ow_thread_ender_begin();
void ow_thread_ender_end();
class OwEnder {
 public:
  OwEnder() { ow_thread_ender_begin(); }
  ~OwEnder() { ow_thread_ender_end(); }
  OwEnder(const OwEnder&) = delete;
  OwEnder& operator=(const OwEnder&) = delete;
};
// Waits until a killed thread has ended, parked, or holds no critical section of the run time
// (one from outside: and is in no call).
void ow_thread_wait_killed(ThreadRecord* record);

// Run when a thread the library did not start ends, before its record is freed: the thread
// context layer drops its references to the record there. Atomic: the run unit's tidy clears it
// while other threads may be ending.
extern std::atomic<void (*)()> ow_thread_end_notify;
// Called on a thread that is about to park for good, so that what counts the thread as busy can
// count it out; null: none.
extern std::atomic<void (*)()> ow_thread_park_notify;

// Called by ow_start once the facility runs: creates ow_thread_slot_key and the thread-record
// lock, and arranges for records to be released when threads end.
void ow_thread_layer_start();
void ow_thread_layer_stop();
