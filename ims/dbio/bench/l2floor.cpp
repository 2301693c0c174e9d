// L2FLOOR, the level-2 benchmark's measure of the least a READNEXT request of its walk can cost
// (never part of the tests): a module built as ZKIMSL2 is, taking the same seven items, whose
// entry makes the calls the walk's requests make, in turn, and nothing else: its own entry, the
// manager's GETI and the caller's two blocks through the manager's cells, and the request's
// level-3 calls with the items ZKIMSL2 passes them (the walk's three requests make one, two and
// six). None of level 2's own logic runs: no PCB state, no level stack, no key table, no copies
// of the areas.
#include "cobkit_prog.h"
#include "ims/common/imsentry.h"
#include "ims/dbio/l2core.h"
#include "ims/dbio/l2layout.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();

namespace {

using namespace l2;

ImsNames g_names = l2_names();

ZkKitProgram g_program = ims_program_stateless("L2FLOOR\0", g_names);

constexpr auto kParams = zk_kit_params<7>();

// Items: 0 PCB-STATE-POINTER, 1 the request, 2 DLI-IO-AREA, 3 FEEDBACK-AREA, 4 LEVEL3-AREA,
// 5 POSITION-AREA, 6 SENSEG-TABLE. The walk's level-3 calls, request by request: 'R' a call of
// the usual form, 'K' a PLKEY (the request, its switch, the answer, the segment image, the
// position and SENSEG-TABLE).
constexpr const char* kWalk[] = {"R", "KR", "RKRRRR"};
int g_next = 0;  // the benchmark runs on one thread

int32_t floor_request(const ImsOps& ops, void** items) {
  const ImsBlocks blocks = ims_blocks(ops, g_names);
  ims_alloc(ops, g_names, blocks, blocks.work + kAnchorCallArea, kCallSize, kCallId, nullptr);
  unsigned char* work = ims_alloc(ops, g_names, blocks, blocks.geti + kAnchorWork, kWorkSize,
                                  kWorkId, nullptr);
  const auto item = [items](int i) { return static_cast<unsigned char*>(items[i]); };
  int32_t rc = 0;
  for (const char* call = kWalk[g_next]; *call; ++call) {
    if (*call == 'K') {
      unsigned char plkey_switch = 0;
      rc = ims_call(ops, g_names, kL2SiteL3p,
                    {ims_ref(item(1), kRequestSize), ims_ref(&plkey_switch, 1),
                     ims_ref(work + kWorkPlkeyAnswer, kKeyTableSize),
                     ims_ref(item(2) + kIoImage, kSegmentImage), ims_ref(item(5), kPositionSize),
                     ims_ref(item(6), kSensegSize)});
    } else {
      rc = ims_call(ops, g_names, kL2SiteL3p,
                    {ims_ref(item(1), kRequestSize), ims_ref(item(2), kIoSize),
                     ims_ref(item(3), kFeedbackSize), ims_ref(item(4), kLevel3Size),
                     ims_ref(item(5), kPositionSize), ims_ref(item(6), kSensegSize),
                     ims_ref(work + kWorkState, kProfileSize)});
    }
  }
  g_next = (g_next + 1) % 3;
  return rc;
}

}  // namespace

ZK_KIT_ENTRY int32_t L2FLOOR(ZK_KIT_ARGS) {
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV_FIRST(7),
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      return floor_request(ims_module_ops(frame), linkage);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(L2FLOOR)
ZK_KIT_ENTRY_NAMES_END;
