/* COBOL threads: starting a program or a procedure on a new thread, waiting for, detaching,
   killing, suspending, resuming and listing threads, identifier data, sleeping and the thread
   routines' locks. A thread handle is an 8-byte address the run time checks before it reads it.
   Each answers a status: 0 done, 1000 no memory, 1001 invalid handle, 1002 the thread's record is
   freed or the thread has ended, 1003 detached or already waited for, 1004 no resources, 1005
   invalid creation argument, 1006 not allowed here, 1007 other failure, 1009 invalid parameters,
   1011 the program was not found. */
#ifndef COBTHREAD_H
#define COBTHREAD_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of CBL_THREAD_CREATE. */
enum {
  CBL_THREAD_JOINABLE = 0x1,   /* clear: the thread is created detached */
  CBL_THREAD_NO_HELD_REPORT = 0x4, /* no report of objects still held when the thread ends */
  CBL_THREAD_SUSPENDED = 0x8   /* the thread starts suspended */
};

/* Runs the program name (a COBOL name field) with parameter on a new thread: size 0 passes the
   address as it is, else a private copy of size bytes; the handle goes to *handle (null on
   failure). priority is not used; stack_size 0 is the default. */
COBKRNM_API int CBL_THREAD_CREATE(const char* name, void* parameter, uint32_t size, uint32_t flags,
                                  int32_t priority, uint32_t stack_size, void** handle);
/* The same with a procedure taking the parameter's address in place of a program name. */
COBKRNM_API int CBL_THREAD_CREATE_P(void* procedure, void* parameter, uint32_t size,
                                    uint32_t flags, int32_t priority, uint32_t stack_size,
                                    void** handle);
/* Nobody will wait for the thread; its record goes when it ends. */
COBKRNM_API int CBL_THREAD_DETACH(void* handle);
/* Ends the calling thread, started by CBL_THREAD_CREATE, with value as its result. */
COBKRNM_API int CBL_THREAD_EXIT(int32_t value);
/* Gives the calling thread size bytes of identifier data copied from source (zeros when null). */
COBKRNM_API int CBL_THREAD_IDDATA_ALLOC(const void* source, uint32_t size);
/* The identifier data of the thread (the caller's when handle is null) to *pointer. */
COBKRNM_API int CBL_THREAD_IDDATA_GET(void** pointer, void* handle);
/* Asks the thread to end: it ends at its next run-time entry or wait. */
COBKRNM_API int CBL_THREAD_KILL(void* handle);
/* Ends a listing of the threads. */
COBKRNM_API int CBL_THREAD_LIST_END(void);
/* Describes the thread after *handle (null at the end): its handle, 4 state bytes (byte 4: 0x1
   detached or waited for, 0x2 suspended, 0x4 not created by CBL_THREAD_CREATE) and its
   identifier data. */
COBKRNM_API int CBL_THREAD_LIST_NEXT(void** handle, uint8_t* state, void** iddata);
/* Starts a listing (no thread starts or ends until its end) and describes the newest thread. */
COBKRNM_API int CBL_THREAD_LIST_START(void** handle, uint8_t* state, void** iddata);
/* Takes and releases the thread routines' lock. */
COBKRNM_API int CBL_THREAD_LOCK(void);
COBKRNM_API int CBL_THREAD_UNLOCK(void);
/* Takes and releases the calling program's lock. */
COBKRNM_API int CBL_THREAD_PROG_LOCK(void);
COBKRNM_API int CBL_THREAD_PROG_UNLOCK(void);
/* Counts one resume of the thread; answers the new suspend count (negative: kept for a later
   suspend). */
COBKRNM_API int CBL_THREAD_RESUME(void* handle);
/* Suspends the calling thread (handle null or its own) until resumed. */
COBKRNM_API int CBL_THREAD_SUSPEND(void* handle);
/* The calling thread's handle to *handle. */
COBKRNM_API int CBL_THREAD_SELF(void** handle);
/* Sleeps ms milliseconds. */
COBKRNM_API int CBL_THREAD_SLEEP(uint32_t ms);
/* Waits for the thread to end; its result goes to *value. */
COBKRNM_API int CBL_THREAD_WAIT(void* handle, int32_t* value);
/* Gives up the rest of the time slice. */
COBKRNM_API int CBL_THREAD_YIELD(void);

/* Threads for C callers. A handle is a word holding the address of the thread's handle node; the
   routines take the word's address. Each answers 0 done, 1 invalid argument or handle, 3 no memory
   or 9 other failure, unless it says otherwise. */

/* Flags of cobthread_create. */
enum {
  COBTHREAD_DETACHED = 0x1  /* nobody joins the thread; its node goes when its routine returns */
};

/* Runs start(argument) on a new thread; its handle goes to *handle (null when no memory). */
COBKRNM_API int cobthread_create(void** handle, int32_t (*start)(void* argument), void* argument,
                                 uint32_t stack_size, uint32_t flags);
/* Ends the calling thread with value as its result; a thread the library did not start ends the
   run unit. */
COBKRNM_API void cobthread_exit(int32_t value);
/* Waits for the thread to end, stores its result in *value (when not null) and clears *handle. */
COBKRNM_API int cobthread_join(void** handle, int32_t* value);
/* The calling thread's handle to *handle. */
COBKRNM_API int cobthread_self(void** handle);
/* 1 when *handle names the calling thread, else 0. */
COBKRNM_API int cobthread_isself(void** handle);
/* 1 when both handles name the same thread, else 0. */
COBKRNM_API int cobthread_equal(void** first, void** second);
/* Copies *source to *target: 0, or 1 when either address is null. */
COBKRNM_API int cobthread_copy(void** target, void** source);
/* Runs routine once for the control word (initially 0; -1 once run). */
COBKRNM_API void cobthread_once(int32_t* control, void (*routine)(void));
/* Gives up the rest of the time slice. */
COBKRNM_API void cobthread_yield(void);

#ifdef __cplusplus
}
#endif

#endif
