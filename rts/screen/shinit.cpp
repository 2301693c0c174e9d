// Terminal records, screen images, start and close. See shinit.h.
#include "rts/screen/shinit.h"

#include <atomic>
#include <cstring>

#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsig.h"
#include "rts/core/rtsymon.h"
#include "rts/core/thrareas.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/xestate.h"
#include "rts/screen/cbscrcxt.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shattr.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("shinit");

namespace {

constexpr int kNoMemory = 105;
constexpr int kNotHere = 197;
constexpr uint16_t kTagImage = 720;
constexpr uint16_t kTagLookahead = 721;

constinit TerminalRecord g_default{};
// The console table of the last record started; read by sh_terminal_emergency in any context.
constinit std::atomic<const ConsoleDeviceOps*> g_emergency{nullptr};
static_assert(std::atomic<const ConsoleDeviceOps*>::is_always_lock_free);

// Step 2 of an image's selection: the record takes the image's pointers and size.
void take_image(TerminalRecord* record, ScreenImage* image) {
  record->characters = image->characters;
  record->attributes = image->attributes;
  record->current = image;
  record->columns = image->columns;
  record->lines = image->lines;
  record->cells = image->columns * image->lines;
}

void set_scroll_region(ScreenImage* image, uint32_t lines) {
  image->scroll_top = 0;
  image->scroll_bottom = static_cast<uint8_t>(lines ? lines - 1 : 0);
}

}  // namespace

void sh_terminal_init(TerminalRecord* record, uint32_t mode) {
  std::memset(record, 0, sizeof *record);
  record->mode = mode;
  record->ops = (mode & 1) ? &sh_tty_ops : &op_rawtty_ops;
  rt_monitor_create(&record->lock, kMonWriterPref);
}

TerminalRecord* sh_terminal_default() { return &g_default; }

void sh_terminal_free(TerminalRecord* record) {
  mm_free(record->colour_name_buffer, nullptr, 0);
  record->colour_name_buffer = nullptr;
  if (record->lock) rt_monitor_destroy(&record->lock, kMonNoError);
}

bool sh_screen_usable() {
  return rt_thread_context_usable() && sh_area_key.record &&
         sh_area_key.state.load(std::memory_order_acquire) != kKeyDeleted;
}

ScreenThreadBlock* sh_screen_block(ThreadContext* ctx) {
  void*& slot = rt_context_slot(ctx, kSlotScreen);
  if (!slot) slot = rt_thread_block_get(&sh_area_key, &ctx->owner, ctx);
  return static_cast<ScreenThreadBlock*>(slot);
}

void sh_terminal_start() {
  ThreadContext* ctx = rt_thread_context();
  ScreenThreadBlock* block = sh_screen_block(ctx);
  MonitorHold hold(block->lock_record->lock, true);
  TerminalRecord* record = block->current;
  if (record->open_count != 0) return;
  // A subsystem or a server run has no screen of its own to start.
  if (xe_call_state(ctx)->mode_bits & (kModeSubsystem | kModeServerRun)) zKt_execerr(kNotHere);
  op_console_open(ctx, &record->columns);
  g_emergency.store(record->console, std::memory_order_release);
  // Open from here: a close undoes the start, also when what follows fails.
  ++record->open_count;
  ScreenImage* image = sh_image_alloc(ctx, record, 0);
  record->primary = image;
  take_image(record, image);
  record->open_marker = &record->current;
  record->own_lookahead = sh_keyahead_alloc();
  record->lookahead = record->own_lookahead;
  record->ops = &op_rawtty_ops;
}

void sh_enter(ThreadContext* ctx, int from_program) {
  sh_terminal_start();
  sh_image_select(ctx, sh_current(ctx)->primary, from_program);
}

void sh_image_select(ThreadContext* ctx, ScreenImage* image, int from_program) {
  TerminalRecord* record = sh_current(ctx);
  ProgramFrame* frame = xe_call_state(ctx)->chain_head;
  if (frame && frame->record && from_program) {
    record->write_mode = frame->record->screen_mode;
    record->default_attribute = frame->record->screen_attribute;
  } else {
    record->write_mode = 0;
    record->default_attribute = record->own_attribute;
  }
  take_image(record, image);
}

// The block holds the header, then the attribute words, the characters and the second plane, each
// for the larger of 7920 cells and the whole screen: a screen larger than 7920 cells must not be
// written past its block.
ScreenImage* sh_image_alloc(ThreadContext* ctx, TerminalRecord* record, int no_output) {
  const uint64_t screen = static_cast<uint64_t>(record->screen_lines) * record->screen_columns;
  if (screen > 0x1000000) zKt_execerr(kNoMemory);
  const uint32_t cells = screen > kImageMinCells ? static_cast<uint32_t>(screen) : kImageMinCells;
  const bool dbcs = ow_oem_char_size() > 1;
  const size_t size = sizeof(ScreenImage) + size_t{cells} * (4 + 1 + (dbcs ? 1 : 0));
  auto* image = static_cast<ScreenImage*>(mm_alloc(size, nullptr, nullptr, 1, kTagImage));
  if (!image) zKt_execerr(kNoMemory);
  record->cells = cells;
  image->attributes = reinterpret_cast<uint32_t*>(image + 1);
  image->characters = reinterpret_cast<uint8_t*>(image->attributes + cells);
  image->second_plane = dbcs ? image->characters + cells : nullptr;
  sh_image_load(ctx, record, image);
  image->cursor_row = record->initial_row;
  image->cursor_column = record->initial_column;
  image->columns = record->screen_columns;
  image->lines = record->screen_lines;
  set_scroll_region(image, image->lines);
  record->cells = image->columns * image->lines;
  if (!shattr_table_install(image, shattr_image_table(record->selector))) {
    mm_free(image, nullptr, 0);
    zKt_execerr(kNoMemory);
  }
  image->no_output = static_cast<uint8_t>(no_output);
  image->mouse = 0;
  image->cursor_shown = 1;
  return image;
}

