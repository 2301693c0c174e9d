// Run-time mutexes: critical sections entered in the list of all run-time mutexes, so that the
// thread reset can re-initialise every one after ending threads that may have held them.
//
// The list lock guards the list links only; it is a leaf lock.
#pragma once

#include "rts/core/owsync.h"
#include "rts/core/rtexport.h"

struct RtMutex {
  OsCritSec cs;
  RtMutex* next = nullptr;
  RtMutex** prev_link = nullptr;  // address of the link that points at this mutex; null when unlisted
};

extern "C" ZK_API void rt_mutex_init(RtMutex* m);
extern "C" ZK_API void rt_mutex_delete(RtMutex* m);
inline void rt_mutex_enter(RtMutex* m) { ow_cs_enter(&m->cs); }
inline void rt_mutex_leave(RtMutex* m) { ow_cs_leave(&m->cs); }
inline bool rt_mutex_held(const RtMutex* m) { return ow_cs_held(&m->cs); }

// Holds a run-time mutex for a scope. A module names its own lock by deriving from it.
class RtMutexHold {
 public:
  explicit RtMutexHold(RtMutex* m) : m_(m) { rt_mutex_enter(m); }
  ~RtMutexHold() { rt_mutex_leave(m_); }
  RtMutexHold(const RtMutexHold&) = delete;
  RtMutexHold& operator=(const RtMutexHold&) = delete;

 private:
  RtMutex* m_;
};

// Re-initialises every listed mutex; a holder's hold is discarded. Returns how many of them the
// calling thread held.
int rt_mutex_reset_all();
// Takes m out of, or puts it back into, the list without taking the list lock (the thread reset
// keeps one mutex held across the re-initialisation).
void rt_mutex_unlink(RtMutex* m);
void rt_mutex_relink(RtMutex* m);

// Init and tidy hooks: empty the list.
void rt_mutex_module_init();
void rt_mutex_module_tidy(struct ThreadContext*);
