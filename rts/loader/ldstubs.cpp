// Loader services the core calls before the loader exists: no module is loaded, no program is
// active, so each has nothing to do.
#include "rts/loader/ldmodule.h"
#include "rts/loader/owmvsres.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xeprog.h"

void ld_dll_process_detach() {}

ProgramRecord* rt_savarea_walk_begin(RtProgramList) { return nullptr; }
ProgramRecord* rt_savarea_walk_next(ProgramRecord* program) { return program->next; }
void rt_savarea_walk_end() {}
void rt_savarea_sort(ProgramCompare) {}
LoadedModule* rt_savarea_module(ProgramRecord* program) { return program->module; }

void xe_prog_unwind(ThreadContext*, void*) {}
void xe_subsys_cancel(ThreadContext*, int, int, int) {}
void ow_mvs_reserve() {}
