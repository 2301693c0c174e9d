// The debugger's start trigger: the installed start procedure, run one at a time while no debugger
// is attached and no earlier attempt has settled, and what its answer starts; CBL_DEBUGBREAK and
// CBL_DEBUG_START (cobdebug.h); the signal-11 procedure and the error procedure that run the
// trigger when a fault or an error meets a process without a debugger.
//
// Owns the start-procedure cell, which holds from load the procedure that sends notification 520,
// so a launcher installed earlier in start-up (db_start_proc_set) stands; the settled flag, under
// the trigger's own critical section (made by the init hook 77, deleted by the tidy hook 44); and
// the nodes of the two procedures it posts. Lock order: the trigger's section, then the debugger
// callback's (the start procedure and the installs notify under it).
#pragma once

#include <cstdint>

struct ThreadContext;

// A start procedure: (reason, 0, value, program name) -> 1 install the debugger now, 2 install
// through the second install procedure, another non-zero value settles the trigger, 0 none.
using DbStartProc = int32_t (*)(int32_t reason, int32_t zero, uint32_t value, const char* name);

// Reasons the run time passes.
inline constexpr int32_t kDbReasonFault = 0;
inline constexpr int32_t kDbReasonBreak = -2;
inline constexpr int32_t kDbReasonStart = -3;

// Installs a start procedure (null: the one that sends notification 520); returns the old one.
DbStartProc db_start_proc_set(DbStartProc procedure);
// Runs the trigger: the start procedure's answer, or 0 when a debugger is attached or the trigger
// has settled. Takes the trigger's section; may load the debugger.
int32_t db_start_trigger(int32_t reason, uint32_t value, const char* name);
// Forgets that the trigger settled (tests and a new run unit).
void db_start_unsettle();

// Init hook (77): the section, the signal-11 and error procedures. Tidy hook (44): removes them
// and deletes the section.
void db_dynam_init();
void db_dynam_tidy(ThreadContext* ctx);
