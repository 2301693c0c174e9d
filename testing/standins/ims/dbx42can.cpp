// DBX42CAN, the DL/I cancel request: the 8-character request word and, when passed, a 12-byte
// block are recorded; nothing is answered. The cancel routine is recorded (imsstandin.h).
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int k) { return k == 0 ? 8 : 12; }
int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kCan{"DBX42CAN", 2, width, ims_request_word, act, true};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42CAN, kCan);
