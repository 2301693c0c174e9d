// ZKIMSDA, the KDXA session module: CALL "ZKIMSDA" USING request (8) [, item [, item]]. The logic
// is kdxa.h's; this file binds it to the run time (zK_eloc) and keeps the working storage
// (KdxaState) in low storage, taken at the first entry, so that a CANCEL starts it afresh and
// the next call calls ZKIMSCB again. Exports its records and its entry only (zkimsda.map).
#include "cobcall.h"
#include "cobkit_prog.h"
#include "ims/common/imsentry.h"
#include "ims/region/kdxa.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(zK_eloc);

namespace {

ZkKitProgram g_program = ims_program("ZKIMSDA\0", sizeof(KdxaState), kdxa_names());
constexpr auto kParams = zk_kit_params<3>();

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSDA(ZK_KIT_ARGS) {
  return ims_entry(g_program, sizeof(KdxaState), kParams.data(), ZK_KIT_ARGV,
                   [](void** linkage, const ImsOps& ims) -> int32_t {
                     if (!linkage[0]) return 0;
                     const KdxaOps ops{&ims, zK_eloc};
                     return kdxa_request(*reinterpret_cast<KdxaState*>(g_program.data), ops,
                                         static_cast<unsigned char*>(linkage[0]),
                                         static_cast<unsigned char*>(linkage[1]),
                                         static_cast<unsigned char*>(linkage[2]));
                   });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSDA)
ZK_KIT_ENTRY_NAMES_END;
