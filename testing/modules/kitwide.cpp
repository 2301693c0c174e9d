// KITWIDE: see kitwide.h.
#include <cstdint>

#include "cobkit_prog.h"
#include "modules/kitwide.h"

// Records what one call delivers. The body that zk_kit_run invokes copies the linkage pointers
// into the module's one seen record, then calls x"91" through its own frame and stores the answers
// there. Later runs overwrite those fields while runs keeps counting, and kit_wide_seen hands out
// the record's address, not a snapshot.
ZK_KIT_MODULE();

namespace {

static_assert(kKitWideItems == kZkKitMaxWords, "KITWIDE takes as many items as a kit program can");

const unsigned char empty_image[] = {0x87};
unsigned char wide_ws[4];
ZkKitProgram kitwide = zk_kit_program("KITWIDE\0", wide_ws, sizeof wide_ws, empty_image, 0);
constexpr auto wide_params = zk_kit_params<kKitWideItems>();

KitWideSeen seen;

}  // namespace

ZK_KIT_ENTRY KitWideSeen* kit_wide_seen() { return &seen; }

ZK_KIT_ENTRY int32_t KITWIDE(ZK_KIT_ARGS) {
  return zk_kit_run(kitwide, wide_params.data(), ZK_KIT_ARGV,
                    [&](void** linkage, ProgramFrame& frame) -> int32_t {
                      ++seen.runs;
                      for (int i = 0; i < kKitWideItems; ++i) seen.linkage[i] = linkage[i];
                      uint8_t result = 0;
                      uint8_t function = 16;
                      // Preset to 0xFF so that a count the call leaves unwritten stands out from
                      // 20.
                      uint8_t count = 0xFF;
                      zk_kit_call(frame, "\x91", &result, &function, &count);
                      seen.x91_result = result;
                      seen.x91_count = count;
                      return kKitWideAnswer;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
  ZK_KIT_NAME(KITWIDE)
ZK_KIT_ENTRY_NAMES_END;
