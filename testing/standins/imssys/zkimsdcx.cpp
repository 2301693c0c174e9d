// ZKIMSDCX, the data-capture exit manager, standing in for the system's own: it records each
// DCX-REQUEST at the width of its kind and answers nothing, with return code 0. Widths: a change
// notice (kinds 10-12, 20-25, 30-33) 19 bytes, the call-completion notice (42) 16, the request of
// kind 50 that the AIB interface sends 18 (kind, six zero bytes, caller name), any other kind its
// 2-byte kind. Scripts are keyed by the kind as decimal text ("50").
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint16_t kind(const ImsCall& c) {
  uint16_t v = 0;
  if (c.item(0)) std::memcpy(&v, c.item(0), 2);
  return v;
}

std::string request(const ImsCall& c) {
  return c.item(0) ? std::to_string(kind(c)) : std::string();
}

uint32_t width(const ImsCall& c, int k) {
  if (k != 0) return 0;
  const uint16_t n = kind(c);
  if ((n >= 10 && n <= 12) || (n >= 20 && n <= 25) || (n >= 30 && n <= 33)) return 19;
  if (n == 42) return 16;
  if (n == 50) return 18;
  return 2;
}

int32_t act(ImsCall&) { return 0; }

constexpr ImsStandin kDcx{"ZKIMSDCX", 1, width, request, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSDCX, kDcx);
