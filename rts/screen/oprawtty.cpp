// The raw terminal's text and key slots and image scrolling. See oprawtty.h.
#include "rts/screen/oprawtty.h"

#include <algorithm>
#include <cstring>

#include "cobterm.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmbcs.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shinit.h"

// Writes text into the current screen image and reads keys through a small lookahead, echoing them
// in line input. Text goes either as whole runs through oprawtty_put_run or byte by byte through
// oprawtty_put_char, which handles control characters and wrapping; both store cells first and
// then report them with sh_update_region. The cursor is moved only in the image, so the outer
// routines finish with place_cursor. Keys arrive from the console as 16-bit values and are handed
// out by oprawtty_take_key as one or two bytes. All of it works on the calling thread's current
// record, which must be started before the inner helpers run.
RT_MODULE_VERSION("oprawtty");

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
// Special only in a line read, where it discards what was typed; oprawtty_put_char writes it like
// any other character.
constexpr uint8_t kEraseAll = 255;

ScreenImage* image_of(ThreadContext* ctx) { return sh_current(ctx)->current; }

// Lead bytes are looked for only in a double-byte code page.
bool is_lead(bool dbcs, uint8_t byte) { return dbcs && rt_mbcs_is_lead_byte(byte) != 0; }
bool dbcs_code_page() { return ow_oem_char_size() > 1; }

// An update of no cells: the put routines change only the image's cursor fields, and their callers
// end with this call.
void place_cursor(ThreadContext* ctx) { sh_update_region(ctx, 0, 0, 1); }

// The attribute a written cell gets, or nothing with write-mode bit 0.
void mark_written(const TerminalRecord* record, uint32_t* attributes, uint32_t count) {
  if (record->write_mode & 1) return;
  std::fill(attributes, attributes + count, record->default_attribute);
}

void line_advance(ThreadContext* ctx) {
  ScreenImage* im = image_of(ctx);
  // On the region's bottom line the text moves and the cursor row stays; on any other line the
  // cursor moves and the text stays.
  if (im->cursor_row == im->scroll_bottom) {
    sh_image_scroll_up(ctx, im->scroll_top, im->scroll_bottom, 1);
  } else if (im->cursor_row + 1u < im->lines) {
    // Below the region the cursor goes down to the last line and stays there.
    ++im->cursor_row;
  }
}

void column_advance(ThreadContext* ctx) {
  ScreenImage* im = image_of(ctx);
  const uint32_t column = im->cursor_column + 1u;
  if (column >= im->columns) {
    im->cursor_column = 0;
    line_advance(ctx);
  } else {
    im->cursor_column = static_cast<uint8_t>(column);
  }
}

// A double-byte pair never straddles two lines: a pair that does not fit on the cursor's line
// starts the next, and a pair that ends the line wraps the cursor as a character there does.
void put_pair(ThreadContext* ctx, const uint8_t* pair) {
  ScreenImage* im = image_of(ctx);
  // With 80 columns a pair at column 79 moves to the next line, while one at column 78 still fits.
  // At column 0 a new line would give no more room, so none is started.
  if (im->cursor_column != 0 && im->cursor_column + 2u > im->columns) {
    im->cursor_column = 0;
    line_advance(ctx);
  }
  oprawtty_put_run(ctx, pair, 2);
  im = image_of(ctx);
  // oprawtty_put_run does not wrap, so a pair written at column 78 of 80 leaves the cursor at 80
  // and the wrap is made here.
  if (im->cursor_column >= im->columns) {
    im->cursor_column = 0;
    line_advance(ctx);
  }
}

// A cursor left below the scroll region: the region scrolls up by the difference and the cursor
// comes to its bottom line.
void scroll_into_region(ThreadContext* ctx) {
  ScreenImage* im = image_of(ctx);
  if (im->cursor_row <= im->scroll_bottom) return;
  // With the region's bottom at 20 and the cursor on 23, the region scrolls by 3 and the cursor
  // goes to 20.
  sh_image_scroll_up(ctx, im->scroll_top, im->scroll_bottom, im->cursor_row - im->scroll_bottom);
  im->cursor_row = im->scroll_bottom;
}

int32_t read_key_with(ThreadContext* ctx, int32_t timeout) {
  // Started first: a context's record reaches this table before its first start.
  sh_enter(ctx, 1);
  sh_keyahead_reset(ctx);
  place_cursor(ctx);
  return oprawtty_take_key(ctx, timeout);
}

