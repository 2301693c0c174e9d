// ZKDBUJC1, the job step's start-up print module: no items; the call is recorded, 0 answered.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int) { return 0; }
int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kStart{"ZKDBUJC1", 0, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKDBUJC1, kStart);
