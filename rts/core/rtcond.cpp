// Conditions. See rtcond.h.
#include "rts/core/rtcond.h"

#include "rts/core/rtexport.h"
#include "rts/core/rtlisted.h"

// Init links a condition into one shared list and delete unlinks it; the reset walks that list to
// reach wait lists it is not passed.
RT_MODULE_VERSION("rtcond");

namespace {

RtObjectList<RtCond>& conditions() {
  static RtObjectList<RtCond> list;
  return list;
}

}  // namespace

void rt_cond_init(RtCond* c) {
  ow_wait_list_init(&c->list);
  conditions().locked_link(c);
}

// Unlinks before deleting, so that a later reset cannot re-initialise a wait list that is already
// gone.
void rt_cond_delete(RtCond* c) {
  conditions().locked_unlink(c);
  ow_wait_list_delete(&c->list);
}

void rt_cond_reset_all() {
  RtObjectList<RtCond>& l = conditions();
  l.reset_lock();
  l.for_each([](RtCond* c) { ow_wait_list_init(&c->list); });
}

void rt_cond_module_init() { conditions().clear(); }
void rt_cond_module_tidy(ThreadContext*) { conditions().clear(); }
