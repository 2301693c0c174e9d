// KITPINF: see kitpinf.h.
#include "kitpinf.h"

#include "cobkit_prog.h"

// Four program records serve five entries, and each entry hands its record and its body to
// zk_kit_run. The four direct entries share run_proc, which calls the test's procedure. KITPINF
// instead calls KITPIIN by name, so the procedure then receives KITPIIN's frame.
ZK_KIT_MODULE();

namespace {

const unsigned char empty_image[] = {0x87};
constexpr auto two_params = zk_kit_params<2>();

unsigned char out_ws[4];
// The written \0 plus the literal's own terminator end the name list with two NULs.
ZkKitProgram kitpinf = zk_kit_program("KITPINF\0", out_ws, sizeof out_ws, empty_image, 0);
unsigned char in_ws[4];
ZkKitProgram kitpiin =
    zk_kit_program("KITPIIN\0KITPIALT\0KITPIAL2\0", in_ws, sizeof in_ws, empty_image, 0);
unsigned char st_ws[4];
ZkKitProgram kitpist = zk_kit_program("KITPIST\0", st_ws, sizeof st_ws, empty_image, 0, 0x01);
unsigned char nx_ws[4];
// The compile flag is set on the header after zk_kit_program returns, hence the initialising
// lambda.
ZkKitProgram kitpinx = [] {
  ZkKitProgram p =
      zk_kit_program("KITPINX\0KITPIXE\0", nx_ws, sizeof nx_ws, empty_image, 0, 0x100);
  p.header.compile_flags = 0x80;
  return p;
}();

// The first item is the address of a procedure pointer, hence the dereference; both must be
// non-null. The second passes through unread.
int32_t run_proc(void** linkage, ProgramFrame& frame) {
  return (*static_cast<KitPinfProc*>(linkage[0]))(&frame, linkage[1]);
}

}  // namespace

ZK_KIT_ENTRY int32_t KITPIIN(ZK_KIT_ARGS) {
  return zk_kit_run(kitpiin, two_params.data(), ZK_KIT_ARGV, run_proc);
}

ZK_KIT_ENTRY int32_t KITPIST(ZK_KIT_ARGS) {
  return zk_kit_run(kitpist, two_params.data(), ZK_KIT_ARGV, run_proc);
}

ZK_KIT_ENTRY int32_t KITPINX(ZK_KIT_ARGS) {
  return zk_kit_run(kitpinx, two_params.data(), ZK_KIT_ARGV, run_proc);
}

// Shares KITPINX's record and working storage.
ZK_KIT_ENTRY int32_t KITPIXE(ZK_KIT_ARGS) {
  return zk_kit_run(kitpinx, two_params.data(), ZK_KIT_ARGV, run_proc);
}

ZK_KIT_ENTRY int32_t KITPINF(ZK_KIT_ARGS) {
  return zk_kit_run(kitpinf, two_params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame& frame) {
    return zk_kit_call(frame, "KITPIIN", static_cast<KitPinfProc*>(linkage[0]),
                       static_cast<unsigned char*>(linkage[1]));
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITPINF)
ZK_KIT_NAME(KITPIIN)
ZK_KIT_NAME(KITPIST)
ZK_KIT_NAME(KITPINX)
ZK_KIT_NAME(KITPIXE)
ZK_KIT_ENTRY_NAMES_END;
