// DBX42FIT, the text fitter: a 4-byte control (the value's length and the width to fill, native
// halfwords), the value, and the target. Writes the value up to its last non-blank character
// into the target, cut at the width, and nothing past it: a blank value writes nothing. The
// control, the value and the target (at the width, as left) are recorded.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint16_t half(const ImsCall& c, int at) {
  uint16_t v = 0;
  if (c.item(0)) std::memcpy(&v, c.item(0) + at, 2);
  return v;
}

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 4;
  return half(c, k == 1 ? 0 : 2);
}

int32_t act(ImsCall& c) {
  const unsigned char* value = c.item(1);
  unsigned char* target = c.item(2);
  if (!value || !target) return 0;
  uint32_t n = half(c, 0);
  while (n > 0 && value[n - 1] == ' ') --n;
  const uint32_t room = half(c, 2);
  std::memcpy(target, value, n < room ? n : room);
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kFit{"DBX42FIT", 3, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42FIT, kFit);
