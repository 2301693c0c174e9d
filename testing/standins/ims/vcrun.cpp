// VCRUN, the run-time cancel service as the entry driver calls it: the 14-byte VCRUN-REQUEST
// (function, four zeros, program name) is recorded; nothing is cancelled.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int) { return 14; }

int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kVcrun{"VCRUN", 1, width, nullptr, act};

}  // namespace

ZK_IMS_ENTRY(VCRUN, kVcrun);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(VCRUN)
ZK_KIT_ENTRY_NAMES_END;
