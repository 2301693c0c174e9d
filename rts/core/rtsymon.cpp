// Monitors. See rtsymon.h.
#include "rts/core/rtsymon.h"

#include <unistd.h>

#include <atomic>

#include "rts/core/mmkey.h"
#include "rts/core/owthred.h"
#include "rts/core/rterror.h"
#include "rts/core/rtlisted.h"

RT_MODULE_VERSION("rtsymon");

namespace {

std::atomic<uint32_t> g_process_id{0};

RtObjectList<Monitor>& monitors() {
  static RtObjectList<Monitor> list;
  return list;
}

// --- The standard operations: a critical section and two wait lists. ---

void std_init(Monitor* m, uint32_t flags, int) {
  m->state = &m->s;
  m->s.flags = flags & (kMonReaderPref | kMonWriterPref | kMonUnlisted);
  if (!(m->s.flags & kMonUnlisted)) monitors().link(m);  // the caller holds the list lock
  if (!(m->s.flags & (kMonReaderPref | kMonWriterPref))) m->s.flags |= kMonWriterPref;
  ow_cs_init(&m->cs);
  ow_wait_list_init(&m->readers);
  ow_wait_list_init(&m->writers);
}

void std_destroy(Monitor* m, uint32_t) {
  if (!(m->s.flags & kMonUnlisted)) RtObjectList<Monitor>::unlink(m);
  ow_cs_delete(&m->cs);
  ow_wait_list_delete(&m->readers);
  ow_wait_list_delete(&m->writers);
  mm_free(m, nullptr, 0);
}

void std_enter(Monitor* m) { ow_cs_enter(&m->cs); }
void std_leave(Monitor* m) { ow_cs_leave(&m->cs); }
WaitList* list_of(Monitor* m, int list) { return list == 1 ? &m->readers : &m->writers; }
void std_wait(Monitor* m, int list) { ow_wait_list_wait(list_of(m, list), &m->cs, kWaitLockCritSec, 0); }
void std_broadcast(Monitor* m, int list) { ow_wait_list_broadcast(list_of(m, list)); }
void std_signal(Monitor* m, int list) { ow_wait_list_signal(list_of(m, list)); }

// --- Helpers over the operations table. ---

struct Me {
  uint32_t pid;
  ThreadRecord* thread;
};

Me me() { return Me{g_process_id.load(std::memory_order_relaxed), ow_thread_record_fast()}; }

bool is_owner(const MonitorState& st, const Me& who) {
  return st.owner == who.thread && st.owner_pid == who.pid;
}

void set_owner(MonitorState& st, const Me& who) {
  st.owner = who.thread;
  st.owner_pid = who.pid;
}

void clear_owner(MonitorState& st) {
  st.owner = nullptr;
  st.owner_pid = 0;
}

void enter(Monitor* m) { m->ops->enter(m); }
void leave(Monitor* m) { m->ops->leave(m); }

// Waits on list n counted in the given counter(s); the caller tests its condition anew afterwards.
void wait_on(Monitor* m, int list, uint32_t& counter) {
  ++counter;
  m->ops->wait(m, list);
  --counter;
}

void unwrite_locked(Monitor* m) {
  MonitorState& st = *m->state;
  RT_CHECK(st.write_depth > 0);
  if (--st.write_depth > 0) return;
  st.count = 0;
  clear_owner(st);
  if (st.waiting_upgraders) {
    m->ops->broadcast(m, 2);
  } else if (st.waiting_readers) {
    m->ops->broadcast(m, 1);
  } else {
    m->ops->signal(m, 2);
  }
}

void reinit(Monitor* m) {
  MonitorState& st = *m->state;
  ow_cs_init(&m->cs);
  ow_wait_list_init(&m->readers);
  ow_wait_list_init(&m->writers);
  st.count = 0;
  st.waiting_writers = st.waiting_readers = st.waiting_upgraders = 0;
  st.write_depth = st.browse_depth = 0;
  st.flags &= kMonReaderPref | kMonWriterPref;
}

}  // namespace

