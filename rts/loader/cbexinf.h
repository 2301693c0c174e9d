// Program and exit information: CBL_GET_PROGRAM_INFO and CBL_GET_EXIT_INFO (cobproginf.h).
//
// Owns the program-info monitor and the list of live ProgramInfoHandles. Every handle a caller
// passes is looked up on the list under the monitor before use, so a handle freed by any thread is
// refused, never read. The list and each handle's fields are guarded by the monitor (written to
// link, unlink and make; read for the functions that only use a handle). The monitor is taken
// after no other lock of the loader; the entry-table monitor may be taken inside it (function 1).
//
// The exit words belong to the thread's call state, which only its thread touches: no lock.
#pragma once

struct ThreadContext;

// Clears the three exit words of ctx's call state (null: the calling thread's). Does nothing when
// the call states cannot be had (before start-up or after tidy).
void cb_exit_info_clear(ThreadContext* ctx);

// Init hooks: the program-info monitor; the starting thread's exit words cleared.
void cb_proginfo_init();
void cb_exit_info_init();
// Tidy hooks: the thread's call state made, so that its exit words can be read to the end; the
// handles freed and the monitor destroyed.
void cb_exit_info_tidy(ThreadContext* ctx);
void cb_proginfo_tidy(ThreadContext* ctx);
