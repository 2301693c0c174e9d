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
  m->s.fast_held = 0;
  m->word.store(0, std::memory_order_relaxed);
  m->fast_owner.store(nullptr, std::memory_order_relaxed);
  m->fast_pid.store(0, std::memory_order_relaxed);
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

void clear_owner(Monitor* m);
void to_slow(Monitor* m);
void to_fast(Monitor* m);

// The outermost entry of the section takes the state over from the word; the outermost leave hands
// it back when it can.
void std_enter(Monitor* m) {
  ow_cs_enter(&m->cs);
  if (m->cs.depth == 1) to_slow(m);
}

void std_leave(Monitor* m) {
  if (m->cs.depth == 1) to_fast(m);
  ow_cs_leave(&m->cs);
}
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

// A hold taken under the section: its holder is named by the state, not the fast owner.
void set_owner(MonitorState& st, const Me& who) {
  st.owner = who.thread;
  st.owner_pid = who.pid;
  st.fast_held = 0;
}

void clear_owner(Monitor* m) {
  MonitorState& st = *m->state;
  st.owner = nullptr;
  st.owner_pid = 0;
  if (st.fast_held) {
    st.fast_held = 0;
    m->fast_owner.store(nullptr, std::memory_order_relaxed);
  }
}

// Freezes the word and, when the monitor was in fast mode, makes the state from it. Under the
// section. The holder of a fast write or browse may not have named itself yet: then the owner is
// read again when the holder itself comes here (see take).
void to_slow(Monitor* m) {
  MonitorState& st = *m->state;
  uint32_t w = m->word.fetch_or(kMonWordSlow, std::memory_order_acquire);
  if (w & kMonWordSlow) return;
  auto readers = static_cast<int32_t>(w & kMonWordReaders);
  st.write_depth = 0;
  st.browse_depth = 0;
  if (w & (kMonWordWriter | kMonWordBrowser)) {
    st.fast_held = 1;
    st.owner = m->fast_owner.load(std::memory_order_relaxed);
    st.owner_pid = m->fast_pid.load(std::memory_order_relaxed);
    if (w & kMonWordWriter) {
      st.count = -1;
      st.write_depth = 1;
    } else {
      st.count = readers;
      st.browse_depth = 1;
    }
  } else {
    // A fast hold handed back to the word earlier has ended since.
    if (st.fast_held) clear_owner(m);
    st.count = readers;
  }
}

// Hands the state back to the word when nobody waits and the word can express it: free or read,
// a single write or a single browse whose holder is the fast owner. Under the section.
void to_fast(Monitor* m) {
  MonitorState& st = *m->state;
  if (st.waiting_writers || st.waiting_readers || st.waiting_upgraders) return;
  uint32_t w;
  if (st.count >= 0 && st.write_depth == 0 && st.browse_depth == 0) {
    clear_owner(m);
    w = static_cast<uint32_t>(st.count);
  } else if (st.fast_held && st.count == -1 && st.write_depth == 1 && st.browse_depth == 0) {
    w = kMonWordWriter;
  } else if (st.fast_held && st.count >= 1 && st.write_depth == 0 && st.browse_depth == 1) {
    w = kMonWordBrowser | static_cast<uint32_t>(st.count);
  } else {
    return;
  }
  m->word.store(w, std::memory_order_release);
}

// A kill met at the section's entry or after a wait is left for a later kill point: the caller's
// own steps around the operation (a hold it is about to record or let go) must finish, and no
// kill unwinds out of an operation (its counts and its wait-list node would be left behind, and a
// hold taken first by a guard's constructor would never be let go).
void enter(Monitor* m) {
  ow_kill_defer_begin();
  ow_no_unwind_begin();
  m->ops->enter(m);
}
void leave(Monitor* m) {
  m->ops->leave(m);
  ow_no_unwind_end();
  ow_kill_defer_end();
}

// Enters the section for a slow operation. A fast holder comes here with its own name already in
// the fast owner, so a state made before it named itself learns it now.
MonitorState& take(Monitor* m) {
  enter(m);
  MonitorState& st = *m->state;
  if (st.fast_held && !st.owner) {
    st.owner = m->fast_owner.load(std::memory_order_relaxed);
    st.owner_pid = m->fast_pid.load(std::memory_order_relaxed);
  }
  return st;
}