// Scrolls the region's cells by count lines, up (the region's head leaves) or down; the cells left
// behind are blanked and shown.
void image_scroll(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count, bool up) {
  if (count <= 0) return;
  TerminalRecord* record = sh_current(ctx);
  ScreenImage* im = record->current;
  if (!im || im->lines == 0 || im->columns == 0) return;
  // The limits are cut to the image and the count to the region's height, so the cell arithmetic
  // below stays inside the buffers.
  top = std::max(top, 0);
  bottom = std::min(bottom, static_cast<int32_t>(im->lines) - 1);
  if (top > bottom) return;
  const uint32_t w = im->columns;
  const uint32_t lines = static_cast<uint32_t>(bottom - top + 1);
  const uint32_t shifted = std::min(static_cast<uint32_t>(count), lines);
  const uint32_t region = lines * w;
  const uint32_t shift = shifted * w;
  const uint32_t first = static_cast<uint32_t>(top) * w;
  uint8_t* chars = im->characters + first;
  uint32_t* attrs = im->attributes + first;
  if (shift < region) {
    const uint32_t kept = region - shift;
    if (up) {
      // Source and destination overlap when the shift is less than half the region, so memmove is
      // needed.
      std::memmove(chars, chars + shift, kept);
      std::memmove(attrs, attrs + shift, size_t{kept} * sizeof *attrs);
    } else {
      std::memmove(chars + shift, chars, kept);
      std::memmove(attrs + shift, attrs, size_t{kept} * sizeof *attrs);
    }
  }
  // The device scrolls before the blanks are reported; the other way round, the scroll would carry
  // the fresh blanks along.
  if (up) {
    sh_device_scroll_up(ctx, top, bottom, static_cast<int32_t>(shifted));
  } else {
    sh_device_scroll_down(ctx, top, bottom, static_cast<int32_t>(shifted));
  }
  // Scrolling up frees the region's tail, scrolling down its head. In the example above, up blanks
  // the 160 cells from 1760 on.
  const uint32_t blank = up ? region - shift : 0;
  const uint32_t attribute = (record->write_mode & 1) ? 0 : record->default_attribute;
  std::memset(chars + blank, ' ', shift);
  std::fill(attrs + blank, attrs + blank + shift, attribute);
  sh_update_region(ctx, static_cast<int32_t>(first + blank), static_cast<int32_t>(shift), -1);
}

}  // namespace

void oprawtty_fill_key(ThreadContext* ctx, int32_t timeout) {
  KeyLookahead* lookahead = sh_current(ctx)->lookahead;
  const int32_t key = op_console_read_key(ctx, timeout);
  // No key leaves the lookahead untouched, so its count stays 0 and the caller can tell.
  if (key == -1) return;
  lookahead->key = static_cast<uint16_t>(key);
  // The count is of bytes still to be handed out, not of keys.
  lookahead->count = 2;
}

int32_t oprawtty_take_key(ThreadContext* ctx, int32_t timeout) {
  KeyLookahead* lookahead = sh_current(ctx)->lookahead;
  // A second byte left by the previous call is served without asking the console, whatever the
  // timeout.
  if (lookahead->count == 0) oprawtty_fill_key(ctx, timeout);
  if (lookahead->count == 0) return -1;
  const uint8_t character = static_cast<uint8_t>(lookahead->key >> 8);
  const uint8_t scan = static_cast<uint8_t>(lookahead->key & 0xFF);
  if (lookahead->count == 2) {
    // A key without a plain character takes two calls: 0x003B gives 0 and then 0x3B, and 0xE048
    // gives 0 and then 0x48. By contrast 0x0D1C gives 13 at once and drops its low byte, and
    // 0xE000 gives the character 0xE0.
    if (character == 0 || (character == 0xE0 && scan != 0)) {
      lookahead->count = 1;
      return 0;
    }
    lookahead->count = 0;
    return character;
  }
  lookahead->count = 0;
  return scan;
}

