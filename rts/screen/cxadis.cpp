// The ADIS bridge and the screen-support call-by-number routines. See cxadis.h.
#include "rts/screen/cxadis.h"

#include <cstring>

#include "cobgen.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/xeadis.h"
#include "rts/loader/xecall.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shcursor.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("cxadis");

namespace {

constexpr uint8_t kRequestScreen = 0;
constexpr uint8_t kRequestFunction = 10;
constexpr int kBadFunction = 164;
constexpr int kBadDescriptor = 181;
constexpr unsigned kRoutineB9 = 0xB9;
constexpr unsigned kRoutineBA = 0xBA;
// The header's program-kind bits: with either set the program keeps its ADIS item address itself.
constexpr uint32_t kProgramKindBits = kHdrExceptionByWorkArea;
// The register block's two addresses, 8 bytes each and not aligned.
constexpr size_t kRegisterData = 4;
constexpr size_t kRegisterSecond = 12;

// A program the bridge acts for: its frame, header and record, each null when there is none.
struct AdisProgram {
  ProgramFrame* frame = nullptr;
  ProgramHeader* header = nullptr;
  ProgramRecord* record = nullptr;
};

// The program of frame: its record is the one _zKgprogchain put in the frame.
AdisProgram program_of(ProgramFrame* frame) {
  if (!frame) return {};
  return {frame, frame->header, frame->record};
}

// The program heading ctx's frame chain; a missing call state is the internal error.
AdisProgram head_program(ThreadContext* ctx) {
  ThreadCallState* cs = xe_call_state(ctx);
  RT_CHECK(cs != nullptr);
  return program_of(cs->chain_head);
}

void* user_word(const AdisProgram& p) { return p.record ? p.record->adis_user_word : nullptr; }
void* item_address(const AdisProgram& p) { return p.frame ? p.frame->adis_item_address : nullptr; }

// The header values a request passes, all 0 without a header.
struct HeaderCopy {
  uint8_t currency_sign = 0, decimal_point = 0, separator = 0;
  uint8_t header_bits = 0;   // hook flags AND 0x0C
  uint8_t compile_bits = 0;  // compile flags AND 0x83
  uint32_t kind = 0;         // the program-kind bits of the state
};

// Copies p's header values under the header's monitor. Called before the lock record lock is
// taken: the order elsewhere is the header's monitor first (a program that holds its own lock while
// it runs, the keyboard provider), so taking it inside the lock record lock could deadlock.
HeaderCopy header_copy(const AdisProgram& p) {
  HeaderCopy h;
  if (!p.header) return h;
  MonitorHold hold(p.header->monitor, false);
  h.currency_sign = static_cast<uint8_t>(p.header->currency_sign[0]);
  h.decimal_point = static_cast<uint8_t>(p.header->decimal_point);
  h.separator = static_cast<uint8_t>(p.header->separator);
  h.header_bits = p.header->hook_flags & 0x0C;
  h.compile_bits = static_cast<uint8_t>(p.header->compile_flags & 0x83);
  h.kind = hdr_state(p.header) & kProgramKindBits;
  return h;
}

CxThreadArea* cx_area(ThreadContext* ctx) {
  void*& slot = rt_context_slot(ctx, kSlotCx);
  if (!slot) slot = rt_thread_block_get(&cx_area_key, &ctx->owner, ctx);
  return static_cast<CxThreadArea*>(slot);
}

// Fills the thread's block for a request of program p, whose header values are h. Caller holds the
// lock record lock.
AdisParameterBlock* build(ThreadContext* ctx, const AdisProgram& p, const HeaderCopy& h, uint8_t code,
                          int32_t value) {
  CxThreadArea* area = cx_area(ctx);
  AdisParameterBlock* b = &area->adis;
  b->request = code;
  b->zero_1 = 0;
  rt_put_be16(b->value, static_cast<uint32_t>(value) & 0xFFFF);
  b->zero_6 = 0;
  b->has_user_word = user_word(p) ? 1 : 0;
  b->currency_sign = h.currency_sign;
  b->decimal_point = h.decimal_point;
  b->separator = h.separator;
  b->header_bits = h.header_bits;
  b->compile_bits = h.compile_bits;
  b->no_item[0] = b->no_item[1] = item_address(p) ? 0 : 0xFF;
  // A position this thread set for p since its last request goes to this one only. A request for
  // another program clears the bytes, so nothing waits after it either.
  if (!p.record || area->cursor_for != p.record) {
    std::memset(b->cursor_line, 0, sizeof b->cursor_line);
    std::memset(b->cursor_column, 0, sizeof b->cursor_column);
  }
  area->cursor_for = nullptr;
  return b;
}

// Console operation 16: with 0 when made, with 1 when the scope ends, also when an unwind leaves
// it. op_console_adis can raise (it starts a terminal that is not open, and its lock entry is a
// kill point), so the ordinary end sends 1 through end(), where a raise goes on as any other. The
// destructor sends it only when end() was not reached, that is on an unwind, and then straight to
// the console's slot while the terminal the first call started is still open: nothing there
// raises, and a closed terminal has nobody to tell.
class AdisActive {
 public:
  explicit AdisActive(ThreadContext* ctx) : ctx_(ctx) { op_console_adis(ctx_, 0); }
  ~AdisActive() {
    if (ended_) return;
    const TerminalRecord* record = cob_screen_record(ctx_);
    if (record && record->open_count != 0 && record->console) record->console->adis(ctx_, 1);
  }
  AdisActive(const AdisActive&) = delete;
  AdisActive& operator=(const AdisActive&) = delete;
  void end() {
    ended_ = true;
    op_console_adis(ctx_, 1);
  }

