// The screen and keyboard call-by-number routines. See cxscrn.h.
#include "rts/screen/cxscrn.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cobterm.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"
#include "rts/screen/cbscrn.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/oprawtty.h"
#include "rts/screen/shattr.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shkbd.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("cxscrn");

namespace {

constexpr int kBadFunction = 164;
constexpr unsigned kRoutineA7 = 0xA7;
constexpr unsigned kRoutineB8 = 0xB8;
constexpr uint8_t kA7Last = 27;
constexpr uint8_t kA7Reserved = 26;
constexpr uint8_t kA7ModeBits = 16;
constexpr uint8_t kA7Answer25 = 17;
constexpr uint8_t kSwitchBit = 0x20;  // of the S switch byte, set by x"A7" function 18
constexpr int kSystemAttribute11 = 10;  // index of system attribute 11 in the 16 indices

// The caller (its context and the current program's frame) with its lock record's lock held for
// writing for the routine's scope.
class Routine {
 public:
  Routine() : caller_(xe_caller_context()), hold_(caller_.ctx) {}
  ThreadContext* ctx() const { return caller_.ctx; }
  // The current program's record; null when no program is active.
  ProgramRecord* program() const { return caller_.record(); }
  TerminalRecord* record() const { return sh_current(caller_.ctx); }
  ScreenImage* image() const { return record()->current; }

