// KITDUP: a program known by two entry names, KITDUP and KITPROG. KITPROG is also the program of
// the kit's good module: once that module is loaded, the second name cannot be bound to KITDUP.
//   KITDUP(), KITPROG(): answer 5.
#include <cstdint>

#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {

const unsigned char empty_image[] = {0x87};
int32_t storage;
ZkKitProgram kitdup = zk_kit_program("KITDUP\0KITPROG\0", reinterpret_cast<unsigned char*>(&storage),
                                     sizeof storage, empty_image, 0);

int32_t body(void**, ProgramFrame&) { return 5; }

}  // namespace

ZK_KIT_ENTRY int32_t KITDUP(ZK_KIT_ARGS) { return zk_kit_run(kitdup, nullptr, ZK_KIT_ARGV, body); }

ZK_KIT_ENTRY int32_t KITPROG(ZK_KIT_ARGS) { return zk_kit_run(kitdup, nullptr, ZK_KIT_ARGV, body); }

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITDUP)
ZK_KIT_NAME(KITPROG)
ZK_KIT_ENTRY_NAMES_END;
