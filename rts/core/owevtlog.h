// The event log of the run time: when the tunable os_error_log is set, the text of a run-time error
// that ends the run unit is written to the event log as an error record, unless the process shows
// its errors to a person (its standard error stream is a terminal), and every system error number
// that ow_oserr_map does not know is written as a warning record. Records go through
// platform/eventlog under the identity "Veltranique Corvane 5.0 RTS"; each starts with the
// executable's full path and a CR LF, and its line ends are CR LF.
//
// Owns the installed flag. Init and tidy run on one thread under the init lock; the error
// procedure and the hook run on any thread and read no state of this module. Takes no lock of its
// own.
#pragma once

#include <cstdint>

#include "coberror.h"
#include "platform/eventlog.h"

struct ThreadContext;

// The identity the run time's records carry.
inline constexpr char kRtsEventIdentity[] = "Veltranique Corvane 5.0 RTS";

// The calls the module makes on the system and the error list; tests replace entries and restore
// the table from owevtlog_sys_default.
struct EvtlogSys {
  int (*isatty)(int fd);                                               // a terminal?
  void* (*post_error_proc)(int priority, cbl_error_proc_t procedure);  // cobposterrorproc
};
extern EvtlogSys owevtlog_sys;
extern const EvtlogSys owevtlog_sys_default;

// The error procedure posted at priority 126: writes the error text through ow_evtlog_error_event
// and answers -1, so the procedures after it still run.
int ow_evtlog_error_proc(const char* text, uint32_t user_data);
// Writes text as an error record unless the standard error stream is a terminal. Answers 1 when
// it tried to write, 0 when it wrote nothing because a person sees the stream.
int ow_evtlog_error_event(const char* text);
// Writes one record of kind: the executable's full path, CR LF, then text with every lone LF
// and every lone CR made CR LF. Answers 0 when written, -1 when not (no memory, the log refused
// it). Allocates the record from the C heap, not the run-time heap, because it runs while a fatal
// error is reported. Leaves errno as it found it.
int ow_evtlog_write(const char* text, EventLogKind kind);
// The hook installed in ow_oserr_hook: unless the server-support module declines the event, writes
// "\r\nGetLastError() returned <error>\n" as a warning record.
void ow_evtlog_oserr_hook(int error);

// Init hook: with os_error_log set, posts the error procedure (a failure is internal error 200)
// and installs the hook. Tidy hook: removes both when they were installed.
void ow_evtlog_init();
void ow_evtlog_tidy(ThreadContext* ctx);
