/* The paragraph profiler: the routine a program compiled for profiling reports its paragraph
   events through, and the hook cells the program entry and exit routines call for such a program
   (each empty until start-up fills it; only start-up writes them). */
#ifndef COBPROF_H
#define COBPROF_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ProgramFrame;
struct ProgramHeader;
struct ThreadContext;

typedef int32_t (*xe_prof_init_proc)(struct ProgramHeader* header);
typedef int32_t (*xe_prof_frame_proc)(struct ThreadContext* ctx, struct ProgramFrame* frame);

/* Reports a paragraph event: function's byte is the event (0 tick, 1 enter, 2 leave, 3 ignore),
   paragraph's two bytes the paragraph number, big-endian. Answers the event routine's result. */
COBKRNM_API int32_t CBL_PROF(const uint8_t* function, const uint8_t* paragraph);

/* Called at a profiled program's first-entry data initialisation, with its header. */
COBKRNM_API extern xe_prof_init_proc xe_prof_init_hook;
/* Called at each entry of a profiled program, once its frame is chained. */
COBKRNM_API extern xe_prof_frame_proc xe_prof_entry_hook;
/* Called at each exit of a profiled program, and for each of its frames an unwind removes. */
COBKRNM_API extern xe_prof_frame_proc xe_prof_exit_hook;

#ifdef __cplusplus
}
#endif

#endif
