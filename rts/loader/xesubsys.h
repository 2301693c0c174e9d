// Program subsystems: groups of loaded programs cancelled together. Each program carries its
// subsystem id in its header (0: none); CBL_SUBSYSTEM declares a subsystem around a program,
// cancels one or puts the calling program into the current one; programs first initialised while
// a subsystem program calls them inherit its id. In a server run (call-state mode bits 0x01 or
// 0x02) the run-unit block of the server support records the subsystems made in its run unit,
// which are cancelled when it ends.
//
// Owns the id allocator (a counter and its wrapped flag). Locks: the allocator and every cancel
// run under the save-area walk; a cancel takes the entry-table lock before the walk (the loaders'
// cancel operations take it, and it comes first). A run-unit block's id array is changed under
// the service monitor (sv_monitor).
#pragma once

#include <cstdint>

#include "cobextern.h"
#include "rts/core/rtexport.h"

struct ProgramHeader;
struct SvRunUnitBlock;
struct ThreadContext;

// The run-unit block of the thread's server run, or null outside a server run or without one.
SvRunUnitBlock* xe_subsys_run_block(ThreadContext* ctx);
// True when the thread runs a server run (call-state mode bits 0x01 or 0x02).
bool xe_subsys_server_run(ThreadContext* ctx);

// xe_subsys_new_id, xe_subsys_set_id, xe_subsys_cancel and xe_prog_subsys_inherit are declared in
// cobextern.h. The cancel's flags:
enum : int {
  kSubsysClearId = 0x01,      // clear the id of each matching program
  kSubsysSpareLoaded = 0x02,  // spare load state 0x0001 as well as 0x0002
  kSubsysCancelled = 0x04,    // walk the cancelled list instead of the active list
  kSubsysBothLists = 0x08,    // then walk again with 0x04
};
// The allocator's state, for tests: the counter and the wrapped flag.
void xe_subsys_alloc_preset(uint16_t counter, bool wrapped);
// Adds an id to the block's array (first zero slot, else grown by one; no memory is run-time
// error 105), or zeroes its slot. Under the service monitor.
void xe_subsys_block_add(SvRunUnitBlock* block, uint16_t id);
void xe_subsys_block_remove(SvRunUnitBlock* block, uint16_t id);

// Init hook: registers on run-time event list 0 the procedure that registers the block-created
// and block-ending procedures.
void xe_subsys_init();
// Run-time event lists 1 (a block made: its id array) and 3 (a block ends: its subsystems
// cancelled unless it keeps them, and its array emptied).
int xe_subsys_block_created(ThreadContext* ctx, void* block);
int xe_subsys_block_ending(ThreadContext* ctx, void* block);