 private:
  CallerContext caller_;
  ShConsoleHold hold_;
};

// The attribute word the current program writes with: its screen-attribute word, or the
// terminal's own attribute when no program is active (what sh_image_select gives).
uint32_t program_word(const Routine& r) {
  const ProgramRecord* program = r.program();
  return program ? program->screen_attribute : r.record()->own_attribute;
}

const uint32_t* table_words(ThreadContext* ctx) { return shattr_prepare(ctx, false)->words; }

// A block of x"B7" and x"B8": cell count, first screen cell and first buffer byte, the positions
// from 1. A buffer position of 0 counts as 1: the run never starts before the buffer.
struct CellRun {
  int32_t count;
  int32_t first;
  uint32_t offset;
};
CellRun cell_run(const uint8_t* block) {
  const uint32_t buffer_position = rt_get_be16(block + 4);
  return CellRun{static_cast<int32_t>(rt_get_be16(block)), static_cast<int32_t>(rt_get_be16(block + 2)) - 1,
                 buffer_position ? buffer_position - 1 : 0};
}

// ---- x"A7" -------------------------------------------------------------------------------------

// Functions 0, 1 and 3: the cells of row p0 from column p1 up to column p2 (exclusive) get an
// attribute. sh_scr_rw cuts the run to the image. Function 0's default attribute is the one the
// terminal's own selection gives; it goes in as a word because sh_scr_rw selects the image again
// with the program's attributes, which would make it the program's word.
void a7_fill(const Routine& r, uint8_t function, const uint8_t* p) {
  ThreadContext* ctx = r.ctx();
  sh_enter(ctx, 0);
  const int32_t first = p[0] * static_cast<int32_t>(r.image()->columns) + p[1];
  const int32_t count = p[2] - p[1];
  uint32_t word = function == 0   ? r.record()->default_attribute
                  : function == 1 ? program_word(r)
                                  : table_words(ctx)[p[3]];
  sh_scr_rw(ctx, kScrFillWord, first, count, reinterpret_cast<uint8_t*>(&word));
}

// Function 14: the scroll region lines 1 to p0 (cut to the last line), or the whole screen.
void a7_scroll_region(const Routine& r, uint8_t last) {
  sh_enter(r.ctx(), 1);
  ScreenImage* image = r.image();
  const auto bottom = static_cast<uint8_t>(image->lines ? image->lines - 1 : 0);
  if (last != 0) {
    image->scroll_top = 1;
    image->scroll_bottom = std::min(last, bottom);
  } else {
    image->scroll_top = 0;
    image->scroll_bottom = bottom;
  }
}

// Function 18: other threads read the switch byte (the error report does) while it changes.
void a7_switch_s(ThreadContext* ctx, bool on) {
  std::atomic_ref<uint8_t> s(rt_config_block.letter_switches['S' - 'A']);
  if (on) {
    s.fetch_or(kSwitchBit, std::memory_order_relaxed);
  } else {
    s.fetch_and(static_cast<uint8_t>(~kSwitchBit), std::memory_order_relaxed);
  }
  op_console_op17(ctx);
}

void a7_run(const Routine& r, uint8_t function, uint8_t* p) {
  ThreadContext* ctx = r.ctx();
  switch (function) {
    case 0:
    case 1:
    case 3:
      a7_fill(r, function, p);
      break;
    case 4:
      sh_scroll_up(ctx, p[0], p[1], p[2]);
      break;
    case 5:
      sh_enter(ctx, 1);
      sh_scroll_down(ctx, p[0], p[1], p[2]);
      break;
    case 6:
      sh_enter(ctx, 1);
      p[0] = sh_attr_index(ctx, program_word(r));
      break;
    case 7:
      sh_enter(ctx, 1);
      if (ProgramRecord* program = r.program()) program->screen_attribute = table_words(ctx)[p[0]];
      break;
    case 8:
      sh_enter(ctx, 1);
      p[0] = 0;
      p[1] = 0;
      p[2] = static_cast<uint8_t>(r.image()->lines - 1);
      p[3] = static_cast<uint8_t>(r.image()->columns - 1);
      break;
    case 9:
      sh_enter(ctx, 1);
      sh_set_size(r.record(), r.record()->primary, p[3] + 1, p[2] + 1);
      break;
    case 10:
      sh_enter(ctx, 1);
      p[0] = r.image()->cursor_row;
      p[1] = r.image()->cursor_column;
      break;
    case 11:
      sh_enter(ctx, 1);
      p[0] = r.image()->scroll_top == 1 ? r.image()->scroll_bottom : 0;
      break;
    case 14:
      a7_scroll_region(r, p[0]);
      break;
    case 17:
      op_console_op13(ctx, p);
      break;
    case 18:
      a7_switch_s(ctx, p[0] != 0);
      break;
    case 20:
      sh_colours_get(p);
      break;
    case 21:
      sh_colours_set(p);
      break;
    case 22:
      op_console_op14(ctx, p);
      break;
    case 23:
      op_console_op15(ctx, p);
      break;
    case 25:
      p[0] = kA7Answer25;
      break;
    case 27:
      if (ProgramRecord* program = r.program()) program->screen_attribute = sh_attr_rotate(rt_get_be32(p));
      break;
    default:  // 2, 12, 13, 15, 19, 24
      break;
  }
}

// ---- x"B8" -------------------------------------------------------------------------------------

enum : uint8_t { kB8Read = 0, kB8Write = 1, kB8Swap = 2 };

void b8_run(const Routine& r, uint8_t type, const CellRun& run, uint8_t* characters, uint8_t* attributes) {
  ThreadContext* ctx = r.ctx();
  sh_enter(ctx, 1);
  ScreenImage* image = r.image();
  const int64_t cells = int64_t{image->lines} * image->columns;
  if (run.first < 0 || run.first >= cells) return;
  const auto count = static_cast<int32_t>(std::min<int64_t>(run.count, cells - run.first));
  if (count <= 0) return;
  uint8_t* screen_characters = image->characters + run.first;
  uint32_t* screen_words = image->attributes + run.first;
  characters += run.offset;
  attributes += run.offset;
  if (type == kB8Read) {
    std::memcpy(characters, screen_characters, static_cast<size_t>(count));
    sh_attr_indices(ctx, attributes, run.first, count);
    return;
  }
  const uint32_t* words = table_words(ctx);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t character = screen_characters[i];
    // The cell's index is taken before its word is replaced.
    const uint8_t index = type == kB8Swap ? sh_attr_index(ctx, screen_words[i]) : 0;
    screen_characters[i] = characters[i];
    screen_words[i] = words[attributes[i]];
    if (type == kB8Swap) {
      characters[i] = character;
      attributes[i] = index;
    }
  }
  sh_update_region(ctx, run.first, count, 0);
}

}  // namespace

void cx_a7_mode_bits(const CallerContext& current, uint8_t* flags) {
  ProgramRecord* own = current.record();
  if (!(*flags & kA7ModeInherit)) {
    const uint8_t mode = own ? own->screen_mode : 0;
    *flags = static_cast<uint8_t>((*flags & ~kA7ModeWriteKeeps) | (mode & kA7ModeWriteKeeps));
    return;
  }
  ProgramFrame* below = current.frame ? current.frame->link : nullptr;
  ProgramRecord* caller = below ? below->record : nullptr;
  if (!own || !caller) return;
  // Taken from the caller under its monitor and stored under the current program's, one after
  // the other: two programs taking over from each other on two threads must not deadlock.
  KeyboardSettings settings{};
  bool has_settings;
  uint8_t mode;
  uint32_t word;
  {
    MonitorHold hold(caller->header ? caller->header->monitor : nullptr, false);
    has_settings = caller->keyboard_settings != nullptr;
    if (has_settings) settings = *caller->keyboard_settings;
    mode = caller->screen_mode;
    word = caller->screen_attribute;
  }
  // Released only if still held: the settings block may be made here, and run-time error 105
  // re-initialises the monitors before it unwinds.
  MonitorWriteHold hold(own->header ? own->header->monitor : nullptr);
  // A copy, not the caller's block: each block belongs to its own program's storage and goes
  // with it.
  if (has_settings) {
    *sh_kbd_settings(own) = settings;
  } else if (own->keyboard_settings) {
    *own->keyboard_settings = KeyboardSettings{};
  }
  own->screen_mode = mode;
  own->screen_attribute = word;
}

