// Monitors: the module locks of the run time, read and write locks recursive for their owner.
//
// A monitor lives in a slot (a pointer word owned by the module that uses it, null while no monitor
// exists). Every monitor is on the list of all monitors unless made with kMonUnlisted, so that the
// thread reset can re-initialise them. The list lock is a leaf lock; a monitor's own critical
// section is held only inside these operations.
//
// This is the least monitor the core needs: read and write holds with nesting (a read inside the
// owner's write counts as a write level). Browse holds and upgrades come with the full monitor.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

struct Monitor;

enum : uint32_t {
  kMonReaderPref = 0x01,
  kMonWriterPref = 0x02,
  kMonNoError = 0x10,   // create: a taken slot is no error; destroy: an empty slot is no error
  kMonUnlisted = 0x20,
};

// Creates a monitor in slot. A taken slot is error 108 (0 with kMonNoError); no memory is 105.
extern "C" ZK_API int rt_monitor_create(Monitor** slot, uint32_t flags);
// Destroys the monitor in slot and empties the slot. An empty slot is error 108 (0 with
// kMonNoError). Nobody may hold or wait on the monitor.
extern "C" ZK_API int rt_monitor_destroy(Monitor** slot, uint32_t flags);

extern "C" ZK_API void op_monitor_read(Monitor* m);
extern "C" ZK_API void op_monitor_unread(Monitor* m);
extern "C" ZK_API void op_monitor_write(Monitor* m);
extern "C" ZK_API void op_monitor_unwrite(Monitor* m);
// True when the calling thread holds m for writing.
bool op_monitor_write_held(Monitor* m);

// Re-initialises one monitor, or the list lock and every listed monitor: holds are discarded.
void rt_monitor_reset(Monitor** slot);
void rt_monitor_reset_all();

// Init and tidy hooks: empty the list.
void rt_monitor_module_init();
void rt_monitor_module_tidy(struct ThreadContext*);
