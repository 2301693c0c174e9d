// ZKDBUJC3, the job step's print module: one 80-character print line, kept in the recorder as
// the call's item; 0 answered.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int) { return 80; }
int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kPrint{"ZKDBUJC3", 1, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKDBUJC3, kPrint);