int32_t _zKiD781(uint8_t* key) { return CBL_READ_KBD_CHAR(key); }

int32_t _zKiD783(uint8_t* key) { return CBL_READ_KBD_CHAR(key); }

int32_t _zKiD7D9(uint8_t* status) { return CBL_GET_KBD_STATUS(status); }

int32_t _zKiD782(const uint8_t* character) {
  Routine r;
  sh_enter(r.ctx(), 1);
  sh_route_write_char(r.ctx(), *character);
  return 0;
}

int32_t _zKiD7D7(const uint8_t* character) { return _zKiD782(character); }

int32_t _zKiD7E5(void) {
  Routine r;
  sh_terminal_start();
  sh_route_beep(r.ctx());
  return 0;
}

// The key byte through the record's read-key slot, so that a keyboard provider is asked; no key
// leaves the parameter as it was.
int32_t _zKiD7D8(uint8_t* key) {
  Routine r;
  sh_terminal_start();
  const int32_t read = sh_route_read_key(r.ctx());
  if (read < 0) return -1;
  *key = static_cast<uint8_t>(op_console_key_translate(r.ctx(), read));
  return 0;
}

int32_t _zKiD7B7(const uint8_t* type, const uint8_t* block, uint8_t* buffer) {
  const CellRun run = cell_run(block);
  Routine r;
  return sh_scr_rw(r.ctx(), *type, run.first, run.count, buffer + run.offset);
}

int32_t _zKiD7B8(const uint8_t* type, const uint8_t* block, uint8_t* characters, uint8_t* attributes) {
  if (*type > kB8Swap) rt_error_in_routine(kBadFunction, kRoutineB8);
  const CellRun run = cell_run(block);
  Routine r;
  b8_run(r, *type, run, characters, attributes);
  return 0;
}

int32_t _zKiD7E3(uint8_t* last_line, uint8_t* last_column) {
  Routine r;
  sh_enter(r.ctx(), 1);
  *last_line = static_cast<uint8_t>(r.image()->lines - 1);
  *last_column = static_cast<uint8_t>(r.image()->columns - 1);
  return 0;
}

// The image keeps its room and its cells: only the part of it in use shrinks or grows back, up
// to the screen.
int32_t _zKiD7B2(const uint8_t* last_line, const uint8_t* last_column) {
  Routine r;
  ThreadContext* ctx = r.ctx();
  sh_enter(ctx, 1);
  TerminalRecord* record = r.record();
  const uint32_t lines = *last_line + 1u;
  const uint32_t columns = *last_column + 1u;
  if (lines > record->screen_lines || columns > record->screen_columns) return 0;
  ScreenImage* image = record->current;
  image->lines = lines;
  image->columns = columns;
  image->scroll_bottom = *last_line;
  // The record takes the image's new size.
  sh_image_select(ctx, image, 1);
  return 0;
}

int32_t _zKiD7E4(void) {
  Routine r;
  ThreadContext* ctx = r.ctx();
  sh_enter(ctx, 1);
  TerminalRecord* record = r.record();
  uint32_t word = record->default_attribute;
  if (record->write_mode & 1) {
    uint8_t system[16];
    sh_colours_get(system);
    word = table_words(ctx)[system[kSystemAttribute11]];
  }
  ScreenImage* image = record->current;
  const uint32_t cells = image->lines * image->columns;
  std::memset(image->characters, ' ', cells);
  std::fill(image->attributes, image->attributes + cells, word);
  const bool readback = sh_device_readback.load(std::memory_order_relaxed) != 0;
  sh_update_region(ctx, 0, static_cast<int32_t>(cells), readback ? 1 : -1);
  return 0;
}

int32_t _zKiD7A7(const uint8_t* function, uint8_t* block) {
  const uint8_t f = *function;
  if (f == kA7Reserved || f > kA7Last) rt_error_in_routine(kBadFunction, kRoutineA7);
  if (f == kA7ModeBits) {
    cx_a7_mode_bits(xe_caller_context(), block);
    return 0;
  }
  Routine r;
  a7_run(r, f, block);
  return 0;
}
