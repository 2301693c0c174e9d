// COBOL threads. See cbthred.h.
#include "rts/core/cbthred.h"

#include <chrono>
#include <cstring>
#include <new>

#include "coberror.h"
#include "rts/core/cbsync.h"
#include "rts/core/mmkey.h"
#include "rts/core/owcond.h"
#include "rts/core/owsignal.h"
#include "rts/core/owsync.h"
#include "rts/core/owthred.h"
#include "rts/core/rtcond.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtlive.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/svarea.h"
#include "rts/loader/xebase.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("cbthred");

namespace {

enum : uint16_t {
  kTagCreated = 187,
  kTagParameter = 188,
  kTagIddata = 189,
  kTagRecord = 190,
  kTagNode = 191,
};

constexpr int kOk = 0;
constexpr int kNoMemory = 1000;
constexpr int kBadHandle = 1001;
constexpr int kEnded = 1002;
constexpr int kDetached = 1003;
constexpr int kNotAllowed = 1006;
constexpr int kOtherFailure = 1007;
constexpr int kBadParameters = 1009;
constexpr int kHeldAtEnd = 1010;
constexpr int kNotFound = 1011;

enum : uint32_t {
  kApiCreate = 62,
  kApiCreateP = 63,
  kApiDetach = 64,
  kApiExit = 65,
  kApiIddataAlloc = 66,
  kApiIddataGet = 67,
  kApiKill = 68,
  kApiListEnd = 69,
  kApiListNext = 70,
  kApiListStart = 71,
  kApiLock = 72,
  kApiProgLock = 73,
  kApiProgUnlock = 74,
  kApiResume = 75,
  kApiSuspend = 76,
  kApiSelf = 77,
  kApiSleep = 78,
  kApiUnlock = 79,
  kApiWait = 80,
  kApiYield = 81,
};

constexpr uint32_t kCreateByProcedure = 0x80000000u;
constexpr uint32_t kCreateJoinable = 0x1;
constexpr uint32_t kCreateNoHeldReport = 0x4;
constexpr uint32_t kCreateSuspended = 0x8;
constexpr uint32_t kModeCountedThread = 0x80000001u;
constexpr int kNameMax = 259;
constexpr uint32_t kNameClass = 0x98;

using WakeProc = void (*)();
constexpr int kWakeSlots = 8;

struct CbState {
  RtMutex lock;   // the module lock
  RtCond cond;    // suspended and sleeping threads wait here
  std::atomic<bool> initialised;
  bool lock_kept;  // the last tidy left the lock and condition to threads still inside a routine
  std::atomic<bool> held_reported;     // the 1010 report is made once per process
  std::atomic<WakeProc> wake[kWakeSlots];  // set once each, never cleared while threads run
};
constinit CbState g{};

struct ModuleLock : RtMutexHold {
  ModuleLock() : RtMutexHold(&g.lock) {}
};

// The record of a thread whose base is armed: its kill points may unwind it.
thread_local CbThreadRecord* t_armed = nullptr;

int map_status(int status, int fallback) {
  switch (status) {
    case kThreadOk: return kOk;
    case kThreadNoMemory: return kNoMemory;
    case kThreadInvalid: return kBadHandle;
    case kThreadGone: return kEnded;
    case kThreadIsDetached: return kDetached;
    case kThreadNoResources: return 1004;
    case kThreadBadArgument: return 1005;
    case kThreadCreateFailed: return kOtherFailure;
    default: return fallback;
  }
}

// Threads inside a routine of this module, and the calling thread's share. The tidy deletes the
// module's lock and condition only when no other thread is inside one: the run unit's end does
// not wait for a killed thread, which leaves at its next kill point or parks (a park counts it
// out).
constinit std::atomic<int32_t> g_inside{0};
thread_local int32_t t_inside = 0;

struct InsideRoutine {
  InsideRoutine() {
    ++t_inside;
    g_inside.fetch_add(1, std::memory_order_seq_cst);
  }
  ~InsideRoutine() {
    --t_inside;
    g_inside.fetch_sub(1, std::memory_order_seq_cst);
  }
};


// Runs a routine's body between its entry and exit events. The entry is a kill point: a killed
// thread ends at its next run-time entry.
template <class Body>
int api(uint32_t number, Body body) {
  InsideRoutine inside;
  return sync_api(number, body);
}

CbThreadRecord* as_record(void* p) { return static_cast<CbThreadRecord*>(p); }
uint32_t flags_of(const CbThreadRecord* r) { return r->flags.load(std::memory_order_relaxed); }
// Whether the thread, or its killer for it, has left the run unit. Set under the module lock,
// read also without it.
bool left_run_unit(const CbThreadRecord* r) {
  return __atomic_load_n(&r->left_run_unit, __ATOMIC_SEQ_CST) != 0;
}
// Marks the thread out of the run unit: true for the one caller that is to leave it for the thread.
bool take_out_of_run_unit(CbThreadRecord* r) {
  return __atomic_exchange_n(&r->left_run_unit, 1u, __ATOMIC_SEQ_CST) == 0;
}
void flags_set(CbThreadRecord* r, uint32_t bits) { r->flags.fetch_or(bits, std::memory_order_relaxed); }
void flags_clear(CbThreadRecord* r, uint32_t bits) {
  r->flags.fetch_and(~bits, std::memory_order_relaxed);
}

// --- The held-object list -------------------------------------------------------------------------

CbHeldNode* as_node(CbHeldNode** word) { return reinterpret_cast<CbHeldNode*>(word); }

void held_init(CbHeldList* l) {
  l->head = as_node(&l->end);
  l->end = nullptr;
  l->tail = as_node(&l->head);
}

bool held_well_formed(const CbHeldList* l) { return l->head && !l->end && l->tail; }

void held_push_front(CbHeldList* l, CbHeldNode* n) {
  n->next = l->head;
  n->link = &l->head;
  l->head->link = &n->next;
  l->head = n;
}

void held_unlink(CbHeldNode* n) {
  *n->link = n->next;
  n->next->link = n->link;
  n->next = nullptr;
  n->link = nullptr;
}

CbHeldNode* held_find(CbHeldList* l, void* object) {
  for (CbHeldNode* n = l->head; n->next; n = n->next) {
    if (n->object == object) return n;
  }
  return nullptr;
}

// Takes a node out of its list and gives it back (an allocated one) or marks it unlisted.
void held_drop(CbHeldNode* n) {
  held_unlink(n);
  if (n->flags & kCbNodeAllocated) {
    mm_free(n, nullptr, 0);
  } else {
    n->flags &= ~kCbNodeListed;
  }
}

// The end of the list on the thread that holds the objects: each procedure gets its object, with
// the module lock released, for a procedure releases its object through the thread routines' own
// locks. The first time any thread ends holding objects, the run time reports it, unless the
// thread asked not to or was killed (a kill reports nothing); a program lock is let go without
// the report.
void held_end_own(CbThreadRecord* r, bool report = true) {
  OwNoUnwind release_path;
  bool any = false;
  for (;;) {
    CbHeldProc procedure;
    void* object;
    bool quiet;
    {
      ModuleLock lock;
      if (!held_well_formed(&r->held) || !r->held.head->next) break;
      CbHeldNode* n = r->held.head;
      procedure = n->procedure;
      object = n->object;
      quiet = (n->flags & kCbNodeQuiet) != 0;
      held_drop(n);
    }
    if (!quiet) any = true;
    if (procedure) procedure(object);
  }
  if (any && report && !(flags_of(r) & (kCbNoHeldReport | kCbKilled)) &&
      _zKinit.load(std::memory_order_acquire) != 0 &&
      !g.held_reported.exchange(true, std::memory_order_acq_rel)) {
    CBL_ERROR_API_REPORT(kHeldAtEnd, "CBL_THREAD_CREATE");
  }
}

// The thread hook: operations 1 to 4 on a record's list, under the module lock. The end operation
// on another thread's record can only unlink: the procedures must run on the holder.
int held_objects(void* record, int operation, void* object, void* procedure) {
  CbThreadRecord* r = as_record(record);
  if (!r) return kNotAllowed;
  ThreadContext* own = rt_thread_context_peek();
  if ((operation & 0x7F) == kCbHeldEnd && own && own->cobol_thread == r) {
    held_end_own(r);
    return kOk;
  }
  ModuleLock lock;
  if (!held_well_formed(&r->held)) return kNotAllowed;
  switch (operation & 0x7F) {
    case kCbHeldAdd: {
      CbHeldNode* n;
      if (operation & kCbHeldAllocate) {
        n = static_cast<CbHeldNode*>(mm_alloc(sizeof(CbHeldNode), nullptr, nullptr, 1, kTagNode));
        if (!n) return kNoMemory;
        n->flags = kCbNodeAllocated;
      } else {
        n = static_cast<CbHeldNode*>(object);
        n->flags |= kCbNodeListed;
      }
      n->procedure = reinterpret_cast<CbHeldProc>(procedure);
      n->object = object;
      held_push_front(&r->held, n);
      return kOk;
    }
    case kCbHeldRemove: {
      CbHeldNode* n = held_find(&r->held, object);
      if (!n) return kNotAllowed;
      if (procedure && reinterpret_cast<CbHeldProc>(procedure) != n->procedure) return kNotAllowed;
      held_drop(n);
      return kOk;
    }
    case kCbHeldTest: return held_find(&r->held, object) ? kNotAllowed : kOk;
    case kCbHeldEnd:
      while (r->held.head->next) held_drop(r->held.head);
      return kOk;
    default: return kNotAllowed;
  }
}

// --- Program locks --------------------------------------------------------------------------------

// A program lock's entry on its holder's list: each lock taken has one, so that the thread's end
// lets go of as many holds as it still has.
void prog_lock_release(void* monitor) { op_monitor_unwrite(static_cast<Monitor*>(monitor)); }

bool prog_lock_enter(CbThreadRecord* r, Monitor* m) {
  ModuleLock lock;
  if (!held_well_formed(&r->held)) return false;
  auto* n = static_cast<CbHeldNode*>(mm_alloc(sizeof(CbHeldNode), nullptr, nullptr, 1, kTagNode));
  if (!n) return false;
  n->flags = kCbNodeAllocated | kCbNodeQuiet;
  n->procedure = prog_lock_release;
  n->object = m;
  held_push_front(&r->held, n);
  return true;
}

void prog_lock_leave(CbThreadRecord* r, Monitor* m) {
  ModuleLock lock;
  if (!held_well_formed(&r->held)) return;
  if (CbHeldNode* n = held_find(&r->held, m); n && n->procedure == prog_lock_release) held_drop(n);
}

// A thread that parks gives back what it holds across routines, as a thread that ends does: an
// open thread list, its holds of the module lock (CBL_THREAD_LOCK) and the objects on its
// held-object list (program locks among them). Nothing is reported: the thread did not end. A
// thread whose context the thread reset freed has nothing left to give back that still exists.
void give_back_at_park() {
  if (!g.initialised.load(std::memory_order_seq_cst)) return;
  if (ThreadRecord* self = ow_thread_record_peek();
      !self || self->context_freed.load(std::memory_order_seq_cst)) {
    return;
  }
  ThreadContext* ctx = rt_thread_context_peek();
  CbThreadRecord* r = ctx ? as_record(ctx->cobol_thread) : nullptr;
  if (!r || r->magic != kCbMagicValid) return;
  if (flags_of(r) & kCbHoldsList) {
    flags_clear(r, kCbHoldsList);
    rt_mutex_leave(&g.lock);
    rt_thread_context_unlock();
  }
  while (rt_mutex_held(&g.lock)) rt_mutex_leave(&g.lock);
  held_end_own(r, false);
}

// The thread counts as inside a routine while it gives back what it holds (under the module's
// lock), and only then out: a tidy meanwhile keeps the lock rather than delete it under it.
void parking() {
  ++t_inside;
  g_inside.fetch_add(1, std::memory_order_seq_cst);
  give_back_at_park();
  g_inside.fetch_sub(t_inside, std::memory_order_seq_cst);
  t_inside = 0;
}

// --- Records ------------------------------------------------------------------------------------

CbThreadRecord* record_new(uint16_t tag) {
  void* block = mm_alloc(sizeof(CbThreadRecord), nullptr, nullptr, 1, tag);
  if (!block) return nullptr;
  auto* r = new (block) CbThreadRecord{};
  held_init(&r->held);
  if (!rt_live_add(r, LiveKind::kCobolThread)) {
    mm_free(r, nullptr, 0);
    return nullptr;
  }
  return r;
}

// Gives a record back: the handle reads "freed" from now on.
void record_free(CbThreadRecord* r) {
  if (flags_of(r) & kCbCopied) mm_free(r->parameter, nullptr, 0);
  mm_free(r->iddata, nullptr, 0);
  r->iddata = nullptr;
  r->thread = nullptr;
  r->magic = kCbMagicFreed;
  rt_live_close(r, LiveKind::kCobolThread);
  mm_free(r, nullptr, 0);
}

void* make_record(ThreadContext* ctx) {
  CbThreadRecord* r = record_new(kTagRecord);
  if (!r) return nullptr;
  r->thread = ctx->owner;
  r->flags.store(kCbDetached, std::memory_order_relaxed);
  r->magic = kCbMagicValid;
  return r;
}

void context_created(ThreadContext* ctx, void* record) {
  if (record) as_record(record)->context = ctx;
}

// End record. A created thread that has not ended must still be a live thread; a record made for
// any other thread has nothing to be waited for and goes with its context. Once the thread has
// ended, its ThreadRecord may already be retired by a join or detach, so it is not asked again.
void end_record(void* record, int free_record) {
  CbThreadRecord* r = as_record(record);
  ModuleLock lock;
  uint32_t f = flags_of(r);
  if ((f & kCbCreated) && !(f & (kCbKilled | kCbEnded)) && ow_thread_check(&r->thread) != 0) return;
  if (r->magic != kCbMagicValid) return;
  flags_set(r, kCbEnded);
  ThreadContext* own = rt_thread_context_peek();
  if ((f & kCbHoldsList) && own && own->cobol_thread == r) {
    flags_clear(r, kCbHoldsList);
    rt_mutex_leave(&g.lock);
    rt_thread_context_unlock();
  }
  held_objects(r, kCbHeldEnd, nullptr, nullptr);
  // A thread killed after its program ended is ending already: once its context is gone a kill
  // point could no longer find the record and would end it through the thread layer's path, in
  // the middle of its last steps (leaving the run unit), with a monitor held or a count kept.
  if ((f & kCbKilled) && own && own->cobol_thread == r) ow_thread_kill_withdraw();
  if (free_record || (f & kCbDetached)) {
    flags_set(r, kCbDetached);
    record_free(r);
  }
}

void store_exit_value(void* record, int value) {
  CbThreadRecord* r = as_record(record);
  if (r && r->magic == kCbMagicValid) r->exit_value = value;
}

// cobexit's callback: the run unit's code is the result of a created thread that ends it.
void exit_callback(ThreadContext* ctx, int rc) {
  if (!ctx) ctx = rt_thread_context_peek();
  if (ctx && ctx->cobol_thread) store_exit_value(ctx->cobol_thread, rc);
}

int is_detachable(void* record) {
  return record && (flags_of(as_record(record)) & kCbCreated) ? 1 : 0;
}

// The calling thread's record, made when its context has none (a context made before this
// module's hooks were in place). Null only when no memory.
CbThreadRecord* self_record(ThreadContext* ctx) {
  if (!ctx->cobol_thread) {
    ctx->cobol_thread = make_record(ctx);
    if (ctx->cobol_thread) as_record(ctx->cobol_thread)->context = ctx;
  }
  return as_record(ctx->cobol_thread);
}

// A handle as the routines check it, under the module lock: a live record of this module, whose
// thread (while it has not ended) is a live thread, carrying the valid magic.
int checked(void* handle, CbThreadRecord** out) {
  if (int s = rt_live_check(handle, LiveKind::kCobolThread)) return s;
  CbThreadRecord* r = as_record(handle);
  uint32_t f = flags_of(r);
  if (!(f & (kCbEnded | kCbKilled))) {
    if (int s = ow_thread_check(&r->thread)) return map_status(s, kBadHandle);
  }
  if (r->magic != kCbMagicValid) return kBadHandle;
  *out = r;
  return kOk;
}

// Detach under the module lock: a detached or waited-for thread 1003; an ended one is freed now.
int detach_locked(CbThreadRecord* r) {
  if (flags_of(r) & (kCbDetached | kCbWaitedFor)) return kDetached;
  if (int s = ow_thread_detach(&r->thread)) return map_status(s, kBadHandle);
  flags_set(r, kCbDetached);
  if (flags_of(r) & kCbEnded) end_record(r, 1);
  return kOk;
}

int detach_hook(void* record) {
  ModuleLock lock;
  return record ? detach_locked(as_record(record)) : kBadHandle;
}

// --- Kills --------------------------------------------------------------------------------------

// A killed thread's kill point. Only a thread killed by CBL_THREAD_KILL with its base armed ends
// here, and only outside every lock, outside a wait-list wait and outside the run time's own steps
// (OwKillDefer): the operation that waits (a monitor's) must finish, or its counts would be left
// wrong. Elsewhere the kill waits for the next kill point. Kills of the thread reset (no 0x100)
// keep the thread layer's own path.
bool kill_hook() {
  // The thread reset has freed this thread's context (and its kill is the reset's own).
  if (ThreadRecord* self = ow_thread_record_peek();
      self && self->context_freed.load(std::memory_order_seq_cst)) {
    return false;
  }
  ThreadContext* ctx = rt_thread_context_peek();
  CbThreadRecord* r = ctx ? as_record(ctx->cobol_thread) : nullptr;
  if (!r || !(flags_of(r) & kCbKilled)) return false;
  if (t_armed != r || ow_kill_deferred()) return true;  // not started, ending, or in own steps
  OwThreadMarks* marks = ow_thread_marks;
  if ((marks && marks->cs_holds.load(std::memory_order_relaxed) != 0) || ow_wait_list_waiting()) {
    return true;
  }
  ow_thread_kill_withdraw();
  t_armed = nullptr;
  xe_prog_unwind(ctx, nullptr);
  rt_unwind_to(RtBase::Thread, 0);
}

// Whether the calling thread has been killed, by any of the kills.
bool killed_here(const CbThreadRecord* me) {
  if (flags_of(me) & kCbKilled) return true;
  const ThreadRecord* self = ow_thread_record_peek();
  return self && self->kill_requested.load(std::memory_order_seq_cst) != 0;
}

// After a wait of the thread routines: a thread killed meanwhile leaves here.
void leave_if_killed(CbThreadRecord* r) {
  if (flags_of(r) & kCbKilled) ow_kill_point();
}

void wake_waiters() {
  ow_wait_list_broadcast(&g.cond.list);
  ow_thread_join_wake();
  for (auto& slot : g.wake) {
    if (WakeProc wake = slot.load(std::memory_order_acquire)) wake();
  }
}

// --- The thread ---------------------------------------------------------------------------------

SvThreadArea* sv_area(ThreadContext* ctx) {
  void*& slot = rt_context_slot(ctx, kSlotSv);
  if (!slot) slot = rt_thread_block_get(&sv_area_key, &ctx->owner, ctx);
  return static_cast<SvThreadArea*>(slot);
}

// Holds a run-unit block's critical section and monitor for a scope (either may be missing).
struct ServerBlockHold {
  SvRunUnitBlock* block;
  explicit ServerBlockHold(SvRunUnitBlock* b) : block(b) {
    if (block->lock) rt_mutex_enter(block->lock);
    if (block->monitor) op_monitor_write(block->monitor);
  }
  ~ServerBlockHold() {
    if (block->monitor) op_monitor_unwrite(block->monitor);
    if (block->lock) rt_mutex_leave(block->lock);
  }
};

int32_t run_program(ThreadContext* ctx, CbThreadRecord* r) {
  if (flags_of(r) & kCbStartSuspended) CBL_THREAD_SUSPEND(nullptr);
  void* argv[1] = {r->parameter};
  if (r->entry) return xe_call_invoke(ctx, r->entry, 1, argv);
  return xe_call_c_entry(r->procedure, 1, argv, nullptr, nullptr);
}

uint32_t thread_start(void* argument) {
  CbThreadRecord* r = as_record(argument);
  rt_thread_steps_adopt();  // the creator counted the start steps
  ThreadContext* ctx = rt_thread_context_attach(r);
  ThreadCallState* cs = xe_call_state(ctx);
  ld_area(ctx);
  ow_signal_defaults_post(0);

  int32_t result = 0;
  bool run = false;
  cs->thread_program = 1;
  cs->unwind_to = nullptr;
  try {
    // Counted into the run unit before the creator goes on, and going on only once the creator
    // has finished. The base is armed only after these steps: a kill met in them would leave the
    // creator waiting or a monitor held.
    op_monitor_read(rt_run_unit_monitor);
    // A place in the run unit, held for the thread's life and given back by its end steps or by
    // its killer, not a lock its frames hold: kills are not kept off by it.
    ow_lock_holds_add(-1);
    ow_event_set(&rt_run_unit_event);
    op_monitor_read(rt_thread_count_monitor);
    op_monitor_unread(rt_thread_count_monitor);
    if (SvRunUnitBlock* block = r->server_block) {
      SvThreadArea* sv = sv_area(ctx);
      sv->run_unit_block = block;
      sv->flags &= ~kSvAreaOwnsBlock;
      cs->mode_bits |= kModeCountedThread;
    }
    // A thread killed in its start steps never runs its program: it goes on to its end steps,
    // still counted as stepping, so that the run unit's end waits for them.
    {
      ModuleLock lock;
      run = !(flags_of(r) & kCbKilled);
    }
    if (run) {
      rt_thread_steps_end();
      t_armed = r;
      result = xe_run_unit_base<2>(ctx, nullptr, [&] { return run_program(ctx, r); });
    }
  } catch (const RtUnwind& u) {
    if (u.base != RtBase::Thread) throw;
    result = r->exit_value;
  }
  t_armed = nullptr;
  if (run) {
    // A killed thread no longer counts in the run unit: once the run unit's end has begun its
    // end steps would meet what the tidy frees, so it parks instead. Read without the module
    // lock: until its steps are counted the tidy may be deleting that lock. A kill that takes
    // the thread out just after the read finds it counted, and the run unit's end waits for it.
    if (!rt_thread_steps_begin(!left_run_unit(r))) ow_thread_park();
  }
  cs->thread_program = 0;

  if ((cs->mode_bits & (kModeSubsystem | kModeServerRun)) && r->server_block) {
    ServerBlockHold hold(r->server_block);
    --r->server_block->thread_count;
    if (r->server_block->waiters) ow_wait_list_signal(r->server_block->waiters);
  }
  held_end_own(r);
  // A kill may take the thread out of the run unit on its behalf; the module lock decides which of
  // the two does it, and the leave itself waits for the thread-count monitor, so it comes after
  // the module lock and the process key's lock are let go (see the lock order).
  bool leave;
  {
    ModuleLock lock;
    leave = take_out_of_run_unit(r);
  }
  rt_thread_block_discard(ctx);  // ends the record through the end-record hook
  if (leave) rt_thread_leave_run_unit();
  rt_thread_steps_end();
  ow_thread_exit(static_cast<uint32_t>(result));
  return static_cast<uint32_t>(result);
}

// The length of the name field: 259, or the size a generated caller's description gives a name
// item (class 0x98) below that. -1: the description does not describe the routine's 7 parameters.
int name_length(const CallDescriptor* d) {
  if (!d) return kNameMax;
  if (d->count != 7) return -1;
  uint32_t type = d->args[0].flags & 0xFF;
  uint32_t cls = (d->flags & 0xF) == 1 ? type : xe_type_class(type);
  if (cls == kNameClass && d->args[0].size < static_cast<uint32_t>(kNameMax)) {
    return static_cast<int>(d->args[0].size);
  }
  return kNameMax;
}

int create(const void* target, void* parameter, uint32_t size, uint32_t flags, uint32_t stack_size,
           void** handle) {
  CallerContext cc = xe_caller_context();
  // A generated call of fewer arguments passed no handle field: nothing may be written there.
  if (cc.descriptor && cc.descriptor->count != 7) return kBadParameters;
  *handle = nullptr;
  ThreadContext* ctx = cc.ctx;
  ThreadCallState* cs = xe_call_state(ctx);
  CbThreadRecord* me = self_record(ctx);
  // A thread holding the thread list holds the process key's lock, which the new thread's context
  // needs; one holding the module lock (CBL_THREAD_LOCK) holds what ending threads need while the
  // creator waits for the new thread to start: either would wait for good.
  if (cs->terminating || (cs->mode_bits & kModeNoThreadCreate) || !me ||
      (flags_of(me) & kCbHoldsList) || rt_mutex_held(&g.lock)) {
    return kNotAllowed;
  }
  CbThreadRecord* r = record_new(kTagCreated);
  if (!r) return kNoMemory;
  if (flags & kCreateByProcedure) {
    r->procedure = const_cast<void*>(target);
    std::strcpy(r->name, "PROCEDURE-POINTER");
  } else {
    int length = name_length(cc.descriptor);
    if (length < 0) {
      record_free(r);
      return kBadParameters;
    }
    gp_cobol_to_cname(static_cast<const char*>(target), length, r->name, kNameMax + 1, 0);
    r->entry = xe_call_resolve(ctx, r->name, nullptr);
    if (!r->entry) {
      record_free(r);
      return kNotFound;
    }
  }
  uint32_t f = kCbCreated;
  if (!(flags & kCreateJoinable)) f |= kCbDetached;
  if (flags & kCreateNoHeldReport) f |= kCbNoHeldReport;
  if (flags & kCreateSuspended) f |= kCbStartSuspended;
  r->parameter = parameter;
  if (size) {
    r->parameter = mm_alloc(size, nullptr, nullptr, 0, kTagParameter);
    if (!r->parameter) {
      record_free(r);
      return kNoMemory;
    }
    std::memcpy(r->parameter, parameter, size);
    f |= kCbCopied;
  }
  r->flags.store(f, std::memory_order_relaxed);
  r->magic = kCbMagicValid;

  // A kill of the creator waits until the monitors below are let go.
  OwKillDefer defer;
  // The new thread's start steps are counted from here. A creator that the run unit's end does
  // not wait for, once that end has begun, parks here rather than start a thread beside the tidy.
  // Read without the module lock, for the same reason as a thread's end steps.
  const bool counted = (flags_of(me) & kCbCreated) && !left_run_unit(me);
  if (!rt_thread_steps_begin(counted, false)) {
    record_free(r);
    ow_thread_park();
  }
  rt_thread_count_add();
  SvRunUnitBlock* block = nullptr;
  if (cs->mode_bits & (kModeSubsystem | kModeServerRun)) {
    auto* sv = static_cast<SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
    block = sv ? sv->run_unit_block : nullptr;
  }
  if (block) {
    r->server_block = block;
    if (block->monitor) op_monitor_write(block->monitor);
    ++block->thread_count;
  }
  int rc = kOk;
  if (int s = ow_thread_create(&r->thread, thread_start, r, stack_size)) {
    if (block) --block->thread_count;
    rt_thread_count_sub();
    rt_thread_steps_end(false);
    rc = map_status(s, kOtherFailure);
    record_free(r);
  } else {
    ow_event_wait(rt_run_unit_event);
    if (flags_of(r) & kCbDetached) {
      if (int d = ow_thread_detach(&r->thread)) rc = map_status(d, kOtherFailure);
    }
    // A detach that failed leaves the thread running: its handle is still the way to it.
    *handle = r;
  }
  if (block && block->monitor) op_monitor_unwrite(block->monitor);
  op_monitor_unwrite(rt_thread_count_monitor);
  return rc;
}

ThreadContext* caller_ctx() { return xe_caller_context().ctx; }

// Describes a record for the thread list.
void describe(CbThreadRecord* r, void** handle, uint8_t* state, void** iddata) {
  *handle = r;
  if (iddata) *iddata = r ? r->iddata : nullptr;
  if (!state) return;
  std::memset(state, 0, 4);
  if (!r) return;
  uint32_t f = flags_of(r);
  state[3] = static_cast<uint8_t>(((f & (kCbDetached | kCbWaitedFor)) ? 0x1 : 0) |
                                  (r->suspend_count > 0 ? 0x2 : 0) | ((f & kCbCreated) ? 0 : 0x4));
}

// The first context after ctx (null: the newest) that has a record, or null.
CbThreadRecord* next_listed(ThreadContext* ctx) {
  for (ThreadContext* c = rt_thread_context_next(ctx); c; c = rt_thread_context_next(c)) {
    if (c->cobol_thread) return as_record(c->cobol_thread);
  }
  return nullptr;
}

}  // namespace

