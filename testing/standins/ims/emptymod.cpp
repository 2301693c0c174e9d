// A system module with nothing to do here, built once per name (ZK_EMPTY_ENTRY: ZKIMSSYS, ZKEXEC,
// ZKIMSJCL): a call is recorded without items and answers 0; its cancel routine is recorded
// (imsstandin.h), so that a test that has loaded it sees when it is cancelled.
#include "imsstandin.h"

ZK_KIT_MODULE();

#define ZK_EMPTY_TEXT2(x) #x
#define ZK_EMPTY_TEXT(x) ZK_EMPTY_TEXT2(x)

namespace {

uint32_t width(const ImsCall&, int) { return 0; }
int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kEmpty{ZK_EMPTY_TEXT(ZK_EMPTY_ENTRY), 0, width, nullptr, act, true};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZK_EMPTY_ENTRY, kEmpty);
