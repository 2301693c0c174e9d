// Monitor handle blocks and their operations. See cbmona.h.
#include "rts/core/cbmona.h"

#include "rts/core/mmkey.h"
#include "rts/core/rtsymon.h"

RT_MODULE_VERSION("cbmona");

namespace {

constexpr uint16_t kTagMonitorHandle = 267;

MonitorHandle* handle_of(void* node) {
  return reinterpret_cast<MonitorHandle*>(static_cast<char*>(node) - offsetof(MonitorHandle, node));
}

// The procedures of held entries: each lets go of the hold its entry stands for.
void held_unread(void* node) { op_monitor_unread(handle_of(node)->monitor); }
void held_unwrite(void* node) { op_monitor_unwrite(handle_of(node)->monitor); }
void held_unbrowse(void* node) { op_monitor_unbrowse(handle_of(node)->monitor); }

// One row of the table: remove an entry (when remove; removed null takes any entry of the
// monitor), do the monitor operation, add an entry (when added is not null).
struct Step {
  bool remove;
  CbHeldProc removed;
  void (*operation)(Monitor* m);
  CbHeldProc added;
};

// The entry removed, the operation and the entry added are one step for a kill: a thread killed
// while it waits for the monitor gets the hold and records it before the kill can end it, so that
// its end lets the hold go.
int run_step(MonitorHandle* h, const Step& step) {
  OwKillDefer defer;
  ThreadContext* ctx = sync_caller();
  if (step.remove && sync_held(ctx, kCbHeldRemove, &h->node, step.removed) != 0) {
    return kSyncNotAllowed;
  }
  step.operation(h->monitor);
  if (!step.added) return kSyncOk;
  // A write goes into the embedded node unless that already stands for a write of the caller's
  // (a nested write): linking it twice would break the list.
  int op = kCbHeldAdd | kCbHeldAllocate;
  if (step.added == held_unwrite && !(h->node.flags & kCbNodeListed)) op = kCbHeldAdd;
  if (int s = sync_held(ctx, op, &h->node, step.added)) {
    step.added(&h->node);  // the hold cannot be recorded: it is let go
    return s;
  }
  return kSyncOk;
}

constexpr Step kSteps[10] = {
    {false, nullptr, op_monitor_read, held_unread},
    {true, held_unread, op_monitor_unread, nullptr},
    {false, nullptr, op_monitor_write, held_unwrite},
    {true, held_unwrite, op_monitor_unwrite, nullptr},
    {false, nullptr, op_monitor_browse, held_unbrowse},
    {true, held_unbrowse, op_monitor_unbrowse, nullptr},
    {true, held_unwrite, op_monitor_write_to_browse, held_unbrowse},
    {true, held_unbrowse, op_monitor_browse_to_read, held_unread},
    {true, held_unbrowse, op_monitor_browse_to_write, held_unwrite},
    {true, nullptr, op_monitor_release, nullptr},
};

template <int N>
int step_op(MonitorHandle* h) {
  return run_step(h, kSteps[N]);
}

// True when nobody holds or waits on the monitor.
bool idle(Monitor* m) {
  m->ops->enter(m);
  const MonitorState* s = m->state;
  bool free = s->count == 0 && !s->owner && s->waiting_readers == 0 && s->waiting_writers == 0 &&
              s->waiting_upgraders == 0;
  m->ops->leave(m);
  return free;
}

// A monitor another thread holds or waits on is kept: destroying it would pull it from under them.
int monitor_close(MonitorHandle* h) {
  if (h->monitor && !idle(h->monitor)) return kSyncNotAllowed;
  rt_monitor_destroy(&h->monitor, kMonNoError);
  sync_free(&cb_monitor_family, &h->link);
  return kSyncOk;
}

}  // namespace

const MonitorHandleOps cb_monitor_ops = {
    monitor_close,
    {step_op<0>, step_op<1>, step_op<2>, step_op<3>, step_op<4>, step_op<5>, step_op<6>,
     step_op<7>, step_op<8>, step_op<9>}};

int cb_monitor_open(void** handle, uint32_t flags) {
  *handle = nullptr;
  if (flags > 1) return kSyncBadParameter;
  auto* h = reinterpret_cast<MonitorHandle*>(
      sync_alloc(&cb_monitor_family, sizeof(MonitorHandle), kTagMonitorHandle));
  if (!h) return kSyncNoMemory;
  if (int s = rt_monitor_create(&h->monitor, (flags & 1) ? kMonReaderPref : kMonWriterPref)) {
    sync_free(&cb_monitor_family, &h->link);
    return s == 105 ? kSyncNoMemory : kSyncFailed;
  }
  h->ops = &cb_monitor_ops;
  sync_publish(&cb_monitor_family, &h->link);
  *handle = h;
  return kSyncOk;
}
