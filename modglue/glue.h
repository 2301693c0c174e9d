// Module-wide state of the binding layer, shared by its source modules. Everything here is hidden:
// each module that links the layer has its own copy.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "cobmodule.h"
#include "modglue/modglue.h"

#define ZK_GLUE_HIDDEN __attribute__((visibility("hidden")))

extern "C" {
// The module's records, as the module defines them (or the layer's weak defaults).
extern DllInfo _zKdllinfo;
extern unsigned char _zKentrynames[];
}

namespace modglue {

// The module's own handle, saved at load.
extern void* module_handle;
// The module's requirement on the run-time library, read from behind its entry-name table at
// load (before the table's first byte is cleared).
extern RtsRequirement requirement;

// Set while this thread does the module's load or unload work; a binding failure then returns to
// the jump point instead of ending the process.
extern thread_local bool in_dll_entry;
extern thread_local jmp_buf dll_entry_jmpbuf;

// The windowed instance value, set to the module's handle at load.
void gp_winmain_instance_set(void* instance);

// Load and unload work.
void op_dll_attach(void* instance);
void op_dll_detach(void* instance, int ending);
// Whether the run time is ending the process (its exit path sets a flag it reports).
int process_ending();

// The locating and binding of the run-time library.
[[noreturn]] void ow_rts_bind_failed();
int ow_rts_bind_noop();
void ow_rts_release();
// Takes one element of a ";"-separated list into out (at most 252 characters); answers 0 once the
// list is exhausted. *state carries the quoting into the next element.
int ow_path_next(const char** cursor, char* out, size_t out_size, int* state);
// The module's cells of the entries the layer itself calls.
void* rts_handle_get();

}  // namespace modglue
