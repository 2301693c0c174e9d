// The console-module layer. See opconsol.h.
#include "rts/screen/opconsol.h"

#include <atomic>
#include <string>

#include "cobinstal.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/thrareas.h"
#include "rts/loader/lddynlnk.h"
#include "rts/screen/cbscrcxt.h"
#include "rts/screen/shinit.h"

// Passes console requests on to the operation table that the bound module's entry leaves in a
// terminal record. A record gets its table in op_console_open, which looks up the process-wide
// entry, calls it with the record and then opens the console through the new table. The other
// wrappers are single indirect calls: those going through started start the terminal first, those
// going through console_of take the table as it stands. The cached entry is shared by all threads,
// while the tables hang on the records.
RT_MODULE_VERSION("opconsol");

const char* op_console_module_name = "cobconm";
int op_console_binds = 0;

namespace {

constexpr int kNoModule = 164;
constexpr uint32_t kBindQuiet = 0x18;  // the binder raises nothing
constexpr const char* kEntry = "zK_termi";

using TermEntry = void (*)(TerminalRecord* record);

// Written under sh_context_monitor; read without it once set.
constinit std::atomic<TermEntry> g_entry{nullptr};

// Does not test for a missing table, so the current record must have been given one before this is
// used.
const ConsoleDeviceOps* console_of(ThreadContext* ctx) { return sh_current(ctx)->console; }

// The console of the current record after starting it.
const ConsoleDeviceOps* started(ThreadContext* ctx) {
  // The start comes before the table is read, so a table installed during the start is the one
  // returned.
  sh_terminal_start();
  return console_of(ctx);
}

}  // namespace

int32_t op_console_open(ThreadContext* ctx, uint32_t* size) {
  TerminalRecord* record = sh_current(ctx);
  // A record that still has its table skips both the bind and the entry and is simply opened
  // again.
  if (!record->console) {
    std::string path;
    TermEntry entry;
    {
      MonitorHold hold(sh_context_monitor, true);
      // Tested with the monitor held: of two threads opening their first consoles together, the
      // second waits and then finds the entry the first one stored.
      entry = g_entry.load(std::memory_order_acquire);
      if (!entry) {
        path = ow_install_module_path(op_console_module_name);
        ++op_console_binds;
        entry = reinterpret_cast<TermEntry>(ld_module_bind(path.c_str(), kEntry, nullptr, nullptr, kBindQuiet));
        // A failed bind stores null too, so the next open of a record without a table tries again
        // and is counted again.
        g_entry.store(entry, std::memory_order_release);
      }
    }
    // Only a failed bind leaves entry null, so path is filled in whenever it is used here.
    if (!entry) zKt_ld_error_name(kNoModule, path.c_str());
    entry(record);
    // A module that keeps no table for the record cannot drive it.
    if (!record->console) zKt_ld_error_name(kNoModule, op_console_module_name);
  }
  return record->console->open(ctx, size);
}

// Tables already in records stay; the next record without one causes a new bind.
void op_console_forget() { g_entry.store(nullptr, std::memory_order_release); }

const uint8_t* op_console_line_draw(ThreadContext* ctx) { return started(ctx)->line_draw(); }
const uint8_t* op_console_line_pairs(ThreadContext* ctx) { return started(ctx)->line_pairs(); }
const uint8_t* op_console_graphics(ThreadContext* ctx) { return started(ctx)->graphics(); }
const uint8_t* op_console_graphics2(ThreadContext* ctx) { return started(ctx)->graphics2(); }
const void* op_console_draw_chars(ThreadContext* ctx, int32_t* count) { return started(ctx)->draw_chars(count); }
// Closing takes the table directly, so it does not start a terminal merely to close it.
void op_console_close(ThreadContext* ctx) { console_of(ctx)->close(ctx); }
void op_console_resume(ThreadContext* ctx) { started(ctx)->resume(ctx); }
void op_console_suspend(ThreadContext* ctx) { started(ctx)->suspend(ctx); }