int CBL_THREAD_CREATE(const char* name, void* parameter, uint32_t size, uint32_t flags, int32_t,
                      uint32_t stack_size, void** handle) {
  return api(kApiCreate, [&] {
    return create(name, parameter, size, flags & ~kCreateByProcedure, stack_size, handle);
  });
}

int CBL_THREAD_CREATE_P(void* procedure, void* parameter, uint32_t size, uint32_t flags, int32_t,
                        uint32_t stack_size, void** handle) {
  return api(kApiCreateP, [&] {
    return create(procedure, parameter, size, flags | kCreateByProcedure, stack_size, handle);
  });
}

int CBL_THREAD_DETACH(void* handle) {
  return api(kApiDetach, [&] {
    ModuleLock lock;
    CbThreadRecord* r;
    if (int s = checked(handle, &r)) return s == kEnded ? kEnded : kBadHandle;
    return detach_locked(r);
  });
}

int CBL_THREAD_EXIT(int32_t value) {
  return api(kApiExit, [&] {
    ThreadContext* ctx = caller_ctx();
    ThreadCallState* cs = xe_call_state(ctx);
    CbThreadRecord* me = self_record(ctx);
    bool created = me && (flags_of(me) & kCbCreated);
    if (created && cs->thread_program) {
      me->exit_value = value;
      t_armed = nullptr;
      xe_prog_unwind(ctx, nullptr);
      rt_unwind_to(RtBase::Thread, value);
    }
    if (cs->terminating) {
      if (me) me->exit_value = value;
      xe_prog_unwind(ctx, cs->unwind_to);
      rt_unwind_to(RtBase::TidyResume, value);
    }
    return created ? kOtherFailure : kNotAllowed;
  });
}

