/* Synchronisation objects for programs: events, semaphores, mutexes and monitors, each reached
   through a handle (an 8-byte address the run time checks before it reads it), and a small mutex
   for C callers. The COBOL routines answer 0 done, 1000 no memory, 1001 invalid handle (also a
   mutex taken after its owner ended holding it), 1002 handle already closed, 1006 not allowed
   (closing or releasing what the caller may not), 1007 other failure, 1009 invalid parameter,
   1010 not available. Monitors and mutexes a thread holds are released when it ends. */
#ifndef COBSYNC_H
#define COBSYNC_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of CBL_EVENT_OPEN_INTRA. */
enum {
  CBL_EVENT_POSTED = 0x1,     /* the event starts posted */
  CBL_EVENT_AUTO_CLEAR = 0x2  /* a post releases one waiter and clears (else it stays posted) */
};

/* Opens an event; its handle goes to *handle (null on failure). */
COBKRNM_API int CBL_EVENT_OPEN_INTRA(void** handle, uint32_t flags);
/* Closes an event. */
COBKRNM_API int CBL_EVENT_CLOSE(void* handle);
/* Posts an event. */
COBKRNM_API int CBL_EVENT_POST(void* handle);
/* Clears an event. */
COBKRNM_API int CBL_EVENT_CLEAR(void* handle);
/* Waits until the event is posted; flags 1 only tests it (1007 when not posted). */
COBKRNM_API int CBL_EVENT_WAIT(void* handle, uint32_t flags);

/* Opens a semaphore of count units; flags 1 makes count also its maximum. */
COBKRNM_API int CBL_SEMAPHORE_OPEN_INTRA(void** handle, int32_t count, uint32_t flags);
/* Closes a semaphore. */
COBKRNM_API int CBL_SEMAPHORE_CLOSE(void* handle);
/* Takes one unit, waiting for it; flags 1 only tries (1010 when none). */
COBKRNM_API int CBL_SEMAPHORE_ACQUIRE(void* handle, uint32_t flags);
/* Gives one unit back (1010 past the maximum). */
COBKRNM_API int CBL_SEMAPHORE_RELEASE(void* handle);

/* Opens a mutex; flags 1 acquires it at once. */
COBKRNM_API int CBL_MUTEX_OPEN_INTRA(void** handle, uint32_t flags);
/* Closes a mutex nobody holds. */
COBKRNM_API int CBL_MUTEX_CLOSE(void* handle);
/* Acquires a mutex, again if the caller holds it; flags 1 only tries (1010 when taken). */
COBKRNM_API int CBL_MUTEX_ACQUIRE(void* handle, uint32_t flags);
/* Releases one acquisition of a mutex the caller holds. */
COBKRNM_API int CBL_MUTEX_RELEASE(void* handle);

/* Opens a monitor; flags 1 prefers readers (else writers). */
COBKRNM_API int CBL_MONITOR_OPEN_INTRA(void** handle, uint32_t flags);
/* Closes a monitor the caller does not hold. */
COBKRNM_API int CBL_MONITOR_CLOSE(void* handle);
/* Holds the monitor for reading, and lets it go. */
COBKRNM_API int CBL_MONITOR_READ(void* handle);
COBKRNM_API int CBL_MONITOR_UNREAD(void* handle);
/* Holds the monitor for writing, and lets it go. */
COBKRNM_API int CBL_MONITOR_WRITE(void* handle);
COBKRNM_API int CBL_MONITOR_UNWRITE(void* handle);
/* Holds the monitor for browsing (reading, excluding other browsers), and lets it go. */
COBKRNM_API int CBL_MONITOR_BROWSE(void* handle);
COBKRNM_API int CBL_MONITOR_UNBROWSE(void* handle);
/* Turns the caller's write hold into a browse hold. */
COBKRNM_API int CBL_MONITOR_WRITE_TO_BROWSE(void* handle);
/* Turns the caller's browse hold into a read hold. */
COBKRNM_API int CBL_MONITOR_BROWSE_TO_READ(void* handle);
/* Turns the caller's browse hold into a write hold. */
COBKRNM_API int CBL_MONITOR_BROWSE_TO_WRITE(void* handle);
/* Lets go of whichever hold the caller has. */
COBKRNM_API int CBL_MONITOR_RELEASE(void* handle);

/* Types of cobsync_mutex_init and modes of cobsync_mutex_lock. */
enum {
  COBSYNC_MUTEX_TYPE_CS = 0,        /* a critical section */
  COBSYNC_MUTEX_TYPE_CS_ALT = 1,    /* the same */
  COBSYNC_MUTEX_TYPE_SYSTEM = 2,    /* a mutex that can be tried */
  COBSYNC_LOCK_WAIT = 0,
  COBSYNC_LOCK_TRY = 2              /* only for type 2: 9 when taken */
};

/* The C mutex: each answers 0 done, 2 invalid argument, 4 no memory, 9 failure (also a try that
   found the mutex taken, and an unlock by a thread that does not hold it). */
COBKRNM_API int cobsync_mutex_init(void** handle, int type);
COBKRNM_API int cobsync_mutex_lock(void** handle, int mode);
COBKRNM_API int cobsync_mutex_unlock(void** handle);
COBKRNM_API int cobsync_mutex_deinit(void** handle);

/* Sets the event whose handle *handle holds: 0 set, 1 null or invalid handle, 3 other failure. */
struct OsEvent;
COBKRNM_API int ow_event_set(struct OsEvent** handle);

#ifdef __cplusplus
}
#endif

#endif
