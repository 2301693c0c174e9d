// ZKIMSEXD, the EXEC DLI run time: a compiled module on the binding layer whose program ZKIMSEXD
// takes the ten items of a translated EXEC DLI statement (command block, DIB, areas 1 to 8) and
// runs the command through the core (exdcore.h).
//
// Owns the program's header, its call-name table and its working storage: one low-storage block
// taken at the first entry, so that a CANCEL starts the module afresh (first-call settings read
// again, I/O area and positions cleared). The core reaches the outside through the IMS modules'
// operations (imsmodule.h) and the run-time entries bound here: CBL_MEMCK, _PTRFN1, _PTRFN2 and
// the environment read (DISPLAY ... UPON ENVIRONMENT-NAME, ACCEPT ... FROM ENVIRONMENT-VALUE),
// each called from the program's frame. The module exports its information record, its
// entry-name table and the entry, nothing else (see the version script). No lock.
#include <cstring>

#include "cobgenacc.h"
#include "cobkit_prog.h"
#include "coblib.h"
#include "cobmem.h"
#include "ims/common/imsmodule.h"
#include "ims/interfaces/exdcore.h"

ZK_IMS_MODULE_STUBS();

ZK_BIND_STUB(CBL_MEMCK);
ZK_BIND_STUB(_PTRFN1);
ZK_BIND_STUB(_PTRFN2);
ZK_BIND_STUB(_zKgF811);
ZK_BIND_STUB(_zKgF813);

namespace {

ImsNames g_names = exd_names();

ZkKitProgram g_program = ims_program("ZKIMSEXD\0", sizeof(ExdState), g_names);

constexpr auto kParams = zk_kit_params<2 + exd::kAreas>();

int op_memck(void*, void* const* pointer, unsigned char* length) {
  return CBL_MEMCK(pointer, length);
}
int op_ptrfn1(void*, const uint8_t* cell, void** pointer) { return _PTRFN1(cell, pointer); }
int op_ptrfn2(void*, uint8_t* cell, void* const* pointer) { return _PTRFN2(cell, pointer); }

bool op_env(void*, const char* name, char* field, int32_t length) {
  char n[32];
  std::memset(n, ' ', sizeof n);
  std::memcpy(n, name, std::strlen(name));
  _zKgF813(n, sizeof n);
  return _zKgF811(field, length) == 0;
}

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSEXD(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(ExdState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ExdOps ops{ims_module_ops(frame), op_memck, op_ptrfn1, op_ptrfn2,
                                       op_env};
                      ExdItems items{};
                      items.block = static_cast<unsigned char*>(linkage[0]);
                      items.dib = static_cast<unsigned char*>(linkage[1]);
                      for (int k = 0; k < exd::kAreas; ++k) {
                        items.areas[k] = static_cast<unsigned char*>(linkage[2 + k]);
                      }
                      return exd_call(*reinterpret_cast<ExdState*>(g_program.data), ops, g_names,
                                      items);
                    });
}

ZK_KIT_MODULE_INFO();

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSEXD)
ZK_KIT_ENTRY_NAMES_END;
