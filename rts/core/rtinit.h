// The life of the run time in a process: process initialisation by the module init list, tidy by
// the module tidy list, and the run-unit thread accounting that lets tidy wait for other threads.
//
// Owns _zKinit, the init lock and init owner, the run-unit and thread-count monitors, the run-unit
// event and the two hook lists. Lock order: the init lock, then the run-unit monitor; hooks run
// with the init lock held and may re-enter rt_process_init (the owner returns at once).
#pragma once

#include <atomic>
#include <cstdint>

#include "cobinit.h"
#include "rts/core/rtexport.h"

struct Monitor;
struct OsEvent;
struct ThreadContext;

enum : uint32_t {
  kInitProcess = 1,  // the init list has run
  kInitSwitches = 2, // the queued run-time switches are applied
  kInitAll = 3,
};

extern "C" ZK_API std::atomic<uint32_t> _zKinit;
extern "C" ZK_API Monitor* rt_run_unit_monitor;
extern "C" ZK_API Monitor* rt_thread_count_monitor;
extern "C" ZK_API OsEvent* rt_run_unit_event;

using RtInitHook = void (*)();
using RtTidyHook = void (*)(ThreadContext* ctx);

// One line of a hook list: the module and its hook, null where the module is not built. A list
// ends with a line whose module is null.
struct RtInitEntry {
  const char* module;
  RtInitHook hook;
};
struct RtTidyEntry {
  const char* module;
  RtTidyHook hook;
};

extern const RtInitEntry rt_init_list[];
extern const RtTidyEntry rt_tidy_list[];

// Test seam: walk these lists instead of the module lists (null restores them).
void rt_hook_lists_override(const RtInitEntry* init, const RtTidyEntry* tidy);

// Runs the requested stages not yet run. Returns 1 when it ran a stage, 0 when nothing was to be
// done or the caller is itself running init (or the library is out of service).
extern "C" ZK_API int rt_process_init(uint32_t stages);
// Tidies the run time. Returns 1 when it ran or another thread had already tidied, 0 when the
// run time was not initialised. Does not return on a thread that must end at an armed base.
int rt_tidy(ThreadContext* ctx);

// True while the calling thread walks the tidy list: a failing hook resumes the walk.
bool rt_tidy_walking_here();

// Run-unit thread accounting for the thread routines.
// Takes the thread-count monitor for writing and counts one more thread; returns holding it.
extern "C" ZK_API void rt_thread_count_add();
// Counts one thread less without locking (the caller holds the thread-count monitor).
extern "C" ZK_API void rt_thread_count_sub();
// Counts the calling thread out and releases its read hold on the run-unit monitor.
extern "C" ZK_API void rt_thread_leave_run_unit();
// Returns holding the run-unit monitor for writing with no other thread in the run unit.
void rt_wait_other_threads();
// The same for the run unit's end, which from then on has begun: it also waits until no created
// thread is in its start or end steps, for those touch what the tidy frees even when the thread
// no longer counts in the run unit (a killed one).
void rt_wait_run_unit_end();
// Around a created thread's start steps (counted by its creator before the thread exists, own
// false, and adopted by the thread as it starts) and its end steps. A begin that is not counted in
// the run unit (a killed thread, a creator that no thread of the run unit waits for) is refused
// once the run unit's end has begun: false, nothing counted, and the caller parks.
bool rt_thread_steps_begin(bool counted, bool own = true);
void rt_thread_steps_adopt();
void rt_thread_steps_end(bool own = true);
void rt_run_unit_unlock();
// The number of threads the run time started that are still in the run unit.
int32_t rt_active_thread_count();
// After the other threads were ended: none is left in the run unit.
void rt_thread_count_reset();

struct ProgramHeader;
using RtCancelSortCompare = int (*)(const ProgramHeader* header_a, const ProgramHeader* header_b);
// Registers the comparison that orders the active programs at tidy; a second one is error 200.
extern "C" ZK_API void zKt_rt_register_cancel_sort_comparison(RtCancelSortCompare compare);

// The hooks of this module in the lists.
void rt_init_run_unit();                 // monitors and run-unit event
void rt_init_event_hook();               // registers on run-time event list 0
void rt_tidy_unwind_programs(ThreadContext* ctx);
void rt_tidy_sort_programs(ThreadContext* ctx);
void rt_tidy_end_programs(ThreadContext* ctx);

// Procedures of run-time event lists 0 and 3.
int rt_event_hook(ThreadContext* ctx, void* argument);
int rt_subsys_end_cancel(ThreadContext* ctx, void* subsystem);
int rt_subsys_end_unload(ThreadContext* ctx, void* subsystem);

// A subsystem record as the run-unit end procedures read it.
struct LoadedModule;
struct SubsystemRecord {
  uint32_t flags;      // 0x01: leave this subsystem alone
  uint32_t kind;       // bits 0-1: non-zero for a kind whose programs are cancelled with code 2
  int32_t id;
  LoadedModule* module;  // a loaded-module object to unload, or null
};

// The init lock, made once under the OS-layer lock; deleted when the OS layer stops.
void rt_init_lock_delete();

// The version record.
struct RtVersionRecord {
  char product[17];
  char version_letter;
  uint8_t major;
  uint8_t minor;
  uint8_t revision;
  char build_letter;
  uint8_t spare;
  uint8_t build_number[2];  // high byte first
  uint8_t patch;
  uint8_t patch2;
  char description[16];
  uint8_t spare2[2];
  uint8_t build_time[4];    // a time value, high byte first
};
extern const RtVersionRecord rt_version_record;

// Prints the version banner on the standard output and ends the run unit with 0.
extern "C" [[noreturn]] ZK_API void zKt_rt_print_version();
