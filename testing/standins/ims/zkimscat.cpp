// ZKIMSCAT, the catalogue: a 36-byte request whose first 8 characters are its word ("OPENCAT ").
// The request is recorded; nothing is answered. Scripts are keyed by the word.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int) { return 36; }
int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kCat{"ZKIMSCAT", 1, width, ims_request_word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSCAT, kCat);