 private:
  ThreadContext* ctx_;
  bool ended_ = false;
};

// "ADIS" between the console's two notifications. Caller holds the lock record lock.
int32_t adis_invoke(ThreadContext* ctx, void* parameter, void* data, void* item, AdisParameterBlock* block,
                    void* word) {
  AdisActive active(ctx);
  int32_t rc = xe_adis_call(parameter, data, item, block, word);
  active.end();
  return rc;
}

// The data address of the register block of ctx's innermost program, 0 without one.
void* register_data(ThreadContext* ctx) {
  void* data = nullptr;
  if (const unsigned char* registers = xe_register_block(ctx)) {
    std::memcpy(&data, registers + kRegisterData, sizeof data);
  }
  return data;
}

int32_t function_call(void* p1, void* p2) {
  ThreadContext* ctx = xe_caller_context().ctx;
  AdisProgram p = head_program(ctx);
  const HeaderCopy h = header_copy(p);
  ShConsoleHold hold(ctx);
  if (p.header && !h.kind) {
    void* item = nullptr;
    cob_item_resolver_t resolver = __atomic_load_n(&xe_item_resolver, __ATOMIC_ACQUIRE);
    // No resolver installed: no item, as for an item number of none.
    if (p.record && p.record->adis_item != kRecAdisNoItem && resolver) {
      item = resolver(p.frame, p.record->adis_item);
    }
    p.frame->adis_item_address = item;
  }
  AdisParameterBlock* block = build(ctx, p, h, kRequestFunction, 0);
  return adis_invoke(ctx, p1, p2, item_address(p), block, user_word(p));
}

// The counts x"BA" keeps over a descriptor's elements, each modulo 256.
struct PictureCounts {
  int floating_class = -1;  // none
  uint8_t seen = 0;         // mask values of the floating classes met once
  bool decimal = false;
  uint8_t floating = 0, class4 = 0, after_decimal = 0, total = 0;

  void count(unsigned n) {
    total = static_cast<uint8_t>(total + n);
    if (decimal) after_decimal = static_cast<uint8_t>(after_decimal + n);
  }
  // Classes 0x10, 0x20 and 0x50: a sign or currency symbol floats once it repeats.
  void floating_rule(unsigned c, uint8_t mask, unsigned r) {
    if (floating_class < 0) {
      if (!(seen & mask)) {
        if (r == 1) {
          seen |= mask;
          return;
        }
        floating_class = static_cast<int>(c);
        floating = static_cast<uint8_t>(floating + r);
        count(r - 1);
        return;
      }
      floating_class = static_cast<int>(c);
      floating = static_cast<uint8_t>(floating + r + 1);
      count(r);
      return;
    }
    if (static_cast<unsigned>(floating_class) != c) return;
    floating = static_cast<uint8_t>(floating + r);
    count(r);
  }
};

}  // namespace

