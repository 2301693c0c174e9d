// ZKIMSCIC, region control: CALL "ZKIMSCIC" USING request (33) [, pointer item (4)]. The logic
// is cic.h's; this file binds it to the run time: the operations table from the program's frame,
// _PTRFN2, and the working storage (CicState) taken from low storage at the first entry, so that
// a CANCEL starts it afresh. The program header keeps big-endian pointer cells, so the "B"
// address form hands addresses back big-endian. Nothing to do at a cancel. Exports its records
// and its entry only (zkimscic.map).
#include "cobkit_prog.h"
#include "coblib.h"
#include "ims/common/imsmodule.h"
#include "ims/region/cic.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(_PTRFN2);

namespace {

ZkKitProgram g_program = ims_program("ZKIMSCIC\0", sizeof(CicState), cic_names());
constexpr auto kParams = zk_kit_params<2>();

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSCIC(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(CicState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      if (!linkage[0]) return 0;
                      const ImsOps ims = ims_module_ops(frame);
                      const CicOps ops{&ims, _PTRFN2};
                      return cic_request(*reinterpret_cast<CicState*>(g_program.data), ops,
                                         static_cast<unsigned char*>(linkage[0]),
                                         static_cast<unsigned char*>(linkage[1]));
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSCIC)
ZK_KIT_ENTRY_NAMES_END;
