// KITSUBA: two programs of one module whose bodies run a procedure of the test, for subsystems
// and EXTERNAL data.
//   KITSUBA(&proc, data)   CALLs KITSUBB with the same two items and answers what it answers
//   KITSUBB(&proc, data)   answers proc(its frame, data), or 0 when proc is null
//   kitsubs_data           an exported data item (16 bytes, "KITSUBS DATA")
#include "kitpinf.h"

#include "cobkit_prog.h"

ZK_KIT_MODULE();

extern "C" {
ZK_KIT_EXPORT char kitsubs_data[16] = "KITSUBS DATA";
}

namespace {

const unsigned char empty_image[] = {0x87};
constexpr auto two_params = zk_kit_params<2>();

unsigned char a_ws[4];
ZkKitProgram kitsuba = zk_kit_program("KITSUBA\0", a_ws, sizeof a_ws, empty_image, 0);
unsigned char b_ws[4];
ZkKitProgram kitsubb = zk_kit_program("KITSUBB\0", b_ws, sizeof b_ws, empty_image, 0);

}  // namespace

ZK_KIT_ENTRY int32_t KITSUBB(ZK_KIT_ARGS) {
  return zk_kit_run(kitsubb, two_params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame& frame) {
    auto* proc = static_cast<KitPinfProc*>(linkage[0]);
    return proc && *proc ? (*proc)(&frame, linkage[1]) : 0;
  });
}

ZK_KIT_ENTRY int32_t KITSUBA(ZK_KIT_ARGS) {
  return zk_kit_run(kitsuba, two_params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame& frame) {
    return zk_kit_call(frame, "KITSUBB", static_cast<KitPinfProc*>(linkage[0]),
                       static_cast<unsigned char*>(linkage[1]));
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITSUBA)
ZK_KIT_NAME(KITSUBB)
ZK_KIT_ENTRY_NAMES_END;
