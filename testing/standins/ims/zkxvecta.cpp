// zKxvecta, the abend entry: its 18-byte abend request is recorded, then it returns. Scripted, it
// ends the run unit as the abend would, with the scripted result as its return code (for death
// tests).
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int k) { return k == 0 ? 18 : 0; }

int32_t act(ImsCall& c) {
  ims_end_if_scripted(c);
  return 0;
}

constexpr ImsStandin kVector{"zKxvecta", 1, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(zKxvecta, kVector);
