// ZKIMSSTA, the status-text service: CALL "ZKIMSSTA" USING status (2), shown status (5), text
// (40). The answers come from statext.h; a status in EBCDIC is first converted through
// _CODESET, called by name. The module keeps no state between calls: its working storage (taken
// from low storage at the first entry, as every IMS module's is) holds nothing a call leaves
// behind, so calls from several threads may overlap. Its cancel routine does nothing, so the
// program header names none. Exports its records and its entry only (zkimssta.map).
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "ims/region/statext.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();

namespace {

enum Site { kSiteCodeset = kImsModuleSites };
ImsNames g_names{"_CODESET"};

constexpr uint32_t kDataSize = 16;

ZkKitProgram g_program = ims_program("ZKIMSSTA\0", kDataSize, g_names);
constexpr auto kParams = zk_kit_params<3>();

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSSTA(ZK_KIT_ARGS) {
  ims_take_data(g_program, kDataSize);
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      if (!linkage[0] || !linkage[1] || !linkage[2]) return 0;
                      return sta_request(ims_module_ops(frame), g_names, kSiteCodeset,
                                         static_cast<const unsigned char*>(linkage[0]),
                                         static_cast<char*>(linkage[1]),
                                         static_cast<char*>(linkage[2]));
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSSTA)
ZK_KIT_ENTRY_NAMES_END;