void oprawtty_put_char(ThreadContext* ctx, uint8_t character) {
  TerminalRecord* record = sh_current(ctx);
  ScreenImage* im = record->current;
  switch (character) {
    case 0:
    case 7:
      return;
    case kBackspace:
      // Only moves the cursor; the cell keeps its character, and the cursor does not go back to
      // the line above.
      if (im->cursor_column != 0) --im->cursor_column;
      return;
    case 9:
      // Goes to the last column of the current group of eight and then one further: 3 becomes 7,
      // then 8. From column 72 of 80 it reaches 79 and wraps to the next line.
      im->cursor_column |= 7;
      column_advance(ctx);
      return;
    case kLineFeed:
      line_advance(ctx);
      return;
    case 12: {
      const uint32_t cells = im->lines * im->columns;
      std::memset(im->characters, ' ', cells);
      std::fill(im->attributes, im->attributes + cells, 0u);
      im->cursor_row = 0;
      im->cursor_column = 0;
      sh_update_region(ctx, 0, static_cast<int32_t>(cells), -1);
      return;
    }
    case kCarriageReturn:
      im->cursor_column = 0;
      return;
    default:
      break;
  }
  // A cursor a caller left off the screen writes nothing there.
  if (im->cursor_row < im->lines && im->cursor_column < im->columns) {
    const uint32_t cell = im->cursor_row * im->columns + im->cursor_column;
    im->characters[cell] = character;
    mark_written(record, im->attributes + cell, 1);
    sh_update_region(ctx, static_cast<int32_t>(cell), 1, -1);
  }
  column_advance(ctx);
}

void oprawtty_put_run(ThreadContext* ctx, const uint8_t* text, int32_t length) {
  if (length <= 0) return;
  TerminalRecord* record = sh_current(ctx);
  ScreenImage* im = record->current;
  const uint32_t total = im->lines * im->columns;
  const uint32_t cell = im->cursor_row * im->columns + im->cursor_column;
  // Cut at the end of the screen, not of the line: in an image of 2000 cells, a run of 2 at cell
  // 1999 stores 1. The cursor still advances by the full length.
  const uint32_t stored = cell < total ? std::min(static_cast<uint32_t>(length), total - cell) : 0;
  if (stored) {
    std::memcpy(im->characters + cell, text, stored);
    mark_written(record, im->attributes + cell, stored);
  }
  // The column byte cannot go past 255; callers keep runs within the line.
  im->cursor_column = static_cast<uint8_t>(std::min<uint32_t>(im->cursor_column + static_cast<uint32_t>(length), 255));
  if (stored) sh_update_region(ctx, static_cast<int32_t>(cell), static_cast<int32_t>(stored), -1);
}

int32_t oprawtty_write(ThreadContext* ctx, const char* text, int32_t length) {
  sh_enter(ctx, 1);
  // Done before the length test, so even an empty write brings the cursor back into the region.
  scroll_into_region(ctx);
  if (length <= 0) return 0;
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  const bool dbcs = dbcs_code_page();
  const uint32_t columns = image_of(ctx)->columns;
  // The column the next character would reach; the pending run starts at start.
  uint32_t count = image_of(ctx)->cursor_column;
  int32_t start = 0;
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t c = t[i];
    // A lead byte that ends the text has no partner and is treated as a single character below.
    if (i + 1 < length && is_lead(dbcs, c)) {
      // Strictly less, so that the pending run never fills the line. With 80 columns a pair at 77
      // joins the run, while one at 78 goes to put_pair, which wraps after it.
      if (count + 2 < columns) {
        count += 2;
        ++i;
        continue;
      }
      oprawtty_put_run(ctx, t + start, i - start);
      put_pair(ctx, t + i);
      ++i;
    } else if (c < 0x20 || count + 1 >= columns) {
      oprawtty_put_run(ctx, t + start, i - start);
      // A line feed alone keeps the column, so a carriage return is put in front to start the new
      // line at column 0.
      if (c == kLineFeed) oprawtty_put_char(ctx, kCarriageReturn);
      oprawtty_put_char(ctx, c);
    } else {
      ++count;
      continue;
    }
    start = i + 1;
    // Control characters and wraps move the cursor in ways count did not follow, so it is read
    // again.
    count = image_of(ctx)->cursor_column;
  }
  oprawtty_put_run(ctx, t + start, length - start);
  place_cursor(ctx);
  return length;
}

void oprawtty_write_char(ThreadContext* ctx, int32_t character) {
  sh_enter(ctx, 1);
  oprawtty_put_char(ctx, static_cast<uint8_t>(character));
  place_cursor(ctx);
}

