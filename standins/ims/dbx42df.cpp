// DBX42DF, the DL/I engine's file module: function (native halfword), a 32-byte file name and a
// 2-byte status. Function 5 removes the named file (trailing spaces cut), so that the next OPEN
// OUTPUT creates it; the status gets "00", or "35" when there was no file to remove. Other
// functions are only recorded.
#include <unistd.h>

#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall&, int k) { return k == 0 ? 2 : k == 1 ? 32 : 2; }

std::string word(const ImsCall& c) {
  uint16_t f = 0;
  if (c.item(0)) std::memcpy(&f, c.item(0), 2);
  return std::to_string(f);
}

int32_t act(ImsCall& c) {
  if (c.request != "5" || !c.item(1)) return 0;
  std::string name(reinterpret_cast<const char*>(c.item(1)), 32);
  name.erase(name.find_last_not_of(' ') + 1);
  const bool removed = !name.empty() && unlink(name.c_str()) == 0;
  if (c.item(2)) std::memcpy(c.item(2), removed ? "00" : "35", 2);
  return 0;
}

const ImsStandin kDf{"DBX42DF", 3, width, word, act};

}  // namespace

ZK_IMS_ENTRY(DBX42DF, kDf);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42DF)
ZK_KIT_ENTRY_NAMES_END;