AdisParameterBlock* cx_adis_block(ThreadContext* ctx) { return &cx_area(ctx)->adis; }

int32_t cx_adis_request(ThreadContext* ctx, void* parameter, int32_t value) {
  AdisProgram p = head_program(ctx);
  const HeaderCopy h = header_copy(p);
  ShConsoleHold hold(ctx);
  AdisParameterBlock* block = build(ctx, p, h, kRequestScreen, value);
  return adis_invoke(ctx, parameter, register_data(ctx), item_address(p), block, user_word(p));
}

// --- Entries of generated code ------------------------------------------------------------------

int32_t _zKgFB(void* parameter, int32_t value) {
  return cx_adis_request(xe_caller_context().ctx, parameter, value);
}

void _zKgFC(const uint8_t* digits, int32_t count) {
  ThreadContext* ctx = xe_caller_context().ctx;
  ShConsoleHold hold(ctx);
  cx_adis_set_cursor(ctx, digits, count);
}

int32_t _zKg2FB(ProgramFrame* frame, void* parameter, int32_t value, void* data) {
  ThreadContext* ctx = xe_caller_context().ctx;
  AdisProgram given = program_of(frame);
  AdisProgram head = head_program(ctx);
  const HeaderCopy h = header_copy(head);
  ShConsoleHold hold(ctx);
  AdisParameterBlock* block = build(ctx, head, h, kRequestScreen, value);
  return adis_invoke(ctx, parameter, data, item_address(given), block, user_word(given));
}

// --- The routines programs call -----------------------------------------------------------------

int32_t _zKiD7AF(void* p1, void* p2) { return function_call(p1, p2); }
int32_t _ADISFN(void* p1, void* p2) { return function_call(p1, p2); }

void cx_adis_set_cursor(ThreadContext* ctx, const uint8_t* digits, int32_t count) {
  if (!ctx) ctx = xe_caller_context().ctx;
  // Monitors are recursive: _zKgFC's hold nests; a program calling by name gets the lock here.
  ShConsoleHold hold(ctx);
  CxThreadArea* area = cx_area(ctx);
  AdisParameterBlock* b = &area->adis;
  if (count == 6) {
    std::memcpy(b->cursor_line, digits, 3);
    std::memcpy(b->cursor_column, digits + 3, 3);
  } else {
    b->cursor_line[0] = b->cursor_column[0] = '0';
    std::memcpy(b->cursor_line + 1, digits, 2);
    std::memcpy(b->cursor_column + 1, digits + 2, 2);
  }
  area->cursor_for = head_program(ctx).record;
}

int32_t _zKiD7AE(uint8_t* field) {
  ThreadContext* ctx = xe_caller_context().ctx;
  MonitorHold hold(sh_console_lock(ctx), false);
  std::memcpy(field, cx_adis_block(ctx)->status, sizeof AdisParameterBlock{}.status);
  return 0;
}

int32_t _zKiD7AB(const uint8_t* flag, void* address) {
  if (ProgramRecord* record = head_program(xe_caller_context().ctx).record) {
    record->adis_user_word = *flag ? address : nullptr;
  }
  return 0;
}

int32_t _zKiD7B9(const uint8_t* descriptor, uint8_t* address, const uint8_t* offset) {
  ThreadContext* ctx = xe_caller_context().ctx;
  const unsigned kind = *descriptor >> 4;
  if (kind != 0 && kind != 10 && kind != 11) rt_error_in_routine(kBadFunction, kRoutineB9);
  // The offset counts from 1; the sum is kept as an address, whatever it points at.
  void* value = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) + rt_get_be16(offset) - 1);
  if (unsigned char* registers = xe_register_block(ctx)) {
    const size_t at = (*descriptor & 0x0F) == 0 ? kRegisterData : kRegisterSecond;
    std::memcpy(registers + at, &value, sizeof value);
  }
  return 0;
}

