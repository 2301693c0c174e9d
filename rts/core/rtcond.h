// Conditions: wait lists entered in the list of all conditions, so that the thread reset can
// re-initialise them. A condition is waited on with ow_wait_list_wait and a caller's critical
// section.
#pragma once

#include "rts/core/owcond.h"

struct RtCond {
  WaitList list;
  RtCond* next = nullptr;
  RtCond** prev_link = nullptr;  // null while unlisted
};

void rt_cond_init(RtCond* c);
void rt_cond_delete(RtCond* c);
// Re-initialises the list's lock and every listed condition's wait list; waiters are dropped.
void rt_cond_reset_all();

// Init and tidy hooks: empty the list.
void rt_cond_module_init();
void rt_cond_module_tidy(struct ThreadContext*);
