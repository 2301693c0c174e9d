// The program map: every environment look-up first tries the variable qualified by the names of
// the programs on the thread's call chain ("PROGA.DD_IN" while PROGA runs), from the innermost
// program outward, going on to a caller only while the current program's load state has bit
// 0x0001. Switched on by ZKPRGMAP or the tunable program_environment_mapper at start-up; once on
// it stays on for the process (a server run unit may switch it off for its own run).
//
// Owns the on switch (atomic) and the saved switches of run-unit blocks (tag 465). Locks: the
// look-up hook runs under the environment monitor and takes no lock of its own; the saved
// switches are changed under the service monitor, which the event lists hold when they fire.
#pragma once

struct ThreadContext;

// Init hooks: at 80 the start-up switch; at 103 the run-unit procedure on event list 0. Tidy
// hook: the look-up hook removed.
void xe_prgmap_init();
void xe_prgmap_event_init();
void xe_prgmap_tidy(ThreadContext* ctx);
