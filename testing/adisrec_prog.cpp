// KITADIS: the programs that call the ADIS bridge (see adisrec.h).
#include "adisrec.h"
#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {

const unsigned char empty_image[] = {0x87};
constexpr auto no_params = zk_kit_params<0>();
// Until KITADIS sets it, both programs answer 0.
KitAdisProc g_proc = nullptr;

unsigned char ws[2][32];
ZkKitProgram programs[2] = {
    zk_kit_program("ADISP\0", ws[0], sizeof ws[0], empty_image, 0),
    zk_kit_program("ADISQ\0", ws[1], sizeof ws[1], empty_image, 0, 0x01),
};

// The number picks the program record with its own working storage and is also passed to the
// procedure, so ADISP must stay first in programs.
int32_t run(int program, void* const* argv) {
  return zk_kit_run(
      programs[program], no_params.data(), argv,
      [program](void**, ProgramFrame& frame) { return g_proc ? g_proc(program, &frame) : 0; }, false);
}

}  // namespace

ZK_KIT_ENTRY int32_t KITADIS(KitAdisProc* proc) {
  // The pointer is copied, so the caller's variable need not outlive this call; a null one makes
  // the programs answer 0 again.
  g_proc = *proc;
  return 0;
}
ZK_KIT_ENTRY int32_t ADISP(ZK_KIT_ARGS) { return run(0, ZK_KIT_ARGV); }
ZK_KIT_ENTRY int32_t ADISQ(ZK_KIT_ARGS) { return run(1, ZK_KIT_ARGV); }

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITADIS)
ZK_KIT_NAME(ADISP)
ZK_KIT_NAME(ADISQ)
ZK_KIT_ENTRY_NAMES_END;
