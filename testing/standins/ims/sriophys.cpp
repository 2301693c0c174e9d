// SRIOPHYS, the screen module, as the window service calls it to remove its window: the window
// block (1255 bytes), the window image (116) and the field table (281) are recorded; nothing is
// drawn or answered.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int k) {
  static constexpr uint32_t kWidths[] = {1255, 116, 281};
  return k < 3 ? kWidths[k] : 0;
}

int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kScreen{"SRIOPHYS", 3, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(SRIOPHYS, kScreen);
