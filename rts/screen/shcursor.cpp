// The cursor accessors and the drawing-character routines. See shcursor.h.
#include "rts/screen/shcursor.h"

#include <algorithm>
#include <cstring>

#include "cobterm.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/loader/xecall.h"
#include "rts/screen/cbscrn.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shroute.h"

// Reads and moves the cursor of the current image, and copies the console module's drawing tables
// into the caller's buffers. The cursor functions enter the screen first, which starts the
// terminal if needed and selects its primary image, so the image pointer they then follow is set.
// The drawing routines keep their console hold until the copy is done.
RT_MODULE_VERSION("shcursor");

namespace {

constexpr int32_t kHidden = 255;
constexpr uint8_t kLineDrawDone = 6;  // buffer byte 0 after CBL_GET_SCR_LINE_DRAW
constexpr uint32_t kGraphicsMost = 30;


}  // namespace

int32_t sh_cursor_row(ThreadContext* ctx) {
  sh_enter(ctx, 1);
  return sh_current(ctx)->current->cursor_row;
}

int32_t sh_cursor_col(ThreadContext* ctx) {
  sh_enter(ctx, 1);
  return sh_current(ctx)->current->cursor_column;
}

void sh_cursor_set(ThreadContext* ctx, int32_t row, int32_t column) {
  sh_enter(ctx, 1);
  ScreenImage* image = sh_current(ctx)->current;
  // Both values must be 255 to hide: 255, 10 on a 25 by 80 screen shows the cursor at row 24,
  // column 10. Hiding leaves the stored position, so the accessors still return it.
  if (row == kHidden && column == kHidden) {
    image->cursor_shown = 0;
  } else {
    // A screen never has 0 lines or columns once started; the cut keeps the cursor on it.
    const int32_t last_row = static_cast<int32_t>(image->lines) - 1;
    const int32_t last_column = static_cast<int32_t>(image->columns) - 1;
    image->cursor_row = static_cast<uint8_t>(std::clamp(row, 0, std::max(last_row, 0)));
    image->cursor_column = static_cast<uint8_t>(std::clamp(column, 0, std::max(last_column, 0)));
    image->cursor_shown = 1;
  }
  sh_update_region(ctx, 0, 0, 1);
}

int32_t CBL_GET_SCR_DRAW_CHARS(uint8_t* buffer) {
  ThreadContext* ctx = xe_caller_context().ctx;
  ShConsoleHold hold(ctx);
  TerminalRecord* record = sh_current(ctx);
  // Goes in as the record's character set and comes back as the number of bytes on offer.
  int32_t count = static_cast<int32_t>(record->draw_charset);
  const void* data = op_console_draw_chars(ctx, &count);
  record->draw_data = data;
  const uint32_t room = rt_get_be16(buffer);
  // The buffer's first two bytes are the room on entry and the copied length on return: room 10
  // with 32 on offer gives 10; no data gives 0.
  const uint32_t given = data && count > 0 ? std::min(room, static_cast<uint32_t>(count)) : 0;
  if (given) std::memcpy(buffer + 2, data, given);
  rt_put_be16(buffer, given);
  return 0;
}

int32_t CBL_GET_SCR_LINE_DRAW(const uint8_t* function, uint8_t* buffer) {
  ThreadContext* ctx = xe_caller_context().ctx;
  ShConsoleHold hold(ctx);
  switch (*function) {
    case 0:
      std::memcpy(buffer + 1, op_console_line_draw(ctx), 256);
      break;
    case 1:
      std::memcpy(buffer + 1, op_console_line_pairs(ctx), 512);
      break;
    case 2:
      buffer[1] = op_console_line_draw(ctx)[buffer[0]];
      break;
    case 3: {
      // Pairs go out swapped: index 5 puts table byte 11 in buffer[1] and byte 10 in buffer[2].
      const uint8_t* pair = op_console_line_pairs(ctx) + 2 * buffer[0];
      buffer[1] = pair[1];
      buffer[2] = pair[0];
      break;
    }
    default:
      break;
  }
  // Written last, because functions 2 and 3 take their index from this byte.
  buffer[0] = kLineDrawDone;
  return 0;
}

int32_t CBL_GET_SCR_GRAPHICS(uint8_t* buffer) {
  ThreadContext* ctx = xe_caller_context().ctx;
  ShConsoleHold hold(ctx);
  const uint32_t wanted = rt_get_be16(buffer + 1);
  const uint32_t given = std::min(wanted, kGraphicsMost);
  const uint8_t* table = nullptr;
  if (buffer[0] <= 1) {
    table = op_console_graphics(ctx);
  } else if (buffer[0] == 2) {
    table = op_console_graphics2(ctx);
  }
  if (table && given) std::memcpy(buffer + 3, table, given);
  // Asking for 40 copies at most 30 and returns 1; a selector above 2 copies nothing but leaves
  // this result unchanged.
  return wanted > kGraphicsMost ? 1 : 0;
}
