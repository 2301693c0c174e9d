// The level-2 layer (ZKIMSL2): one request of the engine's modules on the caller's PCBs. The
// module's binding layer hands the seven items to l2_request with its operations table; the core
// reaches the control-block manager, the storage module, the level-3 modules, the database
// position module and the trace utility only through that table.
//
// All state lives in two blocks the manager keeps per caller (the call area and the work block,
// l2layout.h) and in per-PCB save areas from the storage module; the core has no static state.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"

// Call sites of the module's own outside programs, after the manager's four.
enum L2Site : int {
  kL2SiteVpm = kImsModuleSites,  // DBX42VPM
  kL2SiteUtr,                    // ZKIMSUTR
  kL2SiteL3p,                    // DBX42L3P
  kL2SiteL3s,                    // DBX42L3S
  kL2SiteDbp,                    // DBX42DBP
};

// The module's call-name table, in site order.
ImsNames l2_names();

// The seven items as the caller passed them (null: not passed).
struct L2Items {
  unsigned char* state_pointer;  // PCB-STATE-POINTER, 4 bytes
  unsigned char* request;        // DLI-LEVEL-REQUEST, 624
  unsigned char* io;             // DLI-IO-AREA, 3,855
  unsigned char* feedback;       // FEEDBACK-AREA, 4,912
  unsigned char* level3;         // LEVEL3-AREA, 15,000
  unsigned char* position;       // POSITION-AREA, 120
  unsigned char* senseg;         // SENSEG-TABLE, 23,468
};

// Runs one request; answers the module's return code: the result of the last call it made.
int32_t l2_request(const ImsOps& ops, ImsNames& names, const L2Items& items);
