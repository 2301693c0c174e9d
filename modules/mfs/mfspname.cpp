// MFSPNAME, the null-fill look-up of the MFS generator: CALL "MFSPNAME" USING request (18 bytes:
// "GET ", status native halfword at +4, device field name at +8). Status 2 would drop the field
// from the input message; nothing here records names to drop, so every name answers 0 and every
// field is kept. Other functions leave the request alone. No state, nothing called.
#include "cobkit_prog.h"
#include "modules/mfs/mfsiface.h"

ZK_KIT_MODULE();

namespace {

unsigned char g_ws[1];
const unsigned char kNoValues[] = {0x87};
ZkKitProgram g_program = zk_kit_program("MFSPNAME\0", g_ws, sizeof g_ws, kNoValues, 0);
constexpr auto kParams = zk_kit_params<1>();

}  // namespace

ZK_KIT_ENTRY int32_t MFSPNAME(ZK_KIT_ARGS) {
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame&) -> int32_t {
                      auto* request = static_cast<unsigned char*>(linkage[0]);
                      if (request && std::memcmp(request + mfs::kPnameFunction, "GET ", 4) == 0) {
                        mfs::put16(request + mfs::kPnameStatus, 0);
                      }
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(MFSPNAME)
ZK_KIT_ENTRY_NAMES_END;