int CBL_THREAD_IDDATA_ALLOC(const void* source, uint32_t size) {
  return api(kApiIddataAlloc, [&] {
    CbThreadRecord* me = self_record(caller_ctx());
    if (!me) return kNoMemory;
    void* block = nullptr;
    if (size) {
      block = mm_alloc(size, nullptr, nullptr, 1, kTagIddata);
      if (!block) return kNoMemory;
      if (source) std::memcpy(block, source, size);
    }
    ModuleLock lock;
    mm_free(me->iddata, nullptr, 0);
    me->iddata = block;
    return kOk;
  });
}

int CBL_THREAD_IDDATA_GET(void** pointer, void* handle) {
  return api(kApiIddataGet, [&] {
    *pointer = nullptr;
    CbThreadRecord* r = self_record(caller_ctx());  // may make the context: not under the lock
    ModuleLock lock;
    if (handle) {
      if (int s = checked(handle, &r)) return s == kEnded ? kEnded : kBadHandle;
    }
    if (!r) return kNoMemory;
    *pointer = r->iddata;
    return kOk;
  });
}

int CBL_THREAD_KILL(void* handle) {
  return api(kApiKill, [&] {
    CbThreadRecord* me = self_record(caller_ctx());
    // A caller holding the module lock (CBL_THREAD_LOCK) cannot wait for the thread-count monitor:
    // the killed thread then leaves the run unit itself when it ends.
    const bool lock_kept = rt_mutex_held(&g.lock);
    rt_mutex_enter(&g.lock);
    CbThreadRecord* r;
    int s = checked(handle, &r);
    if (s == kOk && !(flags_of(r) & kCbCreated)) s = kNotAllowed;
    if (s != kOk) {
      rt_mutex_leave(&g.lock);
      return s == kEnded || s == kNotAllowed ? s : kBadHandle;
    }
    if (!(flags_of(r) & kCbDetached)) {
      ow_thread_detach(&r->thread);
      flags_set(r, kCbDetached);
    }
    if (r == me) {
      rt_mutex_leave(&g.lock);
      return CBL_THREAD_EXIT(0);
    }
    const uint32_t before = flags_of(r);
    // A thread already killed frees its own record as it ends; one that has ended is freed here.
    if (before & (kCbKilled | kCbEnded)) {
      if (!(before & kCbKilled)) end_record(r, 1);
      rt_mutex_leave(&g.lock);
      return kOk;
    }
    // The thread reads these flags at its kill points without the module lock: they are set
    // before the request it acts on, or it would end by the thread layer's own path and leave
    // its record behind.
    flags_set(r, kCbKilled | kCbEnded);
    if (int k = ow_thread_kill(r->thread)) {
      flags_clear(r, kCbKilled | kCbEnded);
      rt_mutex_leave(&g.lock);
      return map_status(k, kBadHandle);
    }
    // Out of the run unit at once, so that a STOP RUN never waits for the killed thread; decided
    // here, done once the module lock is let go.
    const bool leave = !lock_kept && take_out_of_run_unit(r);
    rt_mutex_leave(&g.lock);
    if (leave) rt_thread_leave_run_unit();
    wake_waiters();
    return kOk;
  });
}

