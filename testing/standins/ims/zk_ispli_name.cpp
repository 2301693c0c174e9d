// zK_ISPLI_NAME, the run time's test for a PL/I program: a 30-byte name buffer holding a
// NUL-terminated name. Answers 0 when the setting "PLI <name>" of zK_ISPLI_NAME is there (the
// script lists the name as PL/I), else 4.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kName = 30;

uint32_t width(const ImsCall&, int) { return kName; }

int32_t act(ImsCall& c) {
  const unsigned char* b = c.item(0);
  if (!b) return 4;
  const std::string name(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), kName));
  char found;
  return ims_setting_get("zK_ISPLI_NAME", ("PLI " + name).c_str(), &found, 0) < 0 ? 4 : 0;
}

constexpr ImsStandin kIspli{"zK_ISPLI_NAME", 1, width, nullptr, act};

}  // namespace

ZK_IMS_ENTRY(zK_ISPLI_NAME, kIspli);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(zK_ISPLI_NAME)
ZK_KIT_ENTRY_NAMES_END;
