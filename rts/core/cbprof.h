// The paragraph profiler: per-program counters of how often each paragraph ran and how many
// milliseconds it took, counted per thread, merged into the program's when a thread's block goes,
// and appended to the program's ".ipf" file when the program is cancelled; and the five cells
// through which program management and CBL_PROF reach it, filled by the init hook.
#pragma once

#include <cstdint>

#include "cobprof.h"
#include "rts/core/rtexport.h"

struct CbThreadArea;
struct ProgramFrame;
struct ProgramHeader;
struct ThreadContext;

// The event routine: (context, frame, tick in milliseconds, event, paragraph) -> 0.
using ProfEventProc = int32_t (*)(ThreadContext* ctx, ProgramFrame* frame, uint32_t tick,
                                  int32_t type, uint32_t paragraph);
using ProfCancelProc = int32_t (*)(ThreadContext* ctx, ProgramHeader* header);

// Event codes.
enum : int32_t {
  kProfTick = 0,
  kProfEnter = 1,
  kProfLeave = 2,
  kProfIgnore = 3,
  kProfEnd = 257,
};

// The two cells that are not exported (the other three are in cobprof.h). Written only by
// cb_prof_init; read without a lock.
extern ProfCancelProc xe_prof_cancel_hook;
extern ProfEventProc cb_prof_event_proc;

// Reads a cell as the program-management call sites do.
template <class T>
inline T prof_cell(T& cell) {
  return __atomic_load_n(&cell, __ATOMIC_ACQUIRE);
}

// The procedures of the two sets. Init: makes the program's block once (no memory: error 105).
// Enter (per-thread set): records the thread's stack depth and opens the program's own entry.
// Exit: the end event with the current tick. Write: merges every thread's counts and appends the
// program's records to its file, then frees the block; a seek, write or close of the file that
// fails is then the run-time error its failure maps to (a short write: 7), and no partial record
// stays in the file. Events: see cbprof.cpp.
int32_t cb_prof_prog_init(ProgramHeader* header);
int32_t cb_prof_prog_init2(ProgramHeader* header);
int32_t cb_prof_prog_enter(ThreadContext* ctx, ProgramFrame* frame);
int32_t cb_prof_prog_exit(ThreadContext* ctx, ProgramFrame* frame);
int32_t cb_prof_write(ThreadContext* ctx, ProgramHeader* header);
int32_t cb_prof_event(ThreadContext* ctx, ProgramFrame* frame, uint32_t tick, int32_t type,
                      uint32_t paragraph);
int32_t cb_prof_event2(ThreadContext* ctx, ProgramFrame* frame, uint32_t tick, int32_t type,
                       uint32_t paragraph);

// The thread's area goes: its blocks of every program are merged and freed, and its shared
// stack freed. Called by the area's destroy procedure.
void cb_prof_thread_end(CbThreadArea* area);

// The tick source: CLOCK_MONOTONIC milliseconds. Tests install their own (null restores it).
using ProfTickProc = uint32_t (*)();
void cb_prof_tick_source(ProfTickProc proc);

// Init hook: fills the cells from the tunable profile_behavior (0: per-program set, and the entry
// cell emptied; else the per-thread set).
void cb_prof_init();
