// KITSVHK: a program whose data is registered with the server support (state 0x100, kind 1, a
// hook data word), so that the server hooks follow its entry, exit and data.
//   KITSVHK(&n)  stores 1 + n into n and answers 9.
#include <cstdint>

#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {

inline constexpr uint32_t kKitsvhkHookData = 0x4C4C;

unsigned char ws[4];
const unsigned char ws_image[] = {0x87};
ZkKitProgram hooked() {
  // 0x100: the data is registered with the server support.
  ZkKitProgram p = zk_kit_program("KITSVHK\0", ws, sizeof ws, ws_image, 0, 0x100);
  p.header.kind = 1;
  p.header.hook_data = kKitsvhkHookData;
  return p;
}
ZkKitProgram kitsvhk = hooked();
constexpr auto one_param = zk_kit_params<1>();

}  // namespace

ZK_KIT_ENTRY int32_t KITSVHK(ZK_KIT_ARGS) {
  return zk_kit_run(kitsvhk, one_param.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    if (linkage[0]) *static_cast<int32_t*>(linkage[0]) += 1;
    return 9;
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITSVHK)
ZK_KIT_ENTRY_NAMES_END;