// --- Fast mode: one compare-exchange on the word, counted as a section hold for the reset. ---

bool fast_mode_possible(const Monitor* m) { return m->ops == &rt_monitor_standard_ops; }

// A fast-mode attempt, counted as a section hold for the thread reset; false (take the slow path)
// when the monitor has other operations or a kill is pending.
class FastHold {
 public:
  explicit FastHold(const Monitor* m)
      : marks_(ow_thread_marks), ok_(fast_mode_possible(m) && ow_fast_hold_begin(marks_)) {}
  ~FastHold() {
    if (ok_) ow_fast_hold_end(marks_);
  }
  explicit operator bool() const { return ok_; }
  FastHold(const FastHold&) = delete;
  FastHold& operator=(const FastHold&) = delete;

 private:
  OwThreadMarks* marks_;
  bool ok_;
};

constexpr uint32_t kWordHeld = kMonWordSlow | kMonWordWriter | kMonWordBrowser;

void name_fast_owner(Monitor* m, const Me& who) {
  m->fast_pid.store(who.pid, std::memory_order_relaxed);
  m->fast_owner.store(who.thread, std::memory_order_relaxed);
}

bool is_fast_owner(const Monitor* m, const Me& who) {
  return m->fast_owner.load(std::memory_order_relaxed) == who.thread &&
         m->fast_pid.load(std::memory_order_relaxed) == who.pid;
}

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
  clear_owner(m);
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
  st.fast_held = 0;
  m->word.store(0, std::memory_order_release);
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

