// SAFROUTE, the security router, as the security module calls it: one 68-byte SAF-ROUTE-BLOCK.
// The block is recorded, then the three names its pointers at 36, 40 and 44 address, each at the
// length the block gives at 16, 18 and 20 (at most 8; an empty item for a null pointer). The
// answer is bytes 12-14: zeros (allowed) unless a script (no request word) patches them.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kBlock = 68;

uint32_t width(const ImsCall&, int) { return kBlock; }

int32_t act(ImsCall& c) {
  unsigned char* b = c.item(0);
  if (!b) return 0;
  for (int k = 0; k < 3; ++k) {
    uint16_t length;
    std::memcpy(&length, b + 16 + 2 * k, 2);
    const void* name = ow_addr32_get(b + 36 + 4 * k);
    ims_note(c, name ? name : "", name ? (length < 8 ? length : 8) : 0);
  }
  std::memset(b + 12, 0, 3);
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kRoute{"SAFROUTE", 1, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(SAFROUTE, kRoute);
