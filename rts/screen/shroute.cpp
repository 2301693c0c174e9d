// The screen router and the screen-event notice. See shroute.h.
#include "rts/screen/shroute.h"

#include "rts/core/rtsymon.h"
#include "rts/core/thrareas.h"
#include "rts/loader/dbvect.h"
#include "rts/screen/shinit.h"

// Looks up the thread's current record afresh on each route and calls the matching slot of its
// table. Line reads and text writes first tell the event callback through sh_event_notify; the
// other routes do not. ShConsoleHold and sh_console_lock give callers the lock that the routes
// leave to them.
RT_MODULE_VERSION("shroute");

namespace {

// The top bit is in both masks, so 0x80000000 alone lets key and display notices through, while
// 0x2 or 0x4 alone lets one kind through.
constexpr uint32_t kKeyEvents = 0x80000002u;
constexpr uint32_t kDisplayEvents = 0x80000004u;
constexpr int32_t kNoteKey = 530;
constexpr int32_t kNoteDisplay = 532;

const TerminalOps* ops_of(ThreadContext* ctx) { return sh_current(ctx)->ops; }

}  // namespace

void sh_route_resume(ThreadContext* ctx) {
  if (auto slot = ops_of(ctx)->resume) slot(ctx);
}

void sh_route_suspend(ThreadContext* ctx) {
  if (auto slot = ops_of(ctx)->suspend) slot(ctx);
}

int32_t sh_route_read_line(ThreadContext* ctx, char* buffer, int32_t length) {
  // Sent before the slot is looked up, so the notice is tried even when the route then answers -1.
  sh_event_notify(ctx, 1);
  auto slot = ops_of(ctx)->read_line;
  return slot ? slot(ctx, buffer, length) : -1;
}

int32_t sh_route_write(ThreadContext* ctx, const char* text, int32_t length) {
  sh_event_notify(ctx, 0);
  auto slot = ops_of(ctx)->write;
  return slot ? slot(ctx, text, length) : -1;
}

int32_t sh_route_read_key(ThreadContext* ctx) {
  auto slot = ops_of(ctx)->read_key;
  return slot ? slot(ctx) : -1;
}

void sh_route_write_char(ThreadContext* ctx, int32_t character) {
  if (auto slot = ops_of(ctx)->write_char) slot(ctx, character);
}

int32_t sh_route_key_waiting(ThreadContext* ctx) {
  auto slot = ops_of(ctx)->key_waiting;
  return slot ? slot(ctx) : -1;
}

void sh_route_beep(ThreadContext* ctx) {
  if (auto slot = ops_of(ctx)->beep) slot(ctx);
}

int32_t sh_route_columns(ThreadContext* ctx) {
  auto slot = ops_of(ctx)->columns;
  return slot ? slot(ctx) : -1;
}

int32_t sh_route_after_system(ThreadContext* ctx) {
  auto slot = ops_of(ctx)->after_system;
  return slot ? slot(ctx) : -1;
}

int32_t sh_route_colour_count(ThreadContext* ctx, int32_t* count) {
  auto slot = ops_of(ctx)->colour_count;
  return slot ? slot(count) : -1;
}

void sh_route_flush(ThreadContext* ctx) {
  TerminalRecord* record = sh_current(ctx);
  if (!record->open_marker) return;
  // With 25 lines the row passed below is 25, one past the last row, 24; the cell count is 0.
  const int32_t lines = record->ops->lines(ctx);
  record->ops->update(ctx, 0, 0, nullptr, nullptr, 0, lines, 3);
}

void sh_event_notify(ThreadContext* ctx, int32_t read) {
  const uint32_t mask = read ? kKeyEvents : kDisplayEvents;
  if (!(db_event_mask.load(std::memory_order_acquire) & mask) || !db_callback_set_now()) return;
  db_notify(ctx, read ? kNoteKey : kNoteDisplay, 0, 0, 0, 255, 0);
}

Monitor* sh_console_lock(ThreadContext* ctx) {
  if (!ctx || !sh_screen_usable()) return nullptr;
  // Reads the slot directly, so a thread without a block gives null, where ShConsoleHold asks
  // sh_screen_block for one.
  auto* block = static_cast<ScreenThreadBlock*>(rt_context_slot(ctx, kSlotScreen));
  return block && block->lock_record ? block->lock_record->lock : nullptr;
}

ShConsoleHold::ShConsoleHold(ThreadContext* ctx) {
  if (!ctx || !sh_screen_usable()) return;
  // Set before the lock is fetched, so ctx() answers even when there is no lock to hold.
  ctx_ = ctx;
  lock_ = sh_screen_block(ctx)->lock_record->lock;
  if (lock_) op_monitor_write(lock_);
}

ShConsoleHold::~ShConsoleHold() {
  // A run-time error raised under the hold re-initialises the locks before it unwinds.
  if (lock_ && op_monitor_write_held(lock_)) op_monitor_unwrite(lock_);
}
