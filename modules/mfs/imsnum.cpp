// IMSNUM, the MFS number normaliser: CALL "IMSNUM" USING flag, digits (8), length (native 4).
// Rewrites the digits in place (mfsparse.h); the flag is never read nor written, since callers
// pass a 1-byte item there. No state.
#include "cobkit_prog.h"
#include "modules/mfs/mfsparse.h"

ZK_KIT_MODULE();

namespace {

unsigned char g_ws[1];
const unsigned char kNoValues[] = {0x87};
ZkKitProgram g_program = zk_kit_program("IMSNUM\0", g_ws, sizeof g_ws, kNoValues, 0);
constexpr auto kParams = zk_kit_params<3>();

}  // namespace

ZK_KIT_ENTRY int32_t IMSNUM(ZK_KIT_ARGS) {
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame&) -> int32_t {
                      if (linkage[1]) mfs::num_normalise(static_cast<unsigned char*>(linkage[1]));
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(IMSNUM)
ZK_KIT_ENTRY_NAMES_END;
