// DBX42DBP, the database position module, as the level-2 layer calls it: the 3,855-byte I/O area
// (the level-2 function code in its first 8 bytes, "2" in the ninth), the 15,000-byte level-3
// area, the 120-byte position area, the 23,468-byte sensitive-segment table and the 21,514-byte
// PCB state. Every item is recorded and patchable whole; scripts are keyed on the function code.
// Unscripted it changes nothing and answers 0.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int k) {
  static constexpr uint32_t widths[] = {3855, 15000, 120, 23468, 21514};
  return widths[k];
}

int32_t act(ImsCall&) { return 0; }

constexpr ImsStandin kDbp{"DBX42DBP", 5, width, ims_request_word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42DBP, kDbp);
