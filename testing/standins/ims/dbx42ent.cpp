// DBX42ENT, the DL/I engine's program starter: the 48-byte ENT-REQUEST and, when the caller asks
// for PCB copies (offset 30 'Y'), the OPA area (recorded up to its first 550-byte slot). It
// starts nothing: the scripted result, else 0, goes into the result field at 32 (native
// fullword) and is answered.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kRequest = 48;
constexpr uint32_t kOpaSlot = 550;

// The OPA area is passed when the request's offset 30 holds 'Y'.
uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return kRequest;
  return c.item(0) && c.item(0)[30] == 'Y' ? kOpaSlot : 0;
}

int32_t act(ImsCall& c) {
  const int32_t result = c.scripted ? c.result : 0;
  if (c.item(0)) std::memcpy(c.item(0) + 32, &result, 4);
  return result;
}

constexpr ImsStandin kEnt{"DBX42ENT", 2, width, nullptr, act};

}  // namespace

ZK_IMS_ENTRY(DBX42ENT, kEnt);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42ENT)
ZK_KIT_ENTRY_NAMES_END;
