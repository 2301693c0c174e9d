// ZKIMSEP, the application entry driver as a compiled module: entry ZKIMSEP USING EP-REQUEST,
// ENT-REQUEST runs the request (zkimsep.h). This file fills the driver's operations from the
// binding layer: CALLs by name through the module's call-name table (imsmodule.h), and the run
// time's entries for callers that are not COBOL programs, each bound through a stub. The working
// storage is one block of low storage taken at the first entry, so a CANCEL of the module starts
// it afresh and the PL/I address cells in it fit 4-byte fields. The module exports its
// information record, its entry-name table and the entry, nothing else (see the version script).
#include "cobcall.h"
#include "cobkit_prog.h"
#include "cobproginf.h"
#include "ims/common/imsenv.h"
#include "ims/common/imsmodule.h"
#include "ims/interfaces/zkimsep.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(cobgetfuncaddr);
ZK_BIND_STUB(CBL_CALL);
ZK_BIND_STUB(cobcancel);
ZK_BIND_STUB(zK_eloc);
ZK_BIND_STUB(CBL_GET_PROGRAM_INFO);
ZK_IMS_ENV_STUBS();

namespace {

ImsNames g_names{ZKIMSEP_CALL_NAMES};

ZkKitProgram g_program = ims_program("ZKIMSEP\0", sizeof(EpWork), g_names);
constexpr auto kParams = zk_kit_params<2>();

// cobcall as the library routine, with the flag that hands the count to the program: a called
// COBOL program then maps exactly the list's entries.
int32_t op_call_list(const char* name, int32_t count, void* const* argv) {
  return CBL_CALL(name, 0x80000000u, count, nullptr, argv);
}

int32_t op_call_name(void* context, const char* name, uint32_t length) {
  void* target = _zKfindp(name, length, nullptr, 0);
  return ims_module::call_target(static_cast<ProgramFrame*>(context), target, nullptr, 0);
}

const EpRuntime kRuntime{cobgetfuncaddr, op_call_list, zK_eloc,     CBL_GET_PROGRAM_INFO,
                         cobcancel,      op_call_name, ims_env_read};

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSEP(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(EpWork));
  return zk_kit_run(
      g_program, kParams.data(), ZK_KIT_ARGV,
      [](void** linkage, ProgramFrame& frame) -> int32_t {
        if (!linkage[0]) return 0;
        const ImsOps ops = ims_module_ops(frame);
        return ep_request(*reinterpret_cast<EpWork*>(g_program.data), ops, kRuntime, g_names,
                          static_cast<unsigned char*>(linkage[0]),
                          static_cast<unsigned char*>(linkage[1]));
      },
      false);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSEP)
ZK_KIT_ENTRY_NAMES_END;
