// DBX42LIT, the literal module, recording in place of the system's own: the 10-character key and
// the answer item at the key's width (the width table of ims/interfaces/dbx42lit.h) are
// recorded, and the answer gets only what a script for the key patches into it, within that
// width; an unscripted call writes nothing. For tests that must see the calls or need another
// answer.
#include "imsstandin.h"
#include "ims/interfaces/dbx42lit.h"

ZK_KIT_MODULE();

namespace {

std::string key(const ImsCall& c) {
  const unsigned char* k = c.item(0);
  return k ? std::string(reinterpret_cast<const char*>(k), 10) : std::string();
}

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 10;
  const dbx42lit::Literal* l = c.request.size() == 10 ? dbx42lit::find(c.request.data()) : nullptr;
  return k == 1 && l ? static_cast<uint32_t>(l->answer.size()) : 0;
}

int32_t act(ImsCall&) { return 0; }

constexpr ImsStandin kLit{"DBX42LIT", 2, width, key, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42LIT, kLit);