int CBL_THREAD_LIST_START(void** handle, uint8_t* state, void** iddata) {
  return api(kApiListStart, [&] {
    CbThreadRecord* me = self_record(caller_ctx());
    if (!me || (flags_of(me) & kCbHoldsList)) return kNotAllowed;
    if (!rt_thread_context_lock()) return kOtherFailure;
    rt_mutex_enter(&g.lock);
    flags_set(me, kCbHoldsList);
    describe(next_listed(nullptr), handle, state, iddata);
    return kOk;
  });
}

int CBL_THREAD_LIST_NEXT(void** handle, uint8_t* state, void** iddata) {
  return api(kApiListNext, [&] {
    CbThreadRecord* me = self_record(caller_ctx());
    if (!me || !(flags_of(me) & kCbHoldsList)) return kNotAllowed;
    CbThreadRecord* previous = as_record(*handle);
    if (!previous) {
      describe(next_listed(nullptr), handle, state, iddata);
      return kOk;
    }
    if (rt_live_check(previous, LiveKind::kCobolThread) != kLiveOpen) return kBadHandle;
    describe(next_listed(previous->context), handle, state, iddata);
    return kOk;
  });
}

int CBL_THREAD_LIST_END() {
  return api(kApiListEnd, [&] {
    CbThreadRecord* me = self_record(caller_ctx());
    if (!me || !(flags_of(me) & kCbHoldsList)) return kNotAllowed;
    flags_clear(me, kCbHoldsList);
    rt_mutex_leave(&g.lock);
    rt_thread_context_unlock();
    return kOk;
  });
}