static void monitor_read(Monitor* m) {
  if (FastHold fast{m}) {
    uint32_t w = m->word.load(std::memory_order_relaxed);
    while (!(w & kWordHeld)) {
      if (m->word.compare_exchange_weak(w, w + 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    }
  }
  Me who = me();
  MonitorState& st = take(m);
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

static void monitor_unread(Monitor* m) {
  OwNoUnwind release_path;  // a release is never left half done by a kill
  if (FastHold fast{m}) {
    uint32_t w = m->word.load(std::memory_order_relaxed);
    while (!(w & kWordHeld) && w != 0) {
      if (m->word.compare_exchange_weak(w, w - 1, std::memory_order_release, std::memory_order_relaxed)) return;
    }
  }
  Me who = me();
  MonitorState& st = take(m);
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

static void monitor_write(Monitor* m) {
  Me who = me();
  if (FastHold fast{m}) {
    uint32_t free = 0;
    if (m->word.compare_exchange_strong(free, kMonWordWriter, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      name_fast_owner(m, who);
      return;
    }
  }
  MonitorState& st = take(m);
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

// Ends a fast hold of the caller (the word exactly `held`, the caller its fast owner) by storing
// `after`; false when the word is not in that state or changed meanwhile.
bool fast_release(Monitor* m, const Me& who, uint32_t held, uint32_t after) {
  FastHold fast{m};
  if (!fast || m->word.load(std::memory_order_relaxed) != held || !is_fast_owner(m, who)) return false;
  // The name goes first: once the word is free another thread may take it and name itself.
  m->fast_owner.store(nullptr, std::memory_order_relaxed);
  if (m->word.compare_exchange_strong(held, after, std::memory_order_release, std::memory_order_relaxed)) {
    return true;
  }
  m->fast_owner.store(who.thread, std::memory_order_relaxed);
  return false;
}

static void monitor_unwrite(Monitor* m) {
  OwNoUnwind release_path;  // a release is never left half done by a kill
  Me who = me();
  if (fast_release(m, who, kMonWordWriter, 0)) return;
  take(m);
  unwrite_locked(m);
  leave(m);
}

static void monitor_browse(Monitor* m) {
  Me who = me();
  if (FastHold fast{m}) {
    uint32_t w = m->word.load(std::memory_order_relaxed);
    while (!(w & kWordHeld)) {
      if (m->word.compare_exchange_weak(w, (w + 1) | kMonWordBrowser, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        name_fast_owner(m, who);
        return;
      }
    }
  }
  MonitorState& st = take(m);
  if (st.write_depth > 0 && is_owner(st, who)) {
    ++st.write_depth;
    leave(m);
    return;
  }
  while (!(st.count >= 0 && (st.browse_depth == 0 || is_owner(st, who)))) {
    wait_on(m, 1, st.waiting_readers);
  }
  if (st.browse_depth == 0) set_owner(st, who);
  ++st.browse_depth;
  ++st.count;
  leave(m);
}

static void monitor_unbrowse(Monitor* m) {
  OwNoUnwind release_path;  // a release is never left half done by a kill
  Me who = me();
  // Other readers beside a fast browse hold go through the section, so the word is exactly this.
  uint32_t w = m->word.load(std::memory_order_relaxed);
  if ((w & kWordHeld) == kMonWordBrowser && (w & kMonWordReaders) != 0 &&
      fast_release(m, who, w, w - 1 - kMonWordBrowser)) {
    return;
  }
  MonitorState& st = take(m);
  if (st.write_depth > 0) {
    unwrite_locked(m);
    leave(m);
    return;
  }
  RT_CHECK(st.browse_depth > 0);
  if (--st.browse_depth == 0) clear_owner(m);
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
  MonitorState& st = take(m);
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
  // A browser turning its hold into a write has taken its own hold out of the count and waits for
  // the count to reach 0: that may be now, and it must not wait for this upgrade, which waits for it.
  if (st.count == 0 && st.browse_depth != 0 && st.waiting_writers) {
    m->ops->broadcast(m, 2);
  }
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
  MonitorState& st = take(m);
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
  OwNoUnwind release_path;  // a release is never left half done by a kill
  MonitorState& st = take(m);
  if (st.write_depth == 0 && st.browse_depth > 0) {
    if (--st.browse_depth == 0) {
      clear_owner(m);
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
  OwNoUnwind release_path;  // a release is never left half done by a kill
  MonitorState& st = take(m);
  if (st.write_depth == 1) {
    st.write_depth = 0;
    st.count = 1;
    st.browse_depth = 1;
    if (st.waiting_readers) m->ops->broadcast(m, 1);
  }
  leave(m);
}

void op_monitor_release(Monitor* m) {
  OwNoUnwind release_path;  // a release is never left half done by a kill
  Me who = me();
  MonitorState& st = take(m);
  bool writing = st.write_depth > 0;
  bool browsing = !writing && st.browse_depth != 0 && is_owner(st, who);
  leave(m);
  if (writing) {
    op_monitor_unwrite(m);
  } else if (browsing) {
    op_monitor_unbrowse(m);
  } else {
    op_monitor_unread(m);
  }
}

bool op_monitor_write_held(Monitor* m) {
  ThreadRecord* self = ow_thread_record_peek();
  MonitorState& st = take(m);
  bool held = st.write_depth > 0 && st.owner == self;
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

namespace {
// Marks the take of a counted hold for its length (see ow_lock_taking).
struct Taking {
  Taking() { ow_lock_taking(true); }
  ~Taking() { ow_lock_taking(false); }
  Taking(const Taking&) = delete;
  Taking& operator=(const Taking&) = delete;
};
}  // namespace

// Every hold the calling thread takes or gives back is counted in its lock holds: while it holds a
// monitor no kill unwinds it (a hold taken outside a guard would be left held; see owsync.h).
void op_monitor_read(Monitor* m) {
  ow_lock_hold_begin();
  Taking taking;
  monitor_read(m);
}
void op_monitor_browse(Monitor* m) {
  ow_lock_hold_begin();
  Taking taking;
  monitor_browse(m);
}
void op_monitor_write(Monitor* m) {
  ow_lock_hold_begin();
  Taking taking;
  monitor_write(m);
}
void op_monitor_unread(Monitor* m) {
  monitor_unread(m);
  ow_lock_holds_add(-1);
}
void op_monitor_unbrowse(Monitor* m) {
  monitor_unbrowse(m);
  ow_lock_holds_add(-1);
}
void op_monitor_unwrite(Monitor* m) {
  monitor_unwrite(m);
  ow_lock_holds_add(-1);
}
