// KITSVHK: a program whose data is registered with the server support (state 0x100, kind 1, a
// hook data word), so that the server hooks follow its entry, exit and data.
//   KITSVHK(&n)  stores 1 + n into n and answers 9.
//   KITSVPC(&n)  the same kind of program with per-context data (state 0x2100, reached through
//                the module cell): takes its block of the current data context, counts its calls
//                in it and stores the count into n; answers 9.
#include <cstdint>

#include "cobkit_prog.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(_zKgallocdata);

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
// 0x2000: per-context data, one block per data context, taken by the program itself.
unsigned char pc_ws[4];
ZkKitProgram per_context() {
  ZkKitProgram p = zk_kit_program("KITSVPC\0", pc_ws, sizeof pc_ws, ws_image, 0, 0x2100);
  p.header.hook_data = kKitsvhkHookData;
  return p;
}
ZkKitProgram kitsvpc = per_context();
constexpr auto one_param = zk_kit_params<1>();

}  // namespace

ZK_KIT_ENTRY int32_t KITSVHK(ZK_KIT_ARGS) {
  return zk_kit_run(kitsvhk, one_param.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    if (linkage[0]) *static_cast<int32_t*>(linkage[0]) += 1;
    return 9;
  });
}

ZK_KIT_ENTRY int32_t KITSVPC(ZK_KIT_ARGS) {
  return zk_kit_run(kitsvpc, one_param.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    // As generated code does: a new block is initialised (zero-filled) at once, which also ends
    // the section the allocation left held.
    void* data = nullptr;
    const int fresh = _zKgallocdata(&kitsvpc.header, &data, sizeof(int32_t));
    if (fresh < 0 || !data) return -1;
    if (fresh == 1) {
      _zKginitdat_dll(&kitsvpc.header, static_cast<unsigned char*>(data), sizeof(int32_t), 0,
                      ws_image, 0, nullptr);
    }
    int32_t& count = *static_cast<int32_t*>(data);
    if (linkage[0]) *static_cast<int32_t*>(linkage[0]) = ++count;
    return 9;
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITSVHK)
ZK_KIT_NAME(KITSVPC)
ZK_KIT_ENTRY_NAMES_END;
