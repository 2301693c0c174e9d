// Program records: the save area the run time hangs on each program header, the two process-wide
// lists of programs (active: data in its last used state; cancelled: cancelled or never
// initialised), walks over them, cancel and final release, and the per-program procedure lists.
//
// Owns every ProgramRecord (heap tag 107) and the program monitors and program locks it destroys at
// final release. Invariant: a header with a record is on exactly one list; state flag kHdrCancelled
// is set exactly when it is on the cancelled list; the active count is the length of the active list.
//
// Locks: the save-area monitor (one, made by the init hook) guards both lists, the count and the
// walk-flag stack; it is taken for writing and is recursive for its owner, and walks keep it from
// begin to end. A program's own monitor (header->monitor) is taken after the save-area monitor,
// never before; final release takes the save-area monitor inside the program monitor its caller
// holds, so callers of rt_savarea_free take the save-area monitor first. The entry-table monitor,
// when held, comes before the save-area monitor: record creation looks its program up in the entry
// table, so it is called without the save-area monitor or with the entry-table monitor already held.
// Procedure lists carry their own monitors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobcall.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtplist.h"
#include "rts/loader/ldrecords.h"

struct LoadedModule;
struct ThreadContext;

extern "C" ZK_API Monitor* rt_savarea_monitor;

enum : uint32_t {
  kWalkActive = 0x01,
  kWalkCancelled = 0x02,
  kWalkInCancelled = 0x80,  // kept by the walk: it has passed into the cancelled list
  kWalkDepthMax = 64,
};

// Takes the save-area monitor, pushes the current walk flags (more than 64 nested walks is internal
// error 200), sets flags and returns the first header, or null.
extern "C" ZK_API ProgramHeader* rt_savarea_walk_begin(uint32_t flags);
// The next header of the walk (null: the first), or null at the end.
extern "C" ZK_API ProgramHeader* zKt_rt_savarea_step_p(ProgramHeader* header);
// Pops the walk flags (an empty stack is internal error 200) and releases the monitor.
extern "C" ZK_API void rt_savarea_walk_end();
// Ends a walk begun in the scope when the scope ends.
struct SavareaWalkEnd {
  SavareaWalkEnd() = default;
  SavareaWalkEnd(const SavareaWalkEnd&) = delete;
  SavareaWalkEnd& operator=(const SavareaWalkEnd&) = delete;
  ~SavareaWalkEnd() { rt_savarea_walk_end(); }
};

// Makes the header's zero-filled record: base name, empty directory and extension, load header.
// No memory is run-time error 105 naming the program. Without find_load_header the load header is
// left null for the caller to store: a loader that makes the record before it registers the
// program's entries stores its main entry there once made.
ProgramRecord* rt_savarea_record_create(ProgramHeader* header, bool find_load_header = true);
// Frees a record and clears the header's record word.
void rt_savarea_record_free(ProgramRecord* record);
// The entry or module a program was loaded from, also stored in its record. For kind above 1 the
// module cell's operation 7; otherwise a find-only look-up of the program name in the entry table,
// telling the entry's program_found operation. Nothing found is internal error 200.
extern "C" ZK_API void* zKt_rt_savarea_ldhdr_find(ProgramHeader* header);
// Directory, base name and extension of the record joined into buffer, or into a new block of
// the three lengths + 3 (tag 106) when buffer is null. No memory is run-time error 105.
char* rt_savarea_path_build(ProgramHeader* header, char* buffer);

// List moves. Callers hold the save-area monitor. Broken preconditions are internal error 200.
void rt_savarea_link_active(ProgramHeader* header);       // needs kHdrCancelled and kHdrInitData
void rt_savarea_unlink_cancelled(ProgramHeader* header);  // the same
void rt_savarea_move_to_cancelled(ProgramHeader* header); // needs kHdrCancelled clear
inline void rt_savarea_activate(ProgramHeader* header) { rt_savarea_link_active(header); }
inline void rt_savarea_reactivate(ProgramHeader* header) {
  rt_savarea_unlink_cancelled(header);
  rt_savarea_link_active(header);
}
// Takes both monitors itself (the program's made on demand) and links the header active.
void rt_savarea_activate_locked(ProgramHeader* header);
// Under both monitors moves a cancelled program back to the active list and clears its subsystem.
void rt_savarea_revive(ProgramHeader* header);

