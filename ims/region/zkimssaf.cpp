// ZKIMSSAF, the security check: CALL "ZKIMSSAF" USING SAF-REQUEST (44), SAF-AUTH-ANSWER. The
// logic is saf.h's; this file binds it to the run time. The module keeps nothing between calls
// (its blocks are the caller's), so its working storage is a token and its cancel routine does
// nothing. Exports its records and its entry only (zkimssaf.map).
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "ims/region/saf.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();

namespace {

constexpr uint32_t kDataSize = 16;

ZkKitProgram g_program = ims_program("ZKIMSSAF\0", kDataSize, saf_names());
constexpr auto kParams = zk_kit_params<2>();

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSSAF(ZK_KIT_ARGS) {
  ims_take_data(g_program, kDataSize);
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      if (!linkage[0]) return 0;
                      return saf_request(ims_module_ops(frame),
                                         static_cast<unsigned char*>(linkage[0]),
                                         static_cast<unsigned char*>(linkage[1]));
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSSAF)
ZK_KIT_ENTRY_NAMES_END;
