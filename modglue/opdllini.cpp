// Load and unload work of the module, and the registration with the run-time loader on the first
// entry of one of its programs.
#include <atomic>
#include <cstring>

#include "cobgen.h"
#include "modglue/glue.h"

// The run-time entries the layer itself calls.
ZK_BIND_STUB(_zKginitdat_dll);
ZK_BIND_STUB(zK_ld_load_ldnames);
ZK_BIND_STUB(zK_ld_load_ldnames_lock);
ZK_BIND_STUB(zK_ld_load_ldnames_unlock);
ZK_BIND_STUB(zK_ld_dynlnk_lib_check);
ZK_BIND_STUB(zK_ld_dynlnk_lib_init);
ZK_BIND_STUB(zK_ld_dynlnk_lib_deinit);
ZK_BIND_STUB(zK_rt_process_ending);

// Not in the public headers: only the binding layer asks whether the process is ending.
extern "C" int zK_rt_process_ending();

namespace modglue {

void* module_handle = nullptr;
RtsRequirement requirement = {};

namespace {

std::atomic<bool> ldnames_registered{false};

int op_exe_init() { return 0; }

// The requirement record follows the table's end byte.
void read_requirement() {
  const unsigned char* p = _zKentrynames;
  while (*p) {
    p += ENTRYNAME_NAME;
    p += std::strlen(reinterpret_cast<const char*>(p)) + 1;
  }
  std::memcpy(&requirement, p + 1, sizeof requirement);
}

uint32_t module_flags() {
  const uint8_t* f = requirement.module_flags;
  return f[0] | f[1] << 8 | f[2] << 16 | static_cast<uint32_t>(f[3]) << 24;
}

}  // namespace

void op_dll_attach(void* instance) {
  read_requirement();
  if (module_flags() & 0x1) _zKdllinfo.flags |= DLLINFO_PLAIN_MODULE;
  module_handle = instance;
  // The loader reaches the entries of a module through its exports: nothing to register.
  _zKentrynames[0] = 0;
}

void op_dll_detach(void* instance, int ending) {
  zK_ld_dynlnk_lib_deinit(instance, ending);
  if (!ending) ow_rts_release();
}

int process_ending() { return zK_rt_process_ending(); }

}  // namespace modglue

extern "C" int op_dll_program_init(void* header, unsigned char* data, uint32_t size,
                                   uint32_t offset, const unsigned char* values, int fill,
                                   void* code) {
  using namespace modglue;
  if (!ldnames_registered.load(std::memory_order_acquire)) {
    if (module_handle && zK_ld_dynlnk_lib_check(module_handle) == 0) {
      zK_ld_dynlnk_lib_init(module_handle, 1);
    }
    zK_ld_load_ldnames_lock();
    if (!ldnames_registered.load(std::memory_order_relaxed)) {
      ldnames_registered.store(true, std::memory_order_release);
      zK_ld_load_ldnames(_zKentrynames);
      op_exe_init();
    }
    zK_ld_load_ldnames_unlock();
  }
  return _zKginitdat_dll(static_cast<ProgramHeader*>(header), data, size, offset, values, fill,
                         code);
}

// The module's entry-name table and its run-time requirement.
extern "C" __attribute__((visibility("hidden"))) unsigned char* ow_ldnames_get() {
  return _zKentrynames;
}
extern "C" __attribute__((visibility("hidden"))) uint32_t ow_rts_reqflags_get() {
  return modglue::module_flags();
}
