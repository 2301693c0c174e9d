// The debugger engine "cobdbgm": its installation at start-up when asked (COBQNTR non-empty, COBOL
// switch 0 on, or the user's core-dump mutex "COBQNTR_SHMMUTEX_V00" present), else a switch
// listener that installs it when switch 0 is turned on later; the dynamic install the start trigger
// asks for; the interrupt-location forwarder handed to the debugger; and its tidy entry, called
// once at tidy.
//
// Owns the entries bound from the engine (published atomically once found) and the listener record.
// Installation is serialised by the switch lock (the listener runs under it) or by start-up having
// one thread; the install flag is atomic so that a second install does nothing.
#pragma once

#include <cstdint>

struct ThreadContext;

// Installs the engine (zKt_db_install) once, remembering its tidy entry; false when the engine or
// its entry cannot be found.
bool db_install();
// The dynamic install of the start trigger: zKt_db_dyninst_p.
void db_dyn_install();
// The second install procedure of the start trigger: the engine's ordinary install.
void db_second_install();
// The interrupt-location forwarder: resolves zKt_db_intbreak_loc once and calls the procedure it
// answers with the arguments; -1 when there is none.
int32_t db_intbreak_loc(void* context, void* location);
// True when the user's core-dump mutex exists.
bool db_core_mutex_present();

// Init hook (101) and tidy hook (33).
void op_dyn_dbg_init();
void op_dyn_dbg_tidy(ThreadContext* ctx);