// Every key is echoed, but only what fits is stored: the count of typed characters may run past
// the buffer, and stores, erases and the lead-byte test of a backspace look only inside it.
int32_t oprawtty_read_line(ThreadContext* ctx, char* buffer, int32_t length) {
  sh_enter(ctx, 1);
  sh_keyahead_reset(ctx);
  scroll_into_region(ctx);
  const bool dbcs = dbcs_code_page();
  const int32_t room = std::max(length, 0);
  auto* stored = reinterpret_cast<uint8_t*>(buffer);
  int32_t typed = 0;
  bool lead_pending = false;
  uint8_t pair[2] = {0, 0};
  for (;;) {
    place_cursor(ctx);
    const int32_t key = oprawtty_take_key(ctx, -1);
    if (key == -1) {
      place_cursor(ctx);
      return -2;
    }
    const auto c = static_cast<uint8_t>(key);
    if (c == 0) {
      // Takes and drops the second byte of a key without a plain character; otherwise a 0x3B left
      // there would be typed as a semicolon.
      oprawtty_take_key(ctx, -1);
      continue;
    }
    if (c == kCarriageReturn || c == kLineFeed) break;
    // The trail byte is accepted before the backspace and erase tests, and the pair is shown in
    // one piece so that put_pair can keep it on one line.
    if (lead_pending) {
      if (typed < room) stored[typed] = c;
      ++typed;
      pair[1] = c;
      put_pair(ctx, pair);
      lead_pending = false;
      continue;
    }
    if (is_lead(dbcs, c)) {
      if (typed < room) stored[typed] = c;
      ++typed;
      pair[0] = c;
      lead_pending = true;
      continue;
    }
    if (c == kBackspace) {
      if (typed == 0) continue;
      uint32_t erased = 1;
      --typed;
      if (typed < room) stored[typed] = ' ';
      // After a lead and trail byte, typed goes from 2 to 1, the byte at 0 proves to be a lead
      // byte, and both go.
      if (typed > 0 && typed - 1 < room && is_lead(dbcs, stored[typed - 1])) {
        --typed;
        stored[typed] = ' ';
        erased = 2;
      }
      ScreenImage* im = image_of(ctx);
      // Erasing on the screen stops at column 0. Writing the spaces moves the cursor forward
      // again, hence the second step back.
      const uint32_t back = std::min<uint32_t>(erased, im->cursor_column);
      im->cursor_column = static_cast<uint8_t>(im->cursor_column - back);
      static constexpr uint8_t kSpaces[2] = {' ', ' '};
      oprawtty_put_run(ctx, kSpaces, static_cast<int32_t>(back));
      im = image_of(ctx);
      im->cursor_column = static_cast<uint8_t>(im->cursor_column - back);
      continue;
    }
    if (c == kEraseAll) {
      for (int32_t i = 0; i < typed; ++i) {
        oprawtty_put_char(ctx, kBackspace);
        oprawtty_put_char(ctx, ' ');
        oprawtty_put_char(ctx, kBackspace);
      }
      // Only the count is reset; bytes already stored stay in the buffer until typed over.
      typed = 0;
      continue;
    }
    oprawtty_put_char(ctx, c);
    if (typed < room) stored[typed] = c;
    ++typed;
  }
  oprawtty_put_char(ctx, kCarriageReturn);
  oprawtty_put_char(ctx, kLineFeed);
  place_cursor(ctx);
  // The ending key is neither stored nor counted, and no terminator is added, so the caller must
  // go by the returned length.
  return std::min(typed, room);
}

int32_t oprawtty_read_key(ThreadContext* ctx) { return read_key_with(ctx, -1); }

int32_t oprawtty_read_key_timed(ThreadContext* ctx, int32_t timeout) { return read_key_with(ctx, timeout); }

int32_t oprawtty_key_waiting(ThreadContext* ctx) {
  sh_terminal_start();
  sh_keyahead_reset(ctx);
  KeyLookahead* lookahead = sh_current(ctx)->lookahead;
  // A timeout of 0 polls. The key is left in the lookahead, and the result is the number of bytes
  // pending there, 0 to 2.
  if (lookahead->count == 0) oprawtty_fill_key(ctx, 0);
  return lookahead->count;
}

int32_t oprawtty_wait_key(ThreadContext* ctx, int32_t timeout) {
  // Returns before the terminal is started. The result is 0 whether or not a key came.
  if (timeout == 0) return 0;
  sh_terminal_start();
  sh_keyahead_reset(ctx);
  if (sh_current(ctx)->lookahead->count == 0) oprawtty_fill_key(ctx, timeout);
  return 0;
}

void sh_image_scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  image_scroll(ctx, top, bottom, count, true);
}

void sh_scroll_down(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  // Unlike sh_scroll_up, this neither enters the terminal nor places the cursor, so the caller
  // enters first, as function 5 of x"A7" does.
  image_scroll(ctx, top, bottom, count, false);
}

void sh_scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count) {
  sh_enter(ctx, 1);
  sh_image_scroll_up(ctx, top, bottom, count);
  place_cursor(ctx);
}