int32_t opscreen_update_region(ThreadContext* ctx, int32_t first, int32_t count, uint8_t* characters,
                               uint32_t* attributes, int32_t column, int32_t row, int32_t mode) {
  console_of(ctx)->show(ctx, first, count, characters, attributes, column, row, mode);
  return 0;
}

int32_t opscreen_scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  return console_of(ctx)->scroll_up(ctx, top, bottom, count);
}

int32_t opscreen_scroll_down(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  return console_of(ctx)->scroll_down(ctx, top, bottom, count);
}

void op_console_beep(ThreadContext* ctx) { started(ctx)->beep(ctx); }
void op_console_op13(ThreadContext* ctx, void* block) { started(ctx)->op13(ctx, block); }
void op_console_op14(ThreadContext* ctx, void* block) { started(ctx)->op14(ctx, block); }
void op_console_op15(ThreadContext* ctx, void* block) { started(ctx)->op15(ctx, block); }
void op_console_adis(ThreadContext* ctx, int32_t word) { started(ctx)->adis(ctx, word); }

int32_t op_console_op17(ThreadContext* ctx) {
  // The slot's outcome is not passed on: op17, op18 and op19 all return 0.
  started(ctx)->op17(ctx);
  return 0;
}
int32_t op_console_op18(ThreadContext* ctx) {
  started(ctx)->op18(ctx);
  return 0;
}
int32_t op_console_op19(ThreadContext* ctx) {
  started(ctx)->op19(ctx);
  return 0;
}

int32_t op_console_read_key(ThreadContext* ctx, int32_t timeout) { return started(ctx)->read_key(ctx, timeout); }
void op_console_kbd_state(ThreadContext* ctx, uint16_t* state) { started(ctx)->kbd_state(ctx, state); }
int32_t op_console_colour_count(ThreadContext* ctx, int32_t* count) { return started(ctx)->colour_count(count); }
int32_t op_console_colour_value(ThreadContext* ctx, int32_t colour, uint16_t* rgb) {
  return started(ctx)->colour_value(colour, rgb);
}
int32_t op_console_key_translate(ThreadContext* ctx, int32_t key) {
  // Keeps the low byte only: 0x1C0D gives 0x0D, and -1 would come out as 255. A caller must
  // therefore rule out "no key" before translating.
  return started(ctx)->key_translate(ctx, key) & 0xFF;
}
int32_t op_console_kbd_table(ThreadContext* ctx) { return started(ctx)->kbd_table(ctx); }

void op_console_cells(ThreadContext* ctx, int32_t first, int32_t count, uint8_t* characters,
                      uint32_t* attributes, int32_t mode) {
  console_of(ctx)->cells(ctx, first, count, characters, attributes, mode);
}

// The window calls start the terminal and take no lock of their own.
namespace {
// The window calls have no context argument, so the thread's own is looked up each time.
const ConsoleDeviceOps* window() { return started(rt_thread_context()); }
}  // namespace

int32_t DWGetFlags(void* p1) { return window()->get_flags(p1); }
int32_t DWGetTitle(void* p1, void* p2) { return window()->get_title(p1, p2); }
int32_t DWMsgBox(void* p1, void* p2, void* p3, void* p4) { return window()->msg_box(p1, p2, p3, p4); }
int32_t DWSetFlags(void* p1, void* p2) { return window()->set_flags(p1, p2); }
int32_t DWSetFocus(void) { return window()->set_focus(); }
int32_t DWSetTitle(void* p1) { return window()->set_title(p1); }
int32_t DWShow(void* p1) { return window()->show_window(p1); }
int32_t DWVioGetMode(void* p1, void* p2) { return window()->vio_get_mode(p1, p2); }
int32_t DWVioSetMode(void* p1, void* p2) { return window()->vio_set_mode(p1, p2); }
