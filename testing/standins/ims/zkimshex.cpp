// ZKIMSHEX, the IMS hexadecimal display: a native halfword length, the bytes, and three answer
// areas (8/8/8, 4/8/8 or 4/8/2 bytes as the callers pass them; the call trace's listing passes
// a 100-byte piece and three 100-character lines). Every caller passes a length its areas hold.
// For each of the length bytes it writes the upper-case high digit into area 2 and the low digit
// into area 3; area 1 and every byte past the length stay as they were. The length (at most
// 100, the widest areas) and the bytes are recorded, and each area up to that length.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint16_t kMax = 100;

uint16_t length(const ImsCall& c) {
  if (!c.item(0)) return 0;
  uint16_t n;
  std::memcpy(&n, c.item(0), 2);
  return n < kMax ? n : kMax;
}

uint32_t width(const ImsCall& c, int k) { return k == 0 ? 2 : length(c); }

int32_t act(ImsCall& c) {
  if (c.seen < 5 || !c.item(1) || !c.item(3) || !c.item(4)) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  const uint16_t n = length(c);
  for (uint16_t i = 0; i < n; ++i) {
    c.item(3)[i] = kDigits[c.item(1)[i] >> 4];
    c.item(4)[i] = kDigits[c.item(1)[i] & 0xF];
  }
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kHex{"ZKIMSHEX", 5, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSHEX, kHex);
