// The module that holds an address: its file name and its handle, in place of asking the dynamic
// loader directly wherever a caller needs to know where code or data lives.
//
// A module's handle is its link map, which is also the handle dlopen gives for it: callers compare
// it with dlopen handles and read the full path from its l_name. No reference is taken or
// released. Thread-safe: the dynamic loader takes its own lock; nothing is allocated.
#pragma once

#include <cstddef>

// Size of the file-name buffer of ow_module_of_address, with its NUL.
inline constexpr size_t kOwModuleNameSize = 260;

// The module that address lies in. flag must be 0 (the form that leaves the module's reference
// count alone is the only one served). Fills buffer (kOwModuleNameSize bytes, may be null) with
// the module's file name, cut to fit, the main program's being the executable's path; fills
// *handle (may be null) with the module's handle. Answers 0 when found, -1 when the address lies
// in no module (both outputs cleared), 181 when flag is not 0 (outputs untouched).
extern "C" int ow_module_of_address(int flag, const void* address, char* buffer, void** handle);

// The address the module of handle is mapped at (its lowest loaded segment), or null when
// handle names no loaded module.
void* plat_module_base(void* handle);
