// KITCHN3: bystanders of the CHAIN kit (see kitchain.h), in a module of their own.
//   KITCHN3()  answers its call count (working storage, VALUE 0).
//   KITCHN4()  the same, with a counter of its own.
#include <cstdint>

#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {

const unsigned char empty_image[] = {0x87};
int32_t counters[2];
ZkKitProgram kitchn3 = zk_kit_program("KITCHN3\0", reinterpret_cast<unsigned char*>(&counters[0]),
                                      sizeof counters[0], empty_image, 0);
ZkKitProgram kitchn4 = zk_kit_program("KITCHN4\0", reinterpret_cast<unsigned char*>(&counters[1]),
                                      sizeof counters[1], empty_image, 0);

}  // namespace

ZK_KIT_ENTRY int32_t KITCHN3(ZK_KIT_ARGS) {
  return zk_kit_run(kitchn3, nullptr, ZK_KIT_ARGV,
                    [](void**, ProgramFrame&) -> int32_t { return ++counters[0]; });
}

ZK_KIT_ENTRY int32_t KITCHN4(ZK_KIT_ARGS) {
  return zk_kit_run(kitchn4, nullptr, ZK_KIT_ARGV,
                    [](void**, ProgramFrame&) -> int32_t { return ++counters[1]; });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITCHN3)
ZK_KIT_NAME(KITCHN4)
ZK_KIT_ENTRY_NAMES_END;
