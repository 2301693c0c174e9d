// DBX42STO, the DL/I stop request: recorded, then returns. Scripted, it ends the run unit as STOP
// RUN does, with the scripted result as its return code (for death tests).
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t no_items(const ImsCall&, int) { return 0; }

int32_t act(ImsCall& c) {
  if (c.scripted) {
    ims_script_take("DBX42STO", "", nullptr, nullptr, 0, &c.result);
    cobexit(c.result);
  }
  return 0;
}

const ImsStandin kSto{"DBX42STO", 0, no_items, nullptr, act};

}  // namespace

ZK_IMS_ENTRY(DBX42STO, kSto);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42STO)
ZK_KIT_ENTRY_NAMES_END;
