// DBX42DF, the DL/I engine's file module: function (native halfword), a file name (32 bytes;
// 260 for function 1, the check before the call trace's output opening) and a 2-byte status.
// Function 5 removes the named file (trailing spaces cut), so that the next OPEN OUTPUT creates
// it; the status gets "00", or "35" when there was no file to remove. Other functions are only
// recorded: function 1 leaves the status as it is unless a script patches it (item 2).
#include <unistd.h>

#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

std::string word(const ImsCall& c) {
  uint16_t f = 0;
  if (c.item(0)) std::memcpy(&f, c.item(0), 2);
  return std::to_string(f);
}

uint32_t width(const ImsCall& c, int k) {
  if (k != 1) return 2;
  return c.request == "1" ? 260 : 32;
}

int32_t act(ImsCall& c) {
  if (c.request != "5" || !c.item(1)) return 0;
  std::string name(reinterpret_cast<const char*>(c.item(1)), 32);
  name.erase(name.find_last_not_of(' ') + 1);
  const bool removed = !name.empty() && unlink(name.c_str()) == 0;
  if (c.item(2)) std::memcpy(c.item(2), removed ? "00" : "35", 2);
  return 0;
}

constexpr ImsStandin kDf{"DBX42DF", 3, width, word, act};

}  // namespace

ZK_IMS_ENTRY(DBX42DF, kDf);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42DF)
ZK_KIT_ENTRY_NAMES_END;