// Orders the active list by compare (negative: a first). A walk in progress is internal error 200.
using SavareaCompare = int (*)(const ProgramHeader* a, const ProgramHeader* b);
extern "C" ZK_API void rt_savarea_sort(SavareaCompare compare);
// The addresses of the two list heads.
void rt_savarea_list_heads(ProgramRecord*** active, ProgramRecord*** cancelled);
// The number of programs on the active list.
uint32_t rt_savarea_active_count();

// The loaded module of a program: the module cell for kind above 1; null while no native module
// can be found from an entry.
LoadedModule* rt_savarea_module(ProgramHeader* header);

// --- Per-program procedures -----------------------------------------------------------------

// The program's cancel-procedure list: the record's own, or for a per-context program that of the
// thread's current data context, made on demand (no memory: run-time error 105).
GpPriorityList* rt_savarea_proc_list(ThreadContext* ctx, ProgramHeader* header);
// Posts a node holding a copy of length bytes of data on the cancel list; null when no memory.
PostedProcNode* rt_savarea_proc_add(ProgramHeader* header, int32_t priority, RtPostedProc procedure,
                                    const void* data, size_t length);
// Posts a caller-owned node on the cancel list.
void rt_savarea_proc_post(ProgramHeader* header, PostedProcNode* node, int32_t priority,
                          RtPostedProc procedure, void* argument);
// Posts a node holding a copy of the data on the free-procedure list; null when no memory.
PostedProcNode* rt_savarea_free_proc_add(ProgramHeader* header, int32_t priority,
                                         RtPostedProc procedure, const void* data, size_t length);
// Takes a cancel-list node off its list unless it was already called; with call non-zero calls it
// once with event 4 first. A node with its own copy is freed.
void rt_savarea_proc_remove(ThreadContext* ctx, PostedProcNode* node, int call);
// Moves a cancel-list node to another priority.
void rt_savarea_proc_requeue(ThreadContext* ctx, PostedProcNode* node, int32_t priority);
// Calls and removes every procedure of the cancel list (current data context) or of the free list,
// in priority order, each as procedure(ctx, header, event, data).
void rt_savarea_cancel_procs_run(ThreadContext* ctx, ProgramHeader* header, int32_t event);
void rt_savarea_free_procs_run(ThreadContext* ctx, ProgramHeader* header, int32_t event);

// --- Cancel and final release -----------------------------------------------------------------

enum : uint32_t {
  kCancelKeepSubsystem = 0x06,     // 0x02 or 0x04
  kCancelAllContexts = 0x20,
  kCancelKeepArrays = 0x40,
  kCancelKeepSubsystemAlways = 0x80,
};

// Cancels one program (see the .cpp): answers 1, or 0 when it stays active because data of other
// contexts remains or kCancelKeepArrays was given.
extern "C" ZK_API int rt_savarea_cancel(ThreadContext* ctx, ProgramHeader* header, uint32_t flags);
// Final release of a cancelled program. The caller holds the program monitor for writing (taken
// after the save-area monitor); it is released and destroyed here. The record stays for
// rt_savarea_record_free.
void rt_savarea_free(ThreadContext* ctx, ProgramHeader* header);

// Init hook: makes the save-area monitor and empties the lists. Tidy hook: destroys the monitor.
void rt_savarea_init();
void rt_savarea_tidy(ThreadContext* ctx);

// CBL_CANCEL_PROC (cobcall.h) posts its procedures on the programs' cancel lists.
