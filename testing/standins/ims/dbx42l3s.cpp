// DBX42L3S, the level-3 module of the alternate access path, in the level-2 layer's seven-item
// form: the 624-byte request (target name at 0, function at 8, return code at 19, the answer
// byte at 71), the 3,855-byte I/O area, the 4,912-byte feedback area, the 15,000-byte level-3
// area, the 120-byte position area, the 23,468-byte sensitive-segment table and the 1,530-byte
// segment profile. Every item is recorded and patchable whole; the return code is "0000" unless
// a script patches it (item 0, offset 19), as it does the byte at 71.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int k) {
  static constexpr uint32_t widths[] = {624, 3855, 4912, 15000, 120, 23468, 1530};
  return widths[k];
}

std::string word(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  return r ? std::string(reinterpret_cast<const char*>(r) + 8, 8) : std::string();
}

int32_t act(ImsCall& c) {
  if (unsigned char* r = c.item(0)) std::memcpy(r + 19, "0000", 4);
  return 0;
}

constexpr ImsStandin kL3s{"DBX42L3S", 7, width, word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42L3S, kL3s);
