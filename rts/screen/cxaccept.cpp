// The ACCEPT and DISPLAY entries of generated code (cobgenacc.h): the console through the screen
// router, the command line and its arguments, environment variables, the date and time, the
// printer and the error stream; and the two hook cells an outside module may fill.
//
// Owns the hook cells only. Per-thread state lives elsewhere and needs no lock: the display buffer
// in the thread's ScreenThreadBlock (freed with the block), the current argument number and the
// environment-name area in its ThreadCallState (freed with the state).
//
// Locks: console work holds the lock of the thread's lock record for writing (ShConsoleHold) from
// before the first router call to after the last, so a text and its line end are not split by
// another thread's text. The hook cells are read under sh_context_monitor, which is released before
// a hook runs: a hook may well use the screen, and the record lock comes before that monitor.
#include "cobgenacc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cobexit.h"
#include "cobmsg.h"
#include "cobtime.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/owossp.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtcmdln.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/screen/cbscrcxt.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("cxaccept");

CobDisplayHook xe_display_hook = nullptr;
CobAcceptHook xe_accept_hook = nullptr;

namespace {

constexpr int kNoMemory = 105;
constexpr int kBadEnvName = 181;
constexpr int kPrinterFailed = 184;
constexpr int kUserTerminated = 27;  // run-time system message
constexpr uint16_t kTagDisplayBuffer = 377;
constexpr uint16_t kTagEnvNames = 244;
constexpr uint32_t kBufferGrowth = 80;
constexpr uint8_t kSwitchA1 = 0x02;  // letter_switches['A' - 'A']: DISPLAY drops trailing spaces
constexpr uint8_t kSwitchS5 = 0x20;  // letter_switches['S' - 'A']: every DISPLAY ends its line
constexpr size_t kEnvHalf = 256;
constexpr int32_t kEnvNameMax = 255;
constexpr char kEndOfInput = 0x1A;
// A program compiled for a server run without a subsystem keeps its environment name apart from
// the other programs of the thread.
constexpr uint16_t kLoadOwnEnvName = kLoadServerNoSubsystem;
// Lines up to this long go to a closed record as one router write with their line end.
constexpr int32_t kJoinedLineMax = 512;

void fill_spaces(char* field, int32_t from, int32_t length) {
  if (from < length) std::memset(field + from, ' ', static_cast<size_t>(length - from));
}

int32_t without_trailing_spaces(const char* text, int32_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

bool switch_set(char letter, uint8_t bit) {
  return (rt_config_block.letter_switches[letter - 'A'] & bit) != 0;
}

template <typename Hook>
Hook hook_read(const Hook& cell) {
  MonitorHold hold(sh_context_monitor, false);
  return cell;
}

// Starts the terminal unless the run has no screen (a subsystem or server run), where the current
// record stays the character-stream terminal.
void terminal_start_if_screen(ThreadContext* ctx) {
  if (!(xe_call_state(ctx)->mode_bits & (kModeSubsystem | kModeServerRun))) sh_terminal_start();
}

// DISPLAY with a line end. Caller holds the console lock.
void display_line(ThreadContext* ctx, const char* text, int32_t length) {
  length = std::max(length, 0);
  const int32_t written = switch_set('A', kSwitchA1) ? without_trailing_spaces(text, length) : length;
  TerminalRecord* record = sh_current(ctx);
  if (!record->open_marker) {
    // A closed record always gets its line end; one write instead of two halves the flushes of
    // standard output.
    if (written <= kJoinedLineMax) {
      char line[kJoinedLineMax + 1];
      std::memcpy(line, text, static_cast<size_t>(written));
      line[written] = '\n';
      sh_route_write(ctx, line, written + 1);
    } else {
      sh_route_write(ctx, text, written);
      sh_route_write(ctx, "\n", 1);
    }
    return;
  }
  sh_route_write(ctx, text, written);
  bool line_end = true;
  if (!switch_set('S', kSwitchS5)) {
    // A text that ended exactly at the end of a screen line has already wrapped to column 0; a
    // field trimmed to nothing still gives its empty line.
    const bool column0 = sh_current(ctx)->current->cursor_column == 0;
    line_end = length != 0 && (!column0 || written == 0);
  }
  if (line_end) sh_route_write(ctx, "\n", 1);
}

// Appends text to the thread's display buffer, growing it by the text or 80 bytes, whichever is
// more. Run-time error 105 when it cannot grow.
void buffer_append(ThreadContext* ctx, const char* text, int32_t length) {
  if (length <= 0) return;
  ScreenThreadBlock* sb = sh_screen_block(ctx);
  const uint64_t need = static_cast<uint64_t>(length);
  if (uint64_t{sb->capacity} - sb->fill < need) {
    const uint64_t capacity = uint64_t{sb->capacity} + std::max<uint64_t>(need, kBufferGrowth);
    if (capacity > 0x7FFFFFFF) zKt_execerr(kNoMemory);
    void* grown = sb->buffer ? mm_realloc(sb->buffer, capacity, 0)
                             : mm_alloc(capacity, nullptr, nullptr, 0, kTagDisplayBuffer);
    if (!grown) zKt_execerr(kNoMemory);
    sb->buffer = static_cast<char*>(grown);
    sb->capacity = static_cast<uint32_t>(capacity);
  }
  std::memcpy(sb->buffer + sb->fill, text, need);
  sb->fill += static_cast<uint32_t>(need);
}

// The date/time formatter's text of a type, cut or space-padded to the field.
int32_t accept_datetime(int32_t type, char* field, int32_t length) {
  char text[32] = "";
  rt_datetime_format(type, text);
  const int32_t n = std::min(static_cast<int32_t>(strnlen(text, sizeof text)), length);
  if (n > 0) std::memcpy(field, text, static_cast<size_t>(n));
  fill_spaces(field, std::max(n, 0), length);
  return 0;
}

ThreadCallState* arg_state(ThreadContext* ctx) {
  ThreadCallState* cs = xe_call_state(ctx);
  if (!cs->arg_number_set) {
    cs->arg_number_set = 1;
    cs->arg_number = 1;
  }
  return cs;
}

// The calling program's fill character; a blank without a program.
uint8_t program_fill(const CallerContext& c) {
  ProgramRecord* record = c.record();
  return record ? record->fill : ' ';
}

// The half of the thread's environment-name area the calling program uses; the area is made
// zero-filled on first use (run-time error 105 without memory).
char* env_name_half(const CallerContext& c) {
  ThreadCallState* cs = xe_call_state(c.ctx);
  if (!cs->env_names) {
    cs->env_names = static_cast<char*>(mm_alloc(2 * kEnvHalf, nullptr, nullptr, 1, kTagEnvNames));
    if (!cs->env_names) zKt_execerr(kNoMemory);
  }
  const ProgramHeader* header = c.header();
  const bool own = header && (header->load_state & kLoadOwnEnvName);
  return cs->env_names + (own ? kEnvHalf : 0);
}

// Sends the text (and a line end) to the printer: the destination COBPRINTER names, else the first
// printer. The destination is appended to, so a disk file collects every line printed; devices and
// pipes have no end to seek to and take the bytes as they come. Run-time error 184 when it cannot
// be opened or written, or its close says the bytes did not all reach it.
void print_text(ThreadContext* ctx, const char* text, int32_t length, bool line_end) {
  const char* value = cob_env_get("COBPRINTER", kEnvGetCopy);
  const std::string destination = value && *value ? value : "lpt1";
  cob_env_free(value);
  int parse_error = 0;
  FileNameRecord* record = rt_fname_parse(destination.c_str(), -1, &parse_error, kParseCopy);
  FsHandle* h = record ? rt_fsys_open(ctx, record, kFsWrite | kFsOpenOrCreate, nullptr) : nullptr;
  rt_fname_free(record);
  if (!h) zKt_execerr(kPrinterFailed);
  uint64_t position = 0;
  h->ops->seek(h, 0, 0, &position, 2);
  bool ok = length <= 0 || h->ops->write(h, text, static_cast<uint32_t>(length)) == length;
  if (ok && line_end) ok = h->ops->write(h, "\n", 1) == 1;
  // A print job that did not take the line (lp failed or refused bytes) fails its close.
  if (h->ops->close(h) != 0) ok = false;
  if (!ok) zKt_execerr(kPrinterFailed);
}

// Text (and a line end) to the standard error stream, under the console lock.
int32_t error_stream_write(const char* text, int32_t length, bool line_end) {
  ShConsoleHold hold(xe_caller_context().ctx);
  if (length > 0) ow_write_std(2, text, static_cast<size_t>(length));
  if (line_end) ow_write_std(2, "\n", 1);
  return 0;
}

}  // namespace

int32_t _zKgF800(char* field, int32_t length) {
  ThreadContext* ctx = xe_caller_context().ctx;
  length = std::max(length, 0);
  int32_t count = -1;
  if (rt_config_block.command_line_accept) count = rt_cmdline_read_changed(field, length, 0);
  if (count < 0) {
    terminal_start_if_screen(ctx);
    ShConsoleHold hold(ctx);
    count = sh_route_read_line(ctx, field, length);
  }
  // A read line answers the characters typed, which may run past the field.
  fill_spaces(field, std::clamp(count, 0, length), length);
  return 0;
}

int32_t _zKgF81B(char* field, int32_t length) {
  CobAcceptHook hook = hook_read(xe_accept_hook);
  return hook ? hook(field, length) : _zKgF800(field, length);
}

int32_t _zKgF801(char* field, int32_t length) { return accept_datetime(1, field, length); }
int32_t _zKgF802(char* field, int32_t length) { return accept_datetime(2, field, length); }
int32_t _zKgF803(char* field, int32_t length) { return accept_datetime(3, field, length); }
int32_t _zKgF807(char* field, int32_t length) { return accept_datetime(7, field, length); }
int32_t _zKgF808(char* field, int32_t length) { return accept_datetime(8, field, length); }
int32_t _zKgF816(char* field, int32_t length) { return accept_datetime(22, field, length); }
int32_t _zKgF817(char* field, int32_t length) { return accept_datetime(23, field, length); }

int32_t _zKgF804(char* field, int32_t length) {
  ThreadContext* ctx = xe_caller_context().ctx;
  terminal_start_if_screen(ctx);
  char key = ' ';
  int32_t read;
  {
    ShConsoleHold hold(ctx);
    sh_route_write(ctx, field, length);
    read = sh_route_read_line(ctx, &key, 1);
  }
  // Both read routes answer below 0 once no key can come any more.
  if (read < 0 || key == kEndOfInput) {
    _zKprtrtsmsg(kUserTerminated);
    cobexit(0);
  }
  return 0;
}

int32_t _zKgF805(char* field, int32_t length) {
  ThreadContext* ctx = xe_caller_context().ctx;
  ShConsoleHold hold(ctx);
  display_line(ctx, field, length);
  return 0;
}

int32_t _zKgF806(char* field, int32_t length) {
  ThreadContext* ctx = xe_caller_context().ctx;
  ShConsoleHold hold(ctx);
  sh_route_write(ctx, field, length);
  return 0;
}

int32_t _zKgF819(char* field, int32_t length) {
  CobDisplayHook hook = hook_read(xe_display_hook);
  if (!hook) return _zKgF805(field, length);
  ThreadContext* ctx = xe_caller_context().ctx;
  ShConsoleHold hold(ctx);
  ScreenThreadBlock* sb = sh_screen_block(ctx);
  if (sb->fill == 0) {
    hook(field, length);
    return 0;
  }
  buffer_append(ctx, field, length);
  hook(sb->buffer, static_cast<int32_t>(sb->fill));
  sb->fill = 0;
  return 0;
}

int32_t _zKgF81A(char* field, int32_t length) {
  if (!hook_read(xe_display_hook)) return _zKgF806(field, length);
  ThreadContext* ctx = xe_caller_context().ctx;
  ShConsoleHold hold(ctx);
  buffer_append(ctx, field, length);
  return 0;
}

int32_t _zKgF80B(char* field, int32_t length) {
  ShConsoleHold hold(xe_caller_context().ctx);
  if (length > 0) field[0] = '0';
  fill_spaces(field, 1, length);
  return 0;
}

int32_t _zKgF80C(char* field, int32_t length) {
  fill_spaces(field, 0, length);
  return 0;
}

int32_t _zKgF809(char* field, int32_t length) {
  xe_caller_context();
  rt_cmdline_read_clear(field, length);
  return 0;
}

int32_t _zKgF80A(char* field, int32_t length) {
  xe_caller_context();
  return rt_cmdline_write(field, length);
}

int32_t _zKgF80F(char* field, int32_t length) {
  xe_caller_context();
  int32_t status = 0;
  rt_cmdline_arg_count_digits(field, length, &status);
  return 0;
}

int32_t _zKgF810(char* field, int32_t length) {
  ThreadCallState* cs = arg_state(xe_caller_context().ctx);
  ArgValueBlock block{};
  rt_put_be32(block.index, cs->arg_number);
  block.field = field;
  rt_put_be32(block.length, static_cast<uint32_t>(std::max(length, 0)));
  zK_get_arg_val(&block);
  ++cs->arg_number;
  return block.status;
}

int32_t _zKgF812(char* field, int32_t length) {
  ThreadCallState* cs = arg_state(xe_caller_context().ctx);
  // The last four bytes at most, taken as digits without a check that they are.
  const int32_t n = std::clamp(length, 0, 4);
  uint32_t number = 0;
  for (const char* p = field + length - n; p < field + length; ++p) {
    number = number * 10 + (static_cast<uint8_t>(*p) - 0x30u);
  }
  cs->arg_number = number;
  return 0;
}

int32_t _zKgF811(char* field, int32_t length) {
  const CallerContext c = xe_caller_context();
  const char* half = env_name_half(c);
  uint8_t room[4];
  rt_put_be32(room, static_cast<uint32_t>(std::max(length, 0)));
  int status = 0;
  cob_env_value_to_field(half, field, room, &status, program_fill(c));
  return status;
}

int32_t _zKgF813(char* field, int32_t length) {
  char* half = env_name_half(xe_caller_context());
  for (int32_t i = kEnvNameMax; i < length; ++i) {
    if (field[i] != ' ') zKt_execerr(kBadEnvName);
  }
  std::memset(half, ' ', kEnvHalf);
  std::memcpy(half, field, static_cast<size_t>(std::clamp(length, 0, kEnvNameMax)));
  return 0;
}

int32_t _zKgF814(char* field, int32_t length) {
  const CallerContext c = xe_caller_context();
  const char* half = env_name_half(c);
  // The value ends at a NUL as well.
  const size_t n = strnlen(field, static_cast<size_t>(std::max(length, 0)));
  uint8_t value_length[4];
  rt_put_be32(value_length, static_cast<uint32_t>(n));
  int status = 0;
  cob_env_set_from_field(half, field, value_length, &status, program_fill(c));
  return status;
}

int32_t _zKgF80D(char* field, int32_t length) {
  print_text(xe_caller_context().ctx, field, length, true);
  return 0;
}

int32_t _zKgF80E(char* field, int32_t length) {
  print_text(xe_caller_context().ctx, field, length, false);
  return 0;
}

int32_t _zKgF815(char* field, int32_t length) { return error_stream_write(field, length, true); }
int32_t _zKgF818(char* field, int32_t length) { return error_stream_write(field, length, false); }
