// Monitors. See rtsymon.h.
#include "rts/core/rtsymon.h"

#include "rts/core/mmkey.h"
#include "rts/core/owsync.h"
#include "rts/core/owthred.h"
#include "rts/core/rterror.h"

RT_MODULE_VERSION("rtsymon");

struct Monitor {
  OsCritSec cs;        // guards every field below
  OsCond readers;      // list 1: waiting to read
  OsCond writers;      // list 2: waiting to write
  ThreadRecord* owner; // write holder, null when none
  int32_t count;       // read holds when positive, -1 while written, 0 when free
  uint32_t write_depth;
  uint32_t waiting_writers;
  uint32_t waiting_readers;
  uint32_t flags;
  Monitor* next;       // list of all monitors
  Monitor** prev_link;
};

namespace {

struct MonitorList {
  OsCritSec lock;
  Monitor* head;
};

MonitorList& monitors() {
  static MonitorList list;
  static const bool ready = (ow_cs_init(&list.lock), true);
  (void)ready;
  return list;
}

void unlink(Monitor* m) {
  if (!m->prev_link) return;
  *m->prev_link = m->next;
  if (m->next) m->next->prev_link = m->prev_link;
  m->next = nullptr;
  m->prev_link = nullptr;
}

void init_state(Monitor* m) {
  ow_cs_init(&m->cs);
  ow_cond_init(&m->readers);
  ow_cond_init(&m->writers);
  m->owner = nullptr;
  m->count = 0;
  m->write_depth = 0;
  m->waiting_writers = 0;
  m->waiting_readers = 0;
}

void empty_list() {
  MonitorList& l = monitors();
  ow_cs_enter(&l.lock);
  while (Monitor* m = l.head) unlink(m);
  ow_cs_leave(&l.lock);
}

void unwrite_locked(Monitor* m) {
  if (--m->write_depth > 0) return;
  m->count = 0;
  m->owner = nullptr;
  if (m->waiting_readers) {
    ow_cond_broadcast(&m->readers);
  } else {
    ow_cond_signal(&m->writers);
  }
}

}  // namespace

int rt_monitor_create(Monitor** slot, uint32_t flags) {
  MonitorList& l = monitors();
  ow_cs_enter(&l.lock);
  if (*slot) {
    ow_cs_leave(&l.lock);
    if (flags & kMonNoError) return 0;
    zKt_execerr(108);
  }
  auto* m = static_cast<Monitor*>(mm_alloc(sizeof(Monitor), nullptr, nullptr, 1, kTagMonitor));
  if (!m) {
    ow_cs_leave(&l.lock);
    zKt_execerr(105);
  }
  init_state(m);
  m->flags = flags & (kMonReaderPref | kMonWriterPref | kMonUnlisted);
  if (!(m->flags & (kMonReaderPref | kMonWriterPref))) m->flags |= kMonWriterPref;
  if (!(m->flags & kMonUnlisted)) {
    m->next = l.head;
    if (l.head) l.head->prev_link = &m->next;
    l.head = m;
    m->prev_link = &l.head;
  }
  *slot = m;
  ow_cs_leave(&l.lock);
  return 0;
}

int rt_monitor_destroy(Monitor** slot, uint32_t flags) {
  MonitorList& l = monitors();
  ow_cs_enter(&l.lock);
  Monitor* m = *slot;
  if (!m) {
    ow_cs_leave(&l.lock);
    if (flags & kMonNoError) return 0;
    zKt_execerr(108);
  }
  unlink(m);
  ow_cs_delete(&m->cs);
  ow_cond_delete(&m->readers);
  ow_cond_delete(&m->writers);
  *slot = nullptr;
  mm_free(m, nullptr, 0);
  ow_cs_leave(&l.lock);
  return 0;
}

void op_monitor_read(Monitor* m) {
  ThreadRecord* me = ow_thread_record_get();
  ow_cs_enter(&m->cs);
  if (m->write_depth > 0 && m->owner == me) {
    ++m->write_depth;
    ow_cs_leave(&m->cs);
    return;
  }
  // Writer preference holds back a new reader while a writer waits, but only on the first test, so
  // that a woken reader is not starved by writers queueing behind it.
  bool first = (m->flags & kMonWriterPref) != 0;
  while (m->count < 0 || (first && m->waiting_writers)) {
    first = false;
    ++m->waiting_readers;
    ow_cond_wait(&m->readers, &m->cs);
    --m->waiting_readers;
  }
  ++m->count;
  ow_cs_leave(&m->cs);
}

void op_monitor_unread(Monitor* m) {
  ow_cs_enter(&m->cs);
  if (m->write_depth > 0) {
    unwrite_locked(m);
  } else if (--m->count == 0) {
    ow_cond_signal(&m->writers);
  }
  ow_cs_leave(&m->cs);
}

void op_monitor_write(Monitor* m) {
  ThreadRecord* me = ow_thread_record_get();
  ow_cs_enter(&m->cs);
  if (!(m->write_depth > 0 && m->owner == me)) {
    while (m->count != 0) {
      ++m->waiting_writers;
      ow_cond_wait(&m->writers, &m->cs);
      --m->waiting_writers;
    }
    m->owner = me;
  }
  ++m->write_depth;
  m->count = -1;
  ow_cs_leave(&m->cs);
}

void op_monitor_unwrite(Monitor* m) {
  ow_cs_enter(&m->cs);
  RT_CHECK(m->write_depth > 0);
  unwrite_locked(m);
  ow_cs_leave(&m->cs);
}

bool op_monitor_write_held(Monitor* m) {
  ow_cs_enter(&m->cs);
  bool held = m->write_depth > 0 && m->owner == ow_thread_record_peek();
  ow_cs_leave(&m->cs);
  return held;
}

void rt_monitor_reset(Monitor** slot) {
  if (*slot) init_state(*slot);
}

void rt_monitor_reset_all() {
  MonitorList& l = monitors();
  ow_cs_init(&l.lock);
  for (Monitor* m = l.head; m; m = m->next) init_state(m);
}

void rt_monitor_module_init() { empty_list(); }
void rt_monitor_module_tidy(ThreadContext*) { empty_list(); }
