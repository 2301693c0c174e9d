// KITCDC: programs for the heap-file and data-context tests.
//   KITVOPN(&handle, &status)  opens a virtual-heap file (CBL_OPEN_VFILE) into the 2-byte native
//                              handle and the status byte, so that the file is this program's;
//                              answers the open's result.
//   KITVOPNC(&handle, &status) the same from a program with per-context data (state 0x2000),
//                              so that the file's close procedure is one of the current data
//                              context's.
//   KITCDC(&n, &hook)          a program with per-context data (state 0x2000): counts its calls
//                              in its block of the current data context and stores the count into
//                              n; with a hook (KitCdcHook), calls it while the program is active.
//                              Answers 0.
#include <cstdint>

#include "cobkit_prog.h"
#include "kitcdc.h"

ZK_KIT_MODULE();

extern "C" int CBL_OPEN_VFILE(uint16_t* handle, char* status);
ZK_BIND_STUB(_zKgallocdata);
ZK_BIND_STUB(CBL_OPEN_VFILE);

namespace {

unsigned char open_ws[4];
const unsigned char ws_image[] = {0x87};
ZkKitProgram kitvopn = zk_kit_program("KITVOPN\0", open_ws, sizeof open_ws, ws_image, 0);
unsigned char open_pc_ws[4];
ZkKitProgram kitvopnc =
    zk_kit_program("KITVOPNC\0", open_pc_ws, sizeof open_pc_ws, ws_image, 0, 0x2000);
unsigned char pc_ws[4];
ZkKitProgram kitcdc = zk_kit_program("KITCDC\0", pc_ws, sizeof pc_ws, ws_image, 0, 0x2000);
constexpr auto two_params = zk_kit_params<2>();

}  // namespace

ZK_KIT_ENTRY int32_t KITVOPN(ZK_KIT_ARGS) {
  return zk_kit_run(kitvopn, two_params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    return CBL_OPEN_VFILE(static_cast<uint16_t*>(linkage[0]), static_cast<char*>(linkage[1]));
  });
}

ZK_KIT_ENTRY int32_t KITVOPNC(ZK_KIT_ARGS) {
  return zk_kit_run(kitvopnc, two_params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    return CBL_OPEN_VFILE(static_cast<uint16_t*>(linkage[0]), static_cast<char*>(linkage[1]));
  });
}

ZK_KIT_ENTRY int32_t KITCDC(ZK_KIT_ARGS) {
  auto body = [](void** linkage, ProgramFrame& frame) {
    // As generated code does: the activation's frame names its block, and a new block is
    // initialised at once.
    void* data = nullptr;
    const int fresh = _zKgallocdata(&kitcdc.header, &data, sizeof(int32_t));
    if (fresh < 0 || !data) return -1;
    frame.data_block = data;
    if (fresh == 1) {
      _zKginitdat_dll(&kitcdc.header, static_cast<unsigned char*>(data), sizeof(int32_t), 0,
                      ws_image, 0, nullptr);
    }
    int32_t& count = *static_cast<int32_t*>(data);
    if (linkage[0]) *static_cast<int32_t*>(linkage[0]) = ++count;
    if (linkage[1]) {
      auto* hook = static_cast<KitCdcHook*>(linkage[1]);
      hook->inside(hook->argument);
    }
    return 0;
  };
  return zk_kit_run(kitcdc, two_params.data(), ZK_KIT_ARGV, body);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITVOPN)
ZK_KIT_NAME(KITCDC)
ZK_KIT_NAME(KITVOPNC)
ZK_KIT_ENTRY_NAMES_END;