int32_t _zKiD7B3(const uint8_t* field) {
  if (ProgramHeader* header = head_program(xe_caller_context().ctx).header) {
    MonitorHold hold(header->monitor, true);
    header->currency_sign[0] = static_cast<char>(field[0]);
    header->decimal_point = static_cast<char>(field[1]);
    header->separator = static_cast<char>(field[2]);
  }
  return 0;
}

int32_t _zKiD7E6(void*, const uint8_t* position) {
  ThreadContext* ctx = xe_caller_context().ctx;
  ShConsoleHold hold(ctx);
  sh_cursor_set(ctx, position[0], position[1]);
  return 0;
}

int32_t _zKiD7AA(uint8_t* value, uint8_t* array, const uint8_t* index) {
  const uint16_t n = rt_get_be16(index);
  uint8_t& byte = array[n / 4];
  const unsigned shift = 6 - 2 * (n % 4);
  if (*value <= 3) {
    byte = static_cast<uint8_t>((byte & ~(3u << shift)) | (unsigned{*value} << shift));
  } else {
    *value = static_cast<uint8_t>((byte >> shift) & 3);
  }
  return *value;
}

int32_t _zKiD7BA(const uint8_t* descriptor, uint8_t* output, uint8_t* summary) {
  summary[0] = summary[1] = 0xFF;
  std::memset(summary + 2, 0, 5);
  summary[7] = (descriptor[0] & 0x40) ? 0 : 0x40;
  PictureCounts k;
  output[0] = descriptor[0] | 0x40;
  size_t at = 1;
  auto put = [&](uint8_t byte, unsigned n) {
    std::memset(output + at, byte, n);
    at += n;
  };
  const unsigned elements = (descriptor[0] & 0x1F) + 1u;
  for (unsigned i = 1; i <= elements; ++i) {
    const unsigned c = descriptor[i] & 0xF0;
    const unsigned r = (descriptor[i] & 0x0F) + 1u;
    const auto cb = static_cast<uint8_t>(c);
    switch (c) {
      case 0x00: case 0x30: case 0x70: case 0x90:
        put(cb, r);
        break;
      case 0x10:
        put(cb, r);
        summary[1] = 0x10;
        k.floating_rule(c, 4, r);
        break;
      case 0x20:
        put(cb, r);
        summary[1] = 0x20;
        k.floating_rule(c, 2, r);
        break;
      case 0x50:
        put(cb, r);
        k.floating_rule(c, 1, r);
        break;
      case 0x40:
        put(cb, r);
        k.class4 = static_cast<uint8_t>(k.class4 + r);
        k.count(r);
        break;
      case 0x60: case 0xD0:
        put(cb, r);
        k.floating_class = static_cast<int>(c);
        k.floating = static_cast<uint8_t>(k.floating + r);
        k.count(r);
        break;
      case 0x80: case 0xB0:
        // A repeat of 1 (a low nibble of 0, which compiled descriptors never hold) writes none.
        put(static_cast<uint8_t>(c + 1), r - 1);
        summary[1] = static_cast<uint8_t>(c + 1);
        break;
      case 0xA0: case 0xC0:
        break;
      case 0xE0:
        summary[0] = static_cast<uint8_t>(at);
        put(cb, r);
        k.decimal = true;
        break;
      default:  // 0xF0
        rt_error_in_routine(kBadDescriptor, kRoutineBA);
    }
  }
  output[0] = static_cast<uint8_t>((output[0] & 0xE0) | ((at - 2) & 0x1F));
  summary[2] = k.floating_class < 0 ? 0xFF : static_cast<uint8_t>(k.floating_class);
  summary[3] = k.floating;
  summary[4] = k.class4;
  summary[5] = k.after_decimal;
  summary[6] = k.total;
  return k.after_decimal;
}
