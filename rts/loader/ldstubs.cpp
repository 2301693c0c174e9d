// Services of modules not built yet: no profiler runs and no storage is reserved below 16 MB, so
// each has nothing to do.
#include "rts/loader/ldmodule.h"
#include "rts/loader/owmvsres.h"
#include "rts/loader/xeprog.h"

void prof_program_cancel(ThreadContext*, ProgramHeader*) {}
void ow_mvs_reserve() {}
