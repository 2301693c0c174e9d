// Run-time mutexes. See rtmutex.h.
#include "rts/core/rtmutex.h"

#include "rts/core/rtlisted.h"

RT_MODULE_VERSION("rtmutex");

namespace {

RtObjectList<RtMutex>& mutexes() {
  static RtObjectList<RtMutex> list;
  return list;
}

}  // namespace

void rt_mutex_unlink(RtMutex* m) { RtObjectList<RtMutex>::unlink(m); }
void rt_mutex_relink(RtMutex* m) { mutexes().link(m); }

void rt_mutex_init(RtMutex* m) {
  ow_cs_init(&m->cs);
  mutexes().locked_link(m);
}

// A mutex that is not listed is left untouched.
void rt_mutex_delete(RtMutex* m) {
  RtObjectList<RtMutex>& l = mutexes();
  l.lock();
  bool listed = m->prev_link != nullptr;
  l.unlink(m);
  l.unlock();
  if (!listed) return;
  // Holds the deleting thread still has end with the mutex (the thread reset keeps the process
  // key's lock held until the key is deleted at tidy).
  while (ow_cs_held(&m->cs)) ow_cs_leave(&m->cs);
  ow_cs_delete(&m->cs);
}

int rt_mutex_reset_all() {
  RtObjectList<RtMutex>& l = mutexes();
  l.reset_lock();
  int held = 0;
  l.for_each([&held](RtMutex* m) {
    if (ow_cs_held(&m->cs)) ++held;
    ow_cs_reinit(&m->cs);
  });
  return held;
}

void rt_mutex_module_init() { mutexes().clear(); }
void rt_mutex_module_tidy(ThreadContext*) { mutexes().clear(); }
