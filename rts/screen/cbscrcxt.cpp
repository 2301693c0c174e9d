// Screen contexts and their COBOL routines. See cbscrcxt.h.
#include "rts/screen/cbscrcxt.h"

#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xecall.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shinit.h"

// Keeps extra terminal records on one list and moves threads between them and the default record.
// Creation puts a context on the list, attach and detach switch the calling thread's current
// record and keep the count, and remove_at takes a context away for detach, destroy and
// sh_context_remove_all. The COBOL attach, detach, destroy and get routines find the caller's
// thread context, call these workers and turn their results into status numbers.
RT_MODULE_VERSION("cbscrcxt");

constinit Monitor* sh_context_monitor = nullptr;

namespace {

constexpr uint16_t kTagContext = 722;
constexpr int32_t kNoConsoleWindows = 1013;

// The list head; guarded by sh_context_monitor.
constinit ScreenContextNode* g_head = nullptr;

// The link that points at node, or null when node is not on the list. Compares addresses only.
ScreenContextNode** find_link(const void* node) {
  for (ScreenContextNode** link = &g_head; *link; link = &(*link)->next) {
    if (*link == node) return link;
  }
  return nullptr;
}

// Closes the context's record as the calling thread's current one, then unlinks and frees it.
void remove_at(ThreadContext* ctx, ScreenContextNode** link) {
  ScreenContextNode* node = *link;
  ScreenThreadBlock* block = sh_screen_block(ctx);
  TerminalRecord* saved_lock = block->lock_record;
  TerminalRecord* saved_current = block->current;
  // sh_terminal_close is given no record, so the thread is pointed at this one for the call and
  // then put back. The thread must not have this record as its current one on entry, or a pointer
  // to freed memory would be restored; sh_context_detach and sh_context_remove_all set the default
  // first.
  block->lock_record = block->current = node->record;
  sh_terminal_close(ctx);
  block->lock_record = saved_lock;
  block->current = saved_current;
  *link = node->next;
  sh_terminal_free(node->record);
  // Record and node share one allocation, and the cast needs the record to be at its start. The
  // node goes too, so the link must be moved past it before this.
  mm_free(reinterpret_cast<ScreenContext*>(node->record), nullptr, 0);
}

ThreadContext* caller_ctx() { return xe_caller_context().ctx; }

}  // namespace

int32_t sh_context_create(ThreadContext*, uint32_t flags, void** handle) {
  if (flags > 1) return kCxBadFlags;
  auto* context = static_cast<ScreenContext*>(mm_alloc(sizeof(ScreenContext), nullptr, nullptr, 1, kTagContext));
  if (!context) return kCxNoMemory;
  // The record is made ready before the node goes on the list, so another thread cannot find a
  // half-made context.
  sh_terminal_init(&context->record, 0);
  MonitorHold hold(sh_context_monitor, true);
  context->node = ScreenContextNode{g_head, &context->record, flags, 0};
  g_head = &context->node;
  *handle = &context->node;
  return kCxDone;
}

int32_t sh_context_attach(ThreadContext* ctx, uint32_t flags, void* handle) {
  if (flags != 0) return kCxBadFlags;
  MonitorHold hold(sh_context_monitor, true);
  // A null handle means the default record, which has no node and so no count to raise.
  if (!handle) {
    sh_context_set(ctx, sh_terminal_default());
    return kCxDone;
  }
  ScreenContextNode** link = find_link(handle);
  if (!link) return kCxNotListed;
  sh_context_set(ctx, (*link)->record);
  ++(*link)->attach_count;
  return kCxDone;
}

int32_t sh_context_detach(ThreadContext* ctx, uint32_t flags, void* handle) {
  if (flags > 1) return kCxBadFlags;
  MonitorHold hold(sh_context_monitor, true);
  if (!handle) return kCxNullHandle;
  ScreenContextNode** link = find_link(handle);
  if (!link) return kCxNotListed;
  ScreenContextNode* node = *link;
  if (sh_screen_block(ctx)->current != node->record) return kCxNotCurrent;
  sh_context_set(ctx, sh_terminal_default());
  if (node->attach_count > 0) --node->attach_count;
  // Take a context made with flags 0 and attached by two threads: the first detach brings the
  // count to 1, the second to 0 and removes it. Bit 0, given at creation or in this call, keeps it
  // at count 0 for a later attach or destroy.
  if (node->attach_count == 0 && !((flags | node->flags) & 1)) remove_at(ctx, link);
  return kCxDone;
}

