// Operating-system synchronisation primitives: critical sections, condition waits and events.
//
// This is the only place of the core that knows how locks are made (pthreads); everything above it
// sees these structures and procedures. A critical section is recursive for its owner, as the run
// time's code re-enters its own locks. Each knows its owner so that asserts can ask "held by me".
#pragma once

#include <atomic>
#include <cstdint>

struct OsCritSec {
  alignas(8) unsigned char impl[40];  // a recursive pthread mutex
  std::atomic<uint64_t> owner;        // pthread id of the holder, 0 when free
  uint32_t depth;                     // nesting depth of the holder
};

// Initialises a critical section. Also used to re-initialise one whose holder vanished: the old
// state is discarded without being destroyed.
void ow_cs_init(OsCritSec* cs);
void ow_cs_delete(OsCritSec* cs);
void ow_cs_enter(OsCritSec* cs);
void ow_cs_leave(OsCritSec* cs);
// True when the calling thread holds the critical section.
bool ow_cs_held(const OsCritSec* cs);

struct OsCond {
  alignas(8) unsigned char impl[48];  // a pthread condition variable
};

void ow_cond_init(OsCond* c);
void ow_cond_delete(OsCond* c);
// Waits on c, releasing cs (held exactly once by the caller) while waiting; cs is held again on
// return. Spurious wake-ups happen: callers test their predicate in a loop.
void ow_cond_wait(OsCond* c, OsCritSec* cs);
void ow_cond_broadcast(OsCond* c);
void ow_cond_signal(OsCond* c);

// An unnamed event. Auto-reset: a wait consumes the signal.
struct OsEvent;
inline OsEvent* const kOsBadEvent = reinterpret_cast<OsEvent*>(~uintptr_t{0});

// Returns the new event, or null when no memory.
OsEvent* ow_event_create(bool initially_set);
// Returns 0, or -1 for a null or invalid handle.
int ow_event_close(OsEvent* ev);
void ow_event_set(OsEvent* ev);
void ow_event_wait(OsEvent* ev);

// The calling thread's operating-system identity, never 0.
uint64_t ow_thread_self_id();
// Gives up the processor (the zero-length sleep of a polling loop).
void ow_yield();
