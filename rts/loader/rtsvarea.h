// Program records: the active and cancelled programs of the process, and their walks.
//
// Until programs can be loaded both lists are empty; the walks keep their final shape so that
// the tidy hooks already visit programs as they will.
#pragma once

#include <cstdint>

struct LoadedModule;
struct ThreadContext;

struct ProgramRecord {
  ProgramRecord* next;
  uint32_t flags;
  LoadedModule* module;  // null when the module must be looked up
};

enum RtProgramList : int { kActivePrograms = 0, kCancelledPrograms = 1 };

using ProgramCompare = int (*)(const void* header_a, const void* header_b);

// A walk holds the walk lock from begin to end.
ProgramRecord* rt_savarea_walk_begin(RtProgramList list);
ProgramRecord* rt_savarea_walk_next(ProgramRecord* program);
void rt_savarea_walk_end();
// Orders the active programs with compare.
void rt_savarea_sort(ProgramCompare compare);
// The loaded module of a program, from its record or by look-up; null when none.
LoadedModule* rt_savarea_module(ProgramRecord* program);