int32_t sh_context_destroy(ThreadContext* ctx, uint32_t flags, void* handle) {
  if (flags != 0) return kCxBadFlags;
  MonitorHold hold(sh_context_monitor, true);
  if (!handle) return kCxNullHandle;
  ScreenContextNode** link = find_link(handle);
  if (!link) return kCxNotListed;
  if ((*link)->attach_count != 0) return kCxAttached;
  remove_at(ctx, link);
  return kCxDone;
}

int32_t sh_context_get(ThreadContext* ctx, uint32_t flags, void** handle) {
  if (flags != 0) return kCxBadFlags;
  MonitorHold hold(sh_context_monitor, false);
  TerminalRecord* current = sh_screen_block(ctx)->current;
  // The default record is not on the list; it is reported as a null handle with success.
  if (current == sh_terminal_default()) {
    *handle = nullptr;
    return kCxDone;
  }
  for (ScreenContextNode* node = g_head; node; node = node->next) {
    if (node->record == current) {
      *handle = node;
      return kCxDone;
    }
  }
  return kCxNotListed;
}

void sh_context_set(ThreadContext* ctx, TerminalRecord* record) {
  ScreenThreadBlock* block = sh_screen_block(ctx);
  block->lock_record = record;
  block->current = record;
}

void sh_context_remove_all(ThreadContext* ctx) {
  // Attach counts and keep flags are not consulted here. Each pass unlinks the head, so the loop
  // ends with an empty list.
  MonitorHold hold(sh_context_monitor, true);
  sh_context_set(ctx, sh_terminal_default());
  while (g_head) remove_at(ctx, &g_head);
}

int32_t sh_context_status(int32_t result) {
  // Indexed by the kCx values in enum order: kCxNotListed (1) gives 1011, kCxNotCurrent (6) gives
  // 1006. A new result needs an entry here and a higher bound in the check.
  static constexpr int32_t kStatus[] = {0, 1011, 1000, 1009, 1010, 1001, 1006};
  RT_CHECK(result >= 0 && result <= kCxNotCurrent);
  return kStatus[result];
}

void sh_context_init() { rt_monitor_create(&sh_context_monitor, kMonNoError); }

void sh_context_term(ThreadContext*) {
  // The monitor guards the console binding, so the binding is dropped while the monitor still
  // exists.
  op_console_forget();
  rt_monitor_destroy(&sh_context_monitor, kMonNoError);
}

// Every Linux process is a console program: there are no further console windows to create.
int32_t CBL_SCR_CONTEXT_CREATE(int32_t, void**) { return kNoConsoleWindows; }

int32_t CBL_SCR_CONTEXT_ATTACH(int32_t flags, void* handle) {
  // A negative flags value becomes a large unsigned one, so -1 is refused as bad flags.
  return sh_context_status(sh_context_attach(caller_ctx(), static_cast<uint32_t>(flags), handle));
}

int32_t CBL_SCR_CONTEXT_DETACH(int32_t flags, void* handle) {
  return sh_context_status(sh_context_detach(caller_ctx(), static_cast<uint32_t>(flags), handle));
}

int32_t CBL_SCR_CONTEXT_DESTROY(int32_t flags, void* handle) {
  return sh_context_status(sh_context_destroy(caller_ctx(), static_cast<uint32_t>(flags), handle));
}

int32_t CBL_SCR_CONTEXT_GET(int32_t flags, void** handle) {
  // sh_context_get stores through handle without testing it, so null is caught here.
  if (!handle) return sh_context_status(kCxNullHandle);
  return sh_context_status(sh_context_get(caller_ctx(), static_cast<uint32_t>(flags), handle));
}