int CBL_THREAD_LOCK() {
  return api(kApiLock, [] {
    rt_mutex_enter(&g.lock);
    return kOk;
  });
}

int CBL_THREAD_UNLOCK() {
  return api(kApiUnlock, [] {
    rt_mutex_leave(&g.lock);
    return kOk;
  });
}

int CBL_THREAD_PROG_LOCK() {
  return api(kApiProgLock, [] {
    CallerContext cc = xe_caller_context();
    ProgramHeader* header = cc.header();
    if (!header) return kNotAllowed;
    Monitor* m = header->monitor;
    if (!m) return kOk;
    CbThreadRecord* me = self_record(cc.ctx);
    if (!me) return kNoMemory;
    {
      // The hold and its entry are one step for a kill: however the thread ends, its end lets go
      // of every program lock it still holds.
      OwKillDefer defer;
      op_monitor_write(m);
      // A thread killed while it waited is granted the lock only to pass it on: the next taker
      // gets it now, and the killed thread meets its kill below, holding nothing.
      if (!killed_here(me)) {
        if (prog_lock_enter(me, m)) return kOk;
        op_monitor_unwrite(m);
        return kNoMemory;
      }
      op_monitor_unwrite(m);
    }
    ow_kill_point();
    return kOtherFailure;  // the kill waits for a later kill point (the thread holds a lock)
  });
}

