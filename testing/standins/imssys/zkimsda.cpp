// ZKIMSDA, the KDXA session module, standing in for the system's own: a KDXA-REQUEST of four
// big-endian halfwords (version, function, return code, reason code), then for sign-on and PSB
// allocation the PSB name and the option (the caller id "/AERTDLI" for sign-on). Scripts are
// keyed by the function as decimal text ("1" sign on, "6" allocate a PSB, ...). Every call
// writes the return code (the scripted result, default 0) into the request and answers it; the
// reason is 0 unless a script patches request bytes 6-7. The request, PSB name and option are
// recorded as passed.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int) { return 8; }

std::string function(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  return r ? std::to_string((r[2] << 8) | r[3]) : std::string();
}

int32_t act(ImsCall& c) {
  const int32_t rc = c.scripted ? c.result : 0;
  if (unsigned char* r = c.item(0)) {
    r[4] = static_cast<unsigned char>(rc >> 8);
    r[5] = static_cast<unsigned char>(rc);
    r[6] = r[7] = 0;
  }
  return rc;
}

constexpr ImsStandin kDa{"ZKIMSDA", 3, width, function, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSDA, kDa);
