// DBX42STO, the DL/I stop request: recorded, then returns. Scripted, it ends the run unit as STOP
// RUN does, with the scripted result as its return code (for death tests).
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t no_items(const ImsCall&, int) { return 0; }

int32_t act(ImsCall& c) {
  ims_end_if_scripted(c);
  return 0;
}

constexpr ImsStandin kSto{"DBX42STO", 0, no_items, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42STO, kSto);
