// ZKIMSDI2, the DBD definition cache: a compiled module on the binding layer whose program takes
// LIB-FUNCTION, LIB-STATUS and LIB-IO-AREA, as ZKIMSDI3 does, and answers from its cache or passes
// the call on to ZKIMSDI3 (di2.h).
//
// Owns the program's header, its call-name table (the manager's entries, then ZKIMSDI3, DBX42CAN,
// DBX42SYS, ZKIMSWTO, ZKIMSWND and DBX42STO) and the working data Di2Data, one low-storage block
// taken at the first entry, so that a CANCEL starts it afresh. The cache itself lives in the
// control-block manager's blocks and outlives a CANCEL. The module exports its information
// record, its entry-name table and its entry, nothing else (see the version script).
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "ims/dbdef/di2.h"

ZK_IMS_MODULE_STUBS();

namespace {

ImsNames g_names{"ZKIMSDI3", "DBX42CAN", "DBX42SYS", "ZKIMSWTO", "ZKIMSWND", "DBX42STO"};

ZkKitProgram g_program = ims_program("ZKIMSDI2\0", sizeof(di2::Di2Data), g_names);

constexpr auto kParams = zk_kit_params<3>();

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSDI2(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(di2::Di2Data));
  return zk_kit_run(
      g_program, kParams.data(), ZK_KIT_ARGV_FIRST(3),
      [](void** linkage, ProgramFrame& frame) -> int32_t {
        const ImsOps ops = ims_module_ops(frame);
        auto& data = *reinterpret_cast<di2::Di2Data*>(g_program.data);
        return di2::di2_request(data, ops, g_names, static_cast<unsigned char*>(linkage[0]),
                                static_cast<unsigned char*>(linkage[1]),
                                static_cast<unsigned char*>(linkage[2]));
      });
}

ZK_KIT_MODULE_INFO();

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSDI2)
ZK_KIT_ENTRY_NAMES_END;
