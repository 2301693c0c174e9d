// KIT91 and KIT91T: see kit91.h.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cobkit_prog.h"
#include "modules/kit91.h"

// Pairs a caller of x"91" with a program that can be its CHAIN target. KIT91 feeds the call from
// its plan and fills the report only once the call returns. KIT91T writes its count and items into
// one static record, which stays readable through kit91_seen() after the run ends.
ZK_KIT_MODULE();

namespace {

unsigned char ws[4];
const unsigned char empty_image[] = {0x87};
ZkKitProgram kit91 = zk_kit_program("KIT91\0", ws, sizeof ws, empty_image, 0);
constexpr auto two_params = zk_kit_params<2>();

unsigned char t_ws[4];
ZkKitProgram kit91t = zk_kit_program("KIT91T\0", t_ws, sizeof t_ws, empty_image, 0);
constexpr auto three_params = zk_kit_params<3>();

Kit91Seen seen;

}  // namespace

ZK_KIT_ENTRY Kit91Seen* kit91_seen() { return &seen; }

ZK_KIT_ENTRY int32_t KIT91(ZK_KIT_ARGS) {
  return zk_kit_run(kit91, two_params.data(), ZK_KIT_ARGV,
                    [&](void** linkage, ProgramFrame& frame) -> int32_t {
                      auto* plan = static_cast<Kit91Plan*>(linkage[0]);
                      auto* report = static_cast<Kit91Report*>(linkage[1]);
                      // Local copies keep the plan's options and function unchanged by the call;
                      // the block is passed in place.
                      uint8_t result = plan->options;
                      uint8_t function = plan->function;
                      int32_t rc = zk_kit_call(frame, "\x91", &result, &function, &plan->block);
                      report->result = result;
                      report->block0 = plan->block[0];
                      // Never cleared here, so the caller must zero it beforehand to detect a
                      // CHAIN that did not return.
                      report->returned = 1;
                      return rc;
                    });
}

ZK_KIT_ENTRY int32_t KIT91T(ZK_KIT_ARGS) {
  return zk_kit_run(kit91t, three_params.data(), ZK_KIT_ARGV,
                    [&](void** linkage, ProgramFrame& frame) -> int32_t {
                      ++seen.runs;
                      seen.received = (frame.frame_flags & kFrame16BitCounts) ? frame.argc16
                                                                               : frame.argc8;
                      // A null item leaves the previous run's value in the record.
                      if (linkage[0]) seen.result = *static_cast<unsigned char*>(linkage[0]);
                      if (linkage[1]) seen.function = *static_cast<unsigned char*>(linkage[1]);
                      if (auto* block = static_cast<unsigned char*>(linkage[2])) {
                        // The first byte counts those after it: 5 copies 6 bytes, while 40 is
                        // capped at 32, the size of seen.block.
                        std::memcpy(seen.block, block, std::min<size_t>(1u + block[0], 32));
                      }
                      return 60;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
  ZK_KIT_NAME(KIT91)
  ZK_KIT_NAME(KIT91T)
ZK_KIT_ENTRY_NAMES_END;
