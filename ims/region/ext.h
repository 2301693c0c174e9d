// ZKIMSEXT, the run-unit exit: ZKIMSEXT installs ZKIMSEX2 as an exit procedure of the run unit
// (priority 120) unless the region is a DBC or MPR region (codes 1, 2); ZKIMSEXR removes it again;
// ZKIMSEX2, called by the run time when the run unit ends, tells DBX42CAN, cancels the IMS system
// modules, and (outside a DBC region) frees the control-block chains and ends the manager.
//
// State: ExtState, the module's working storage, one per process and shared by its callers
// without a lock: the installed flag and the block handed to CBL_EXIT_PROC. The procedure is
// registered at most once: installing again removes the old registration first.
#pragma once

#include <cstdint>

#include "cobexit.h"
#include "ims/common/imscommon.h"

struct ExtOps {
  const ImsOps* ims;
  int (*exit_proc)(const uint8_t* function, CblExitProcBlock* block);  // CBL_EXIT_PROC
  void* (*eloc)(const char* name, int32_t length);                     // zK_eloc
  int32_t (*cancel)(uint32_t flags, const char* name);                 // CBL_CANCEL
};

struct ExtState {
  CblExitProcBlock block;  // the procedure ZKIMSEX2 and its priority
  uint8_t function;        // of CBL_EXIT_PROC: 3 install with the block's priority, 1 remove
  char installed;          // "Y" while installed (anything else: not)
  char word[8];            // the request word for DBX42CAN
  char name[14];           // the module to cancel, blank-padded
};

// The module's call-name table (the manager's entries first).
ImsNames& ext_names();

// ZKIMSEXT: installs the exit procedure (trace module X'66'). Answers the module's return code.
int32_t ext_install(ExtState& state, const ExtOps& ops);
// ZKIMSEXR: removes it (trace module X'6E'); 0 when one was installed, else 4 (or, traced, what
// the exit hook answers).
int32_t ext_remove(ExtState& state, const ExtOps& ops);
// ZKIMSEX2: the clean-up at run-unit end (trace module X'6D', entry hook only: the blocks that
// hold the hooks are gone when it ends).
void ext_run_unit_end(ExtState& state, const ExtOps& ops);
