// x"B0" and the break mode's hand-over provider. See cxb0.h.
#include "rts/screen/cxb0.h"

#include <cstring>

#include "cobterm.h"
#include "rts/core/owsignal.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtsig.h"
#include "rts/core/rtsymon.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shkbd.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("cxb0");

namespace {

// The functions of x"B0".
enum : uint8_t {
  kKeyboardSettings = 0,
  kKeyboardState = 2,
  kBreakModeSet = 4,
  kBreakModeGet = 5,
  kBreakPressed = 6,
  kHeaderFlags = 12,
  kCriticalSection = 14,
};

// The interrupt state each routing selects. With 0x20 the console path only marks a break key
// (bit 0x01) and the run goes on; with 0x80 the key interrupts the run.
constexpr uint32_t kBreakState[4] = {0, 0x20, 0x60, 0x80};
constexpr uint32_t kModeRouting = 0x03;
constexpr uint32_t kModeInterruptAlways = 0x04;
constexpr uint32_t kBreakMarked = 0x01;
// The bits of the header's flag word x"B0" sets: those x"CB" and the ADIS block read.
constexpr uint16_t kHeaderFlagBits = 0x83;
constexpr uint16_t kKeptStateBits = 0x00F0;
constexpr uint32_t kNoHandoverFlag = 0x02;
constexpr uint32_t kHandoverSize = 4;

// The process's mode, under rt_area_monitor.
struct CxB0State {
  uint32_t mode;
};
constinit CxB0State g{};

// Function 4 and the hand-over's receive: 1-3 choose the routing (and drop bit 2), 4 adds bit 2.
void mode_apply(uint8_t value) {
  MonitorHold hold(rt_area_monitor, true);
  if (value >= 1 && value <= 3) {
    __atomic_exchange_n(&ow_console_interrupt_state, kBreakState[value], __ATOMIC_ACQ_REL);
    g.mode = value;
  } else if (value == 4) {
    g.mode |= kModeInterruptAlways;
  }
}

// The keyboard state console operation 21 gives, the terminal started and its record locked.
uint16_t keyboard_state(ThreadContext* ctx, int32_t* kbd_table) {
  sh_terminal_start();
  MonitorWriteHold hold(sh_console_lock(ctx));
  uint16_t state = 0;
  op_console_kbd_state(ctx, &state);
  if (kbd_table) *kbd_table = op_console_kbd_table(ctx);
  return state;
}

// Function 0: the program's function-key list and the console's keyboard values. The console is
// asked first, outside the header's lock.
void keyboard_settings(ThreadContext* ctx, ProgramHeader* header, ProgramRecord* record,
                       uint8_t* function_keys) {
  int32_t kbd_table = 0;
  const uint16_t state = keyboard_state(ctx, &kbd_table);
  if (!record) return;
  MonitorWriteHold hold(header->monitor);
  KeyboardSettings* settings = sh_kbd_settings(record);
  settings->function_keys = function_keys;
  settings->kbd_table = kbd_table;
  settings->state = state & kKeptStateBits;
}

void header_flags_set(ProgramHeader* header, uint8_t value) {
  MonitorHold hold(header->monitor, true);
  header->compile_flags =
      static_cast<uint16_t>((header->compile_flags & ~kHeaderFlagBits) | (value & kHeaderFlagBits));
}

// ---- The hand-over provider ----------------------------------------------------------------

uint32_t handover_size(uint32_t flags) { return (flags & kNoHandoverFlag) ? 0 : kHandoverSize; }

int handover_fill(ThreadContext*, void* destination, uint32_t length) {
  if (length < kHandoverSize) return 0;
  const uint32_t mode = cx_b0_mode();
  std::memcpy(destination, &mode, sizeof mode);
  return 1;
}

int handover_receive(ThreadContext*, const void* data, uint32_t length) {
  if (length < kHandoverSize) return 0;
  uint32_t mode;
  std::memcpy(&mode, data, sizeof mode);
  if (mode & kModeRouting) mode_apply(static_cast<uint8_t>(mode & kModeRouting));
  if (mode & kModeInterruptAlways) mode_apply(4);
  return 1;
}

}  // namespace

RtResourceProvider cx_b0_resource = {3, handover_size, handover_fill, handover_receive, nullptr};

uint32_t cx_b0_mode() {
  MonitorHold hold(rt_area_monitor, false);
  return g.mode;
}

void cx_b0_init() { rt_resource_register(&cx_b0_resource); }

int32_t _zKiD7B0(const uint8_t* function, uint8_t* parameter) {
  const CallerContext caller = xe_caller_context();
  ThreadContext* ctx = caller.ctx;
  ProgramHeader* header = caller.header();
  switch (*function) {
    case kKeyboardSettings:
      if (header) keyboard_settings(ctx, header, caller.record(), parameter);
      break;
    case kKeyboardState:
      if (header) rt_put_be16(parameter, keyboard_state(ctx, nullptr));
      break;
    case kBreakModeSet:
      mode_apply(*parameter);
      break;
    case kBreakModeGet:
      *parameter = static_cast<uint8_t>(cx_b0_mode() & kModeRouting);
      break;
    case kBreakPressed:
      *parameter = static_cast<uint8_t>(
          __atomic_fetch_and(&ow_console_interrupt_state, ~kBreakMarked, __ATOMIC_ACQ_REL) & kBreakMarked);
      break;
    case kHeaderFlags:
      if (header) header_flags_set(header, *parameter);
      break;
    case kCriticalSection:
      if (*parameter == 1) rt_sig_program_enter(ctx);
      if (*parameter == 2) rt_sig_program_leave(ctx);
      break;
    default:
      break;
  }
  return 0;
}
