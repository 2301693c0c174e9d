// KITKBD: see kitkbd.h.
#include "kitkbd.h"

#include "cobkit_prog.h"

// Four program entries share one runner, which hands their two linkage items and frame to a single
// callback in g_proc; until KITKBD has stored one, they answer 0.
ZK_KIT_MODULE();

namespace {

const unsigned char empty_image[] = {0x87};
constexpr auto two_params = zk_kit_params<2>();
KitKbdProc g_proc = nullptr;

unsigned char ws[4][4];
// The order must match the numbers the entries pass to run: KBDR passes 2, which picks programs[2]
// and also reaches the callback as its program number.
ZkKitProgram programs[4] = {
    zk_kit_program("KBDP\0", ws[0], sizeof ws[0], empty_image, 0),
    zk_kit_program("KBDQ\0", ws[1], sizeof ws[1], empty_image, 0),
    zk_kit_program("KBDR\0", ws[2], sizeof ws[2], empty_image, 0),
    zk_kit_program("KBDS\0", ws[3], sizeof ws[3], empty_image, 0),
};

int32_t run(int program, void* const* argv) {
  return zk_kit_run(
      programs[program], two_params.data(), argv,
      [program](void** linkage, ProgramFrame& frame) {
        // g_proc is read at each call, not captured, so a later KITKBD takes effect on the next
        // run.
        return g_proc ? g_proc(program, static_cast<uint8_t*>(linkage[0]), static_cast<uint8_t*>(linkage[1]),
                               &frame)
                      : 0;
      },
      false);
}

}  // namespace

ZK_KIT_ENTRY int32_t KITKBD(KitKbdProc* proc) {
  // Copies the function pointer itself, so the caller's variable need not outlive this call;
  // storing a null one makes the programs answer 0 again.
  g_proc = *proc;
  return 0;
}
ZK_KIT_ENTRY int32_t KBDP(ZK_KIT_ARGS) { return run(0, ZK_KIT_ARGV); }
ZK_KIT_ENTRY int32_t KBDQ(ZK_KIT_ARGS) { return run(1, ZK_KIT_ARGV); }
ZK_KIT_ENTRY int32_t KBDR(ZK_KIT_ARGS) { return run(2, ZK_KIT_ARGV); }
ZK_KIT_ENTRY int32_t KBDS(ZK_KIT_ARGS) { return run(3, ZK_KIT_ARGV); }

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITKBD)
ZK_KIT_NAME(KBDP)
ZK_KIT_NAME(KBDQ)
ZK_KIT_NAME(KBDR)
ZK_KIT_NAME(KBDS)
ZK_KIT_ENTRY_NAMES_END;
