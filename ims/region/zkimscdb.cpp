// ZKIMSCDB, the CICS-side session interface: CALL "ZKIMSCDB" USING request (10), and its second
// entry DBX42CI USING command (10). The logic is cdb.h's; this file binds it to the run time
// (zK_eloc, CBL_DEBUGBREAK, the environment read) and keeps the working storage (CdbState, the
// manager's three blocks among it) in low storage, taken at the first entry, as the blocks'
// addresses go into 4-byte fields. Exports its records and its two entries only (zkimscdb.map).
#include "cobcall.h"
#include "cobdebug.h"
#include "cobkit_prog.h"
#include "ims/common/imsentry.h"
#include "ims/common/imsenv.h"
#include "ims/region/cdb.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_IMS_ENV_STUBS();
ZK_BIND_STUB(zK_eloc);
ZK_BIND_STUB(CBL_DEBUGBREAK);

namespace {

ZkKitProgram g_program = ims_program("ZKIMSCDB\0DBX42CI\0", sizeof(CdbState), cdb_names());
constexpr auto kParams = zk_kit_params<1>();

CdbState& state() { return *reinterpret_cast<CdbState*>(g_program.data); }

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSCDB(ZK_KIT_ARGS) {
  return ims_entry(g_program, sizeof(CdbState), kParams.data(), ZK_KIT_ARGV,
                   [](void** linkage, const ImsOps& ims) -> int32_t {
                     if (!linkage[0]) return 0;
                     const CdbOps ops{&ims, zK_eloc, CBL_DEBUGBREAK, ims_env_read};
                     return cdb_request(state(), ops, static_cast<unsigned char*>(linkage[0]));
                   });
}

ZK_KIT_ENTRY int32_t DBX42CI(ZK_KIT_ARGS) {
  return ims_entry(g_program, sizeof(CdbState), kParams.data(), ZK_KIT_ARGV,
                   [](void** linkage, const ImsOps&) -> int32_t {
                     if (!linkage[0]) return 0;
                     return cdb_command(state(), static_cast<unsigned char*>(linkage[0]));
                   });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSCDB)
ZK_KIT_NAME(DBX42CI)
ZK_KIT_ENTRY_NAMES_END;
