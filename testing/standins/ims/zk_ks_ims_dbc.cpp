// zK_KS_IMS_DBC, the database configuration module: the 100-character text, its native 4-byte
// length, the 4096-byte answer buffer, the native 4-byte buffer size (on return the bytes used)
// and two 4-byte answer fields. The call is recorded with every item; the bytes used become 1 (no
// records), and a script's patches fill the buffer (item 2) and the bytes used (item 3).
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kWidths[] = {100, 4, 4096, 4, 4, 4};

uint32_t width(const ImsCall&, int k) { return kWidths[k]; }

int32_t act(ImsCall& c) {
  if (unsigned char* used = c.item(3)) {
    const int32_t none = 1;
    std::memcpy(used, &none, 4);
  }
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kDbc{"zK_KS_IMS_DBC", 6, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(zK_KS_IMS_DBC, kDbc);
