// ZKIMSCC0, the commit module: a 14-byte request, its function in the first 8 characters
// ("COMMIT  ", "PREPARE "), a native result halfword at +8 and a native halfword at +12. The
// request is recorded; unscripted, the result stays as the caller left it. Scripts are keyed by
// the function and set the result by patching item 0 at 8.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int) { return 14; }
int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kCc0{"ZKIMSCC0", 1, width, ims_request_word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSCC0, kCc0);
