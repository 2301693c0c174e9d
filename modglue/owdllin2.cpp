// The module's entry at load and unload. Load notes the module's handle and empties its
// entry-name table; unload tells the run-time loader (with whether the process is ending, as the
// run time's exit path reports it) and, when only the module goes, releases the run-time library.
// A binding that fails during this work returns here instead of ending the process.
#include <csetjmp>

#include "modglue/glue.h"
#include "platform/modaddr.h"

namespace modglue {

thread_local bool in_dll_entry = false;
thread_local jmp_buf dll_entry_jmpbuf;

namespace {

enum Reason { kDetach = 0, kAttach = 1 };

void ow_dll_entry(void* instance, Reason reason) {
  in_dll_entry = true;
  if (setjmp(dll_entry_jmpbuf) == 0) {
    if (reason == kDetach) {
      op_dll_detach(instance, process_ending());
    } else {
      gp_winmain_instance_set(instance);
      op_dll_attach(instance);
    }
  }
  in_dll_entry = false;
}

// The module's handle is its link map, which is what the dynamic loader hands out for it.
void* own_handle() {
  void* handle = nullptr;
  ow_module_of_address(0, reinterpret_cast<void*>(&own_handle), nullptr, &handle);
  return handle;
}

__attribute__((constructor)) void module_load() { ow_dll_entry(own_handle(), kAttach); }
__attribute__((destructor)) void module_unload() { ow_dll_entry(module_handle, kDetach); }

}  // namespace

}  // namespace modglue
