// A data-capture exit that makes a DL/I change while the exits run, as an exit's own DL/I call
// would: it sends ZKIMSDCX an insert notice (kind 10), then replies 0. Its call is recorded under
// its name with the XPCB.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

unsigned char ws[1];
ZkKitProgram program = zk_kit_program("DCXNEST\0", ws, sizeof ws, nullptr, 0);
thread_local ProgramFrame* current = nullptr;

uint32_t width(const ImsCall&, int) { return 124; }

int32_t act(ImsCall&) {
  unsigned char notice[19] = {10};
  zk_kit_call(*current, "ZKIMSDCX", notice);
  return 0;
}

constexpr ImsStandin kNest{"DCXNEST", 1, width, nullptr, act};

}  // namespace

ZK_KIT_ENTRY int32_t DCXNEST(ZK_KIT_ARGS) {
  static constexpr auto params = zk_kit_params<1>();
  return zk_kit_run(program, params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame& frame) {
    current = &frame;
    return ims_standin_call(kNest, linkage, frame);
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DCXNEST)
ZK_KIT_ENTRY_NAMES_END;
