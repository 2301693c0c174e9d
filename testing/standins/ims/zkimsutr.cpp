// ZKIMSUTR, the IMS call trace: a 28-byte request (event halfword at 2, length fullword at 4,
// flag halfword at 10, caller at 12, label at 20, all native) and, for the events that have one,
// the text or data item. The request and that many bytes of the item (at most 1,280, the largest
// text buffer a caller passes) are recorded; nothing is answered.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kMaxText = 1280;

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 28;
  if (!c.item(0)) return 0;
  uint32_t length;
  std::memcpy(&length, c.item(0) + 4, 4);
  return length < kMaxText ? length : kMaxText;
}

int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kUtr{"ZKIMSUTR", 2, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSUTR, kUtr);
