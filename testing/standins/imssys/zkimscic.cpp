// ZKIMSCIC, region control, standing in for the system's own: a 33-byte CIC-REQUEST and, for
// "GUIB", a 4-byte address cell. "ADRE" is only recorded; "GUIB" answers 0 in the cell unless a
// script patches in the address of a UIB the test keeps in low storage. Scripts are keyed by the
// request's first four characters.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int k) { return k == 0 ? 33 : 4; }

std::string word(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  return r ? std::string(reinterpret_cast<const char*>(r), 4) : std::string();
}

int32_t act(ImsCall& c) {
  if (c.request == "GUIB" && c.item(1)) std::memset(c.item(1), 0, 4);
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kCic{"ZKIMSCIC", 2, width, word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSCIC, kCic);
