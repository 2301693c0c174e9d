// Run-time mutexes. See rtmutex.h.
#include "rts/core/rtmutex.h"

RT_MODULE_VERSION("rtmutex");

namespace {

struct MutexList {
  OsCritSec lock;
  RtMutex* head;
};

// The list lock lives for the whole process: mutexes may be made before the init hook runs (a
// test's own lists) and after the tidy hook.
MutexList& mutexes() {
  static MutexList list;
  static const bool ready = (ow_cs_init(&list.lock), true);
  (void)ready;
  return list;
}

void empty_list() {
  MutexList& l = mutexes();
  ow_cs_enter(&l.lock);
  while (RtMutex* m = l.head) rt_mutex_unlink(m);
  ow_cs_leave(&l.lock);
}

}  // namespace

void rt_mutex_unlink(RtMutex* m) {
  if (!m->prev_link) return;
  *m->prev_link = m->next;
  if (m->next) m->next->prev_link = m->prev_link;
  m->next = nullptr;
  m->prev_link = nullptr;
}

void rt_mutex_relink(RtMutex* m) {
  MutexList& l = mutexes();
  m->next = l.head;
  if (l.head) l.head->prev_link = &m->next;
  l.head = m;
  m->prev_link = &l.head;
}

void rt_mutex_init(RtMutex* m) {
  ow_cs_init(&m->cs);
  MutexList& l = mutexes();
  ow_cs_enter(&l.lock);
  rt_mutex_relink(m);
  ow_cs_leave(&l.lock);
}

void rt_mutex_delete(RtMutex* m) {
  MutexList& l = mutexes();
  ow_cs_enter(&l.lock);
  rt_mutex_unlink(m);
  ow_cs_leave(&l.lock);
  ow_cs_delete(&m->cs);
}

void rt_mutex_reset_all() {
  MutexList& l = mutexes();
  ow_cs_init(&l.lock);
  for (RtMutex* m = l.head; m; m = m->next) ow_cs_init(&m->cs);
}

void rt_mutex_module_init() { empty_list(); }
void rt_mutex_module_tidy(ThreadContext*) { empty_list(); }