const MonitorOps rt_monitor_standard_ops = {std_init, std_destroy, std_enter, std_leave,
                                            std_wait, std_broadcast, std_signal};

int rt_monitor_create(Monitor** slot, uint32_t flags) {
  RtObjectList<Monitor>& l = monitors();
  l.lock();
  if (*slot) {
    l.unlock();
    if (flags & kMonNoError) return 0;
    zKt_execerr(108);
  }
  auto* m = static_cast<Monitor*>(mm_alloc(sizeof(Monitor), nullptr, nullptr, 1, kTagMonitor));
  if (!m) {
    l.unlock();
    zKt_execerr(105);
  }
  *slot = m;
  m->ops = &rt_monitor_standard_ops;
  m->ops->init(m, flags, 0);
  l.unlock();
  return 0;
}

int rt_monitor_destroy(Monitor** slot, uint32_t flags) {
  RtObjectList<Monitor>& l = monitors();
  l.lock();
  Monitor* m = *slot;
  if (!m) {
    l.unlock();
    if (flags & kMonNoError) return 0;
    zKt_execerr(108);
  }
  m->ops->destroy(m, flags);
  *slot = nullptr;
  l.unlock();
  return 0;
}

void op_monitor_read(Monitor* m) {
  Me who = me();
  enter(m);
  MonitorState& st = *m->state;
  if ((st.write_depth > 0 || st.browse_depth > 0) && is_owner(st, who)) {
    if (st.write_depth > 0) {
      ++st.write_depth;
    } else {
      ++st.browse_depth;
      ++st.count;
    }
    leave(m);
    return;
  }
  // Writer preference holds a new reader back while a writer waits, on the first test only: a
  // reader that has waited once enters as soon as no writer holds the monitor.
  bool first = (st.flags & kMonWriterPref) != 0;
  while (!(st.count >= 0 && !(first && st.waiting_writers))) {
    first = false;
    wait_on(m, 1, st.waiting_readers);
  }
  ++st.count;
  leave(m);
}

void op_monitor_unread(Monitor* m) {
  Me who = me();
  enter(m);
  MonitorState& st = *m->state;
  if (st.write_depth > 0) {
    // A read nested in the caller's write counts as a write level.
    unwrite_locked(m);
    leave(m);
    return;
  }
  if (st.browse_depth > 0 && is_owner(st, who)) --st.browse_depth;
  if (--st.count == 0) {
    if (st.browse_depth == 0 && st.waiting_upgraders == 0) {
      m->ops->signal(m, 2);
    } else {
      m->ops->broadcast(m, 2);
    }
  }
  leave(m);
}

void op_monitor_write(Monitor* m) {
  Me who = me();
  enter(m);
  MonitorState& st = *m->state;
  if ((st.write_depth > 0 || st.browse_depth > 0) && is_owner(st, who)) {
    if (st.browse_depth > 0) {
      leave(m);
      op_monitor_browse_to_write(m);
      enter(m);
    }
  } else {
    while (st.count != 0 || st.browse_depth != 0 || st.waiting_upgraders != 0) {
      wait_on(m, 2, st.waiting_writers);
    }
    set_owner(st, who);
  }
  ++st.write_depth;
  st.count = -1;
  st.browse_depth = 0;
  leave(m);
}

void op_monitor_unwrite(Monitor* m) {
  enter(m);
  unwrite_locked(m);
  leave(m);
}

void op_monitor_browse(Monitor* m) {
  Me who = me();
  enter(m);
  MonitorState& st = *m->state;
  if (st.write_depth > 0 && is_owner(st, who)) {
    ++st.write_depth;
    leave(m);
    return;
  }
  while (!(st.count >= 0 && (st.browse_depth == 0 || is_owner(st, who)))) {
    wait_on(m, 1, st.waiting_readers);
  }
  set_owner(st, who);
  ++st.browse_depth;
  ++st.count;
  leave(m);
}