void sh_image_load(ThreadContext* ctx, TerminalRecord* record, ScreenImage* image) {
  op_console_cells(ctx, 0, static_cast<int32_t>(record->cells), image->characters, image->attributes, 3);
  if (image->second_plane) std::memset(image->second_plane, 0, record->cells);
}

void sh_image_free(ScreenImage* image, TerminalRecord* record) {
  if (!image) return;
  if (image->mouse && record->console) record->console->mouse[37 - 28](&image->mouse, nullptr, nullptr, nullptr);
  shattr_table_release(image);
  mm_free(image, nullptr, 0);
}

void sh_update_region(ThreadContext* ctx, int32_t first, int32_t count, int32_t mode) {
  rt_sig_critical_enter(ctx, 0);
  TerminalRecord* record = sh_current(ctx);
  ScreenImage* image = record->current;
  if (image && image->no_output == 0) {
    sh_event_notify(ctx, 0);
    record->ops->update(ctx, first, count, image->characters, image->attributes, image->cursor_column,
                        image->cursor_row, mode);
  }
  rt_sig_critical_leave(ctx, 0);
}

namespace {

using ScrollSlot = int32_t (*)(ThreadContext*, int32_t, int32_t, int32_t);

void device_scroll(ThreadContext* ctx, ScrollSlot slot, int32_t top, int32_t bottom, int32_t count) {
  TerminalRecord* record = sh_current(ctx);
  ScreenImage* image = record->current;
  if (!image || image->no_output != 0) return;
  if (slot(ctx, top, bottom, count) <= 0) return;
  const int32_t columns = record->ops->columns(ctx);
  record->ops->update(ctx, top * columns, (bottom - top + 1) * columns, image->characters,
                      image->attributes, 0, 0, -1);
}

}  // namespace

void sh_device_scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  device_scroll(ctx, sh_current(ctx)->ops->scroll_up, top, bottom, count);
}

void sh_device_scroll_down(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  device_scroll(ctx, sh_current(ctx)->ops->scroll_down, top, bottom, count);
}

// The image is never reallocated here: a size with more cells than it has room for is refused.
void sh_set_size(TerminalRecord* record, ScreenImage* image, int32_t columns, int32_t lines) {
  if (!image || columns <= 0 || lines <= 0 || lines > 256 || columns > 0xFFFF) return;
  const uint64_t cells = static_cast<uint64_t>(columns) * static_cast<uint64_t>(lines);
  if (cells > sh_image_capacity(image)) return;
  // The record's size describes its current image too.
  if (record->current && record->current != image && cells > sh_image_capacity(record->current)) return;
  image->cursor_row = 0;
  image->cursor_column = 0;
  record->columns = record->screen_columns = image->columns = static_cast<uint32_t>(columns);
  record->lines = record->screen_lines = image->lines = static_cast<uint32_t>(lines);
  set_scroll_region(image, image->lines);
  record->cells = static_cast<uint32_t>(cells);
}

void sh_terminal_close(ThreadContext* ctx) {
  TerminalRecord* record = sh_current(ctx);
  if (record->open_count != 0) {
    // The record's own console: this thread may be closing another thread's record.
    if (db_present.load(std::memory_order_acquire) && record->console) {
      record->console->set_flags(reinterpret_cast<void*>(1), nullptr);
    }
    op_console_close(ctx);
    sh_image_free(record->primary, record);
    record->primary = nullptr;
    sh_keyahead_free(record->own_lookahead);
    record->own_lookahead = nullptr;
    record->lookahead = nullptr;
    record->ops = &sh_tty_ops;
    record->open_count = 0;
  }
  if (record->second) {
    sh_image_free(record->second, record);
    record->second = nullptr;
  }
  // Nothing may point into the freed images.
  record->current = nullptr;
  record->characters = nullptr;
  record->attributes = nullptr;
  // Saved tables replaced on their images: no later session of the record may install them.
  shattr_homeless_free(record);
  shattr_names_free(record);
  record->open_marker = nullptr;
}

void sh_tidy(ThreadContext* ctx) {
  if (!sh_screen_usable()) return;
  if (!ctx) ctx = rt_thread_context();
  // Cleared first: the close restores the device, and the module may be unloaded after it.
  g_emergency.store(nullptr, std::memory_order_release);
  sh_context_remove_all(ctx);
  sh_terminal_close(ctx);
}

KeyLookahead* sh_keyahead_alloc() {
  auto* block = static_cast<KeyLookahead*>(mm_alloc(sizeof(KeyLookahead), nullptr, nullptr, 1, kTagLookahead));
  if (!block) zKt_execerr(kNoMemory);
  return block;
}

void sh_keyahead_reset(ThreadContext* ctx) {
  TerminalRecord* record = sh_current(ctx);
  record->lookahead = record->own_lookahead;
}

void sh_keyahead_free(KeyLookahead* block) { mm_free(block, nullptr, 0); }

void sh_terminal_emergency() {
  // Taken once: a fault inside the restore must not run it again.
  const ConsoleDeviceOps* console = g_emergency.exchange(nullptr, std::memory_order_acq_rel);
  if (console && console->restore_now) console->restore_now(nullptr);
}
