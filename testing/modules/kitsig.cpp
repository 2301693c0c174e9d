// KITSIG: programs for the signal, crash-report and long-jump tests.
//   KITSIG(&block)  block is {int32_t (*procedure)(void*); void* argument}: calls
//                     procedure(argument) while the program is active and answers its result.
//   KITSEGV()         writes to the unmapped address 0x10 (as a main program: its parameter, the
//                     command line, is not read).
#include <cstdint>

#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {

struct CallbackBlock {
  int32_t (*procedure)(void*);
  void* argument;
};

const unsigned char empty_image[] = {0x87};
unsigned char cb_ws[4];
ZkKitProgram kitsig = zk_kit_program("KITSIG\0", cb_ws, sizeof cb_ws, empty_image, 0);
unsigned char segv_ws[4];
ZkKitProgram kitsegv = zk_kit_program("KITSEGV\0", segv_ws, sizeof segv_ws, empty_image, 0);
constexpr auto one_param = zk_kit_params<1>();

}  // namespace

ZK_KIT_ENTRY int32_t KITSIG(ZK_KIT_ARGS) {
  return zk_kit_run(kitsig, one_param.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    auto* block = static_cast<CallbackBlock*>(linkage[0]);
    return block->procedure(block->argument);
  });
}

ZK_KIT_ENTRY int32_t KITSEGV(ZK_KIT_ARGS) {
  return zk_kit_run(kitsegv, one_param.data(), ZK_KIT_ARGV, [](void**, ProgramFrame&) -> int32_t {
    volatile uintptr_t unmapped = 0x10;  // not a constant: the compiler may not see the fault
    *reinterpret_cast<volatile int32_t*>(unmapped) = 1;
    return 0;
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITSIG)
ZK_KIT_NAME(KITSEGV)
ZK_KIT_ENTRY_NAMES_END;