void op_monitor_unbrowse(Monitor* m) {
  enter(m);
  MonitorState& st = *m->state;
  if (st.write_depth > 0) {
    unwrite_locked(m);
    leave(m);
    return;
  }
  RT_CHECK(st.browse_depth > 0);
  if (--st.browse_depth == 0) clear_owner(st);
  if (--st.count == 0) {
    if (st.waiting_upgraders) {
      m->ops->broadcast(m, 2);
    } else if (st.waiting_writers) {
      m->ops->signal(m, 2);
    } else {
      m->ops->signal(m, 1);
    }
  }
  // A waiting browser may enter now that the browse hold is gone.
  if (st.count > 0 && st.browse_depth == 0 && st.waiting_readers && !st.waiting_upgraders) {
    m->ops->signal(m, 1);
  }
  leave(m);
}

void op_monitor_read_to_write(Monitor* m) {
  Me who = me();
  enter(m);
  MonitorState& st = *m->state;
  if (st.write_depth > 0) {
    leave(m);
    return;
  }
  if (st.browse_depth > 0 && is_owner(st, who)) {
    leave(m);
    op_monitor_browse_to_write(m);
    return;
  }
  --st.count;  // the caller's read hold
  while (st.count != 0 || st.browse_depth != 0) {
    ++st.waiting_upgraders;
    wait_on(m, 2, st.waiting_writers);
    --st.waiting_upgraders;
  }
  st.count = -1;
  st.write_depth = 1;
  set_owner(st, who);
  leave(m);
}

void op_monitor_browse_to_write(Monitor* m) {
  enter(m);
  MonitorState& st = *m->state;
  if (st.write_depth == 0) {
    st.count -= static_cast<int32_t>(st.browse_depth);
    while (st.count != 0) wait_on(m, 2, st.waiting_writers);
    st.write_depth = st.browse_depth;
    st.count = -1;
    st.browse_depth = 0;
  }
  leave(m);
}

void op_monitor_browse_to_read(Monitor* m) {
  enter(m);
  MonitorState& st = *m->state;
  if (st.write_depth == 0 && st.browse_depth > 0) {
    if (--st.browse_depth == 0) {
      clear_owner(st);
      if (st.waiting_upgraders) {
        m->ops->broadcast(m, 2);
      } else if (st.waiting_readers) {
        m->ops->signal(m, 1);
      }
    }
  }
  leave(m);
}

void op_monitor_write_to_browse(Monitor* m) {
  enter(m);
  MonitorState& st = *m->state;
  if (st.write_depth == 1) {
    st.write_depth = 0;
    st.count = 1;
    st.browse_depth = 1;
    if (st.waiting_readers) m->ops->broadcast(m, 1);
  }
  leave(m);
}

void op_monitor_release(Monitor* m) {
  if (m->state->write_depth > 0) {
    op_monitor_unwrite(m);
    return;
  }
  Me who = me();
  enter(m);
  bool browsing = m->state->browse_depth != 0 && is_owner(*m->state, who);
  leave(m);
  if (browsing) {
    op_monitor_unbrowse(m);
  } else {
    op_monitor_unread(m);
  }
}

bool op_monitor_write_held(Monitor* m) {
  enter(m);
  bool held = m->state->write_depth > 0 && m->state->owner == ow_thread_record_peek();
  leave(m);
  return held;
}

void rt_monitor_reset(Monitor** slot) {
  if (!*slot) rt_internal_error(200, 0, rt_module_version, __FILE__, 436);
  reinit(*slot);
}

void rt_monitor_reset_all() {
  RtObjectList<Monitor>& l = monitors();
  l.reset_lock();
  l.for_each(reinit);
}

void rt_monitor_module_init() { monitors().clear(); }
void rt_monitor_module_tidy(ThreadContext*) { monitors().clear(); }
void op_monitor_owner_init() { g_process_id.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed); }