int CBL_THREAD_PROG_UNLOCK() {
  return api(kApiProgUnlock, [] {
    CallerContext cc = xe_caller_context();
    ProgramHeader* header = cc.header();
    if (!header) return kNotAllowed;
    Monitor* m = header->monitor;
    if (!m) return kOk;
    OwKillDefer defer;
    if (CbThreadRecord* me = as_record(cc.ctx->cobol_thread)) prog_lock_leave(me, m);
    op_monitor_unwrite(m);
    return kOk;
  });
}

int CBL_THREAD_RESUME(void* handle) {
  return api(kApiResume, [&] {
    ModuleLock lock;
    CbThreadRecord* r;
    if (int s = checked(handle, &r)) return s == kEnded ? kEnded : kBadHandle;
    if (flags_of(r) & kCbEnded) return kEnded;
    int32_t count = --r->suspend_count;
    if (count == 0) ow_wait_list_broadcast(&g.cond.list);
    return static_cast<int>(count);
  });
}

int CBL_THREAD_SUSPEND(void* handle) {
  return api(kApiSuspend, [&] {
    CbThreadRecord* me = self_record(caller_ctx());
    if (!me || (handle && handle != me) || (flags_of(me) & kCbHoldsList)) return kNotAllowed;
    {
      ModuleLock lock;
      if (me->suspend_count < 0) return static_cast<int>(me->suspend_count++);
      me->suspend_count = 1;
      while (me->suspend_count == 1 && !(flags_of(me) & kCbKilled)) {
        ow_wait_list_wait(&g.cond.list, &g.lock.cs, kWaitLockCritSec, 0);
      }
      if (me->suspend_count == 1) me->suspend_count = 0;
    }
    leave_if_killed(me);
    return kOk;
  });
}

