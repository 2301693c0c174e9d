// Run-time errors: the entries that raise a numbered error, the report that builds its text and
// calls the error procedures, the error lock, the reset of run-time state when control leaves
// programs abnormally, and the COBOL-callable error routines.
//
// A run-time error is fatal: it is reported once and the run unit ends with exit code 32. Owns the
// error state word, the error stream and its pending CGI header, the list of error procedures and
// the process-wide error text buffer; the buffer and the header are used only under the error
// lock, which is recursive and, once taken for a report, is held until the process ends. The error
// lock is taken before the process key's lock and the heap lock (through the thread reset).
#pragma once

#include <cstdint>

#include "coberror.h"
#include "cobgen.h"
#include "rts/core/rtexport.h"

struct PriorityList;
struct ThreadContext;
struct ThreadRecord;

// Error kinds of a report.
enum : int {
  kErrLoad = 1,
  kErrRuntime = 2,
  kErrExecution = 3,
  kErrIo = 4,        // the number is a two-byte file status, first byte in bits 8-15
  kErrObjectCode = 5,
};

// An error procedure: called with the error text and its user data; 0 stops the walk.
using ErrorProc = cbl_error_proc_t;

// The raising entries of the public headers (coberror.h, cobgen.h and zK_pp_error of cobcall.h)
// are defined here too.
extern "C" [[noreturn]] ZK_API void zKt_execerr(int n);
extern "C" [[noreturn]] ZK_API void zKt_rt_error_exec_extra(int n, const char* file_name,
                                                           const char* format, ...);
extern "C" [[noreturn]] ZK_API void rt_internal_error(int n, int kind, const char* version,
                                                      const char* source_file, unsigned line);
extern "C" [[noreturn]] ZK_API void rt_error_runtime(int n, const char* text);
extern "C" [[noreturn]] ZK_API void zKt_ld_error_name(int n, const char* name);
// The load error a program search left in its status block: its error number and name, with the
// status's second name as detail.
struct LoadStatus;
extern "C" [[noreturn]] ZK_API void rt_load_error_raise(const LoadStatus* status);
extern "C" [[noreturn]] ZK_API void rt_io_error_raise(uint16_t status, const char* file_name);
[[noreturn]] void rt_error_in_name(int n, const char* name);
[[noreturn]] void rt_error_in_routine(int n, unsigned number);
[[noreturn]] void rt_error_unsupported(const char* name);

// The central report: text is normally a file name, extra an extra text or null.
// Returns only when a server module's error callback answers 0 in its last phase.
void rt_error_report(int n, int kind, const char* text, const char* extra, int segment,
                     uint32_t pc);

// The report of a fault (error 114, 115 or 162; signal the signal shown with it, 0 for none) on a
// thread that may hold the heap or another lock the ordinary report takes: the same text as
// rt_error_report writes, built in fixed buffers from the texts rt_error_fault_prepare took at
// start-up, written with write(2); the process then ends with exit code 32 without the error
// procedures or the run unit's end. Async-signal-safe; takes no lock and never allocates.
[[noreturn]] void rt_error_fault_report(ThreadContext* ctx, int n, int signal);
// Takes the message texts and error descriptions the fault report needs (start-up, after the
// message reader and the error-text hook are in place).
void rt_error_fault_prepare();
bool rt_error_fault_ready();

// CBL_ERROR_PROC and cobposterrorproc (coberror.h) post on the list of error procedures.
void rt_error_proc_remove(ErrorProc procedure);
// Removes the error procedures of the programs a cancel record names.
extern "C" ZK_API void rt_error_procs_cancel(ThreadContext* ctx, void* cancel_record);
// The error-procedure list itself, for the owner re-check of the procedure lists.
extern PriorityList rt_error_proc_list;

// Another module's observer of errors raised in active programs, or null.
using ErrorObserver = void (*)(ThreadContext* ctx, void* activation, int n, int io, const char* text,
                               const char* extra);
extern "C" ZK_API ErrorObserver rt_error_observer;

// Resets run-time state after control left programs abnormally: ends the other threads and
// re-initialises every run-time lock.
extern "C" ZK_API void rt_error_reset(ThreadContext* ctx, int check_critical);
extern "C" ZK_API void rt_error_lock();
extern "C" ZK_API void rt_error_unlock();
extern "C" ZK_API ThreadRecord* rt_error_lock_owner;
// The calling thread's holds of the error lock, and their give-back down to depth: a report left
// by an unwind (to a tidy walk's resume point, a server run's base) leaves its holds behind.
uint32_t rt_error_holds_here();
void rt_error_give_back_to(uint32_t depth);

// _zKbldrtsmsg (coberror.h) reads the inserts of message n as its built-in text says.
extern "C" ZK_API int rt_error_handled_default(void* subsystem_block, int n);

// The description of an error number: fills buffer (at least 256 bytes), 1 when found.
using ErrorTextHook = int (*)(int n, char* buffer);
extern "C" ZK_API ErrorTextHook zKt_Pop_error_message;

// -1 before initialisation and after tidy is told apart by 0 and -1; 1 while the run time is up.
int rt_error_state_get();

// Init and tidy hooks.
void rt_error_stream_init();
void rt_error_lock_init();
void rt_error_init();
void rt_error_event_hook_init();
void rt_error_tidy(ThreadContext* ctx);
void rt_error_text_init();

// Consistency check of a module that has RT_MODULE_VERSION: error 200 naming module and line.
#define RT_CHECK(cond) \
  ((cond) ? (void)0 : rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__))