int CBL_THREAD_SELF(void** handle) {
  return api(kApiSelf, [&] {
    *handle = self_record(caller_ctx());
    return *handle ? kOk : kNoMemory;
  });
}

// A timed wait on the module condition, so that a kill wakes the sleeper; resumes wake it too, so
// it waits again for the time left.
int CBL_THREAD_SLEEP(uint32_t ms) {
  return api(kApiSleep, [&] {
    CbThreadRecord* me = self_record(caller_ctx());
    if (!me) {
      ow_yield();
      return kOk;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    {
      ModuleLock lock;
      for (;;) {
        if (flags_of(me) & kCbKilled) break;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        ow_wait_list_timed_wait(&g.cond.list, &g.lock.cs, kWaitLockCritSec,
                                static_cast<uint32_t>(left));
      }
    }
    leave_if_killed(me);
    return kOk;
  });
}

int CBL_THREAD_WAIT(void* handle, int32_t* value) {
  return api(kApiWait, [&] {
    CbThreadRecord* me = self_record(caller_ctx());
    if (!me || handle == me || (flags_of(me) & kCbHoldsList)) return kNotAllowed;
    ThreadRecord* thread;
    CbThreadRecord* r;
    {
      ModuleLock lock;
      if (int s = checked(handle, &r)) return s == kEnded ? kEnded : kBadHandle;
      uint32_t f = flags_of(r);
      if (!(f & kCbCreated)) return kNotAllowed;
      if (f & (kCbDetached | kCbWaitedFor)) return kDetached;
      flags_set(r, kCbWaitedFor);
      thread = r->thread;
    }
    uint32_t code = 0;
    int s;
    {
      // A kill ends the join without unwinding out of it, so that the mark is taken back first.
      OwKillDefer defer;
      s = ow_thread_join(thread, &code);
      if (s) {
        // A killed target is detached and may be freed as it ends: only a live record is marked.
        ModuleLock lock;
        if (rt_live_check(r, LiveKind::kCobolThread) == kLiveOpen) flags_clear(r, kCbWaitedFor);
      }
    }
    if (s) {
      if (s == kThreadWaitKilled) ow_kill_point();
      return map_status(s, kOtherFailure);
    }
    end_record(r, 1);
    *value = static_cast<int32_t>(code);
    return kOk;
  });
}

int CBL_THREAD_YIELD() {
  return api(kApiYield, [] {
    ow_yield();
    return kOk;
  });
}

void cb_thread_held_forget(CbHeldNode* node) {
  ModuleLock lock;
  if (node->next) held_drop(node);
}

bool cb_thread_wake_register(void (*wake)()) {
  for (auto& slot : g.wake) {
    WakeProc expected = nullptr;
    if (slot.load(std::memory_order_acquire) == wake) return true;
    if (slot.compare_exchange_strong(expected, wake, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void cb_thread_init() {
  if (g.initialised.load(std::memory_order_seq_cst)) return;
  if (!g.lock_kept) {
    rt_mutex_init(&g.lock);
    rt_cond_init(&g.cond);
  }
  rt_thread_hooks = RtThreadHooks{make_record, end_record, context_created, store_exit_value,
                                  is_detachable, detach_hook, held_objects};
  rt_exit_callback.store(exit_callback, std::memory_order_release);
  ow_thread_kill_hook.store(kill_hook, std::memory_order_release);
  ow_thread_park_notify.store(parking, std::memory_order_release);
  g.initialised.store(true, std::memory_order_seq_cst);
}

void cb_thread_tidy(ThreadContext*) {
  if (!g.initialised.load(std::memory_order_seq_cst)) return;
  ow_thread_kill_hook.store(nullptr, std::memory_order_release);
  rt_exit_callback.store(nullptr, std::memory_order_release);
  rt_thread_hooks = RtThreadHooks{};
  // Another thread still inside a routine (a killed one on its way out, or one blocked for good)
  // may yet take the lock or wait on the condition: they are then kept for the process, not
  // deleted under it, and the next start-up goes on with them. The module reads as closed before
  // the count is read: a thread parking counts itself in before it reads that, so one of the two
  // sees the other.
  g.initialised.store(false, std::memory_order_seq_cst);
  g.lock_kept = g_inside.load(std::memory_order_seq_cst) > t_inside;
  if (!g.lock_kept) {
    rt_cond_delete(&g.cond);
    rt_mutex_delete(&g.lock);
  }
}
