// The byte, bit and string call-by-number routines (cobgen.h): shifts and rotations of one byte,
// bit packing, bit fields and logical operations, moves, searches and skips in the caller's
// fields, character classes, the double-byte table functions of x"A1" and the screen-holding wait
// of x"AD".
//
// Divisions: no-ops and the wait; bits and bytes; searches and moves; characters.
//
// Every parameter comes by reference; two-byte numbers are big-endian and positions count from 1.
// The routines check no parameter beyond their function numbers: a position or length outside
// the caller's field is the caller's fault, and a scan without a length (x"C5", x"F1") relies on
// the caller's data to end it.
//
// Owns only the built-in double-byte table, which is constant. Locks: x"AD" holds the calling
// thread's lock record for writing across its wait, and sleeps inside it as CBL_THREAD_SLEEP
// does (on the thread routines' condition, their lock given up while it waits); nothing else
// takes a lock.
#include <cstring>

#include "cobgen.h"
#include "cobthread.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtmbcs.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("cxbits");

namespace {

constexpr int kErrBadFunction = 164;
constexpr unsigned kRoutine8B = 0x8B;
constexpr unsigned kRoutineA1 = 0xA1;
constexpr unsigned kRoutineAD = 0xAD;
constexpr unsigned kRoutineF6 = 0xF6;

constexpr int kWaitStepMs = 100;  // x"AD"'s unit of waiting

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_upper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(uint8_t c) { return c >= 'a' && c <= 'z'; }
uint8_t to_upper(uint8_t c) { return static_cast<uint8_t>(c - 'a' + 'A'); }

// ---- The built-in double-byte table -------------------------------------------------------------

// x"A1"'s default single-to-double-byte table: entry 0 is two NULs, entries 127 and 255 two 0xFF
// bytes, every other entry two spaces. It is constant: a program that resets its table points its
// record here, and so never changes the live table other programs read.
struct DefaultDbcsTable {
  unsigned char bytes[512];
  constexpr DefaultDbcsTable() : bytes() {
    for (int c = 0; c < 256; ++c) {
      const unsigned char fill = c == 0 ? 0x00 : (c == 127 || c == 255) ? 0xFF : 0x20;
      bytes[2 * c] = bytes[2 * c + 1] = fill;
    }
  }
};
constexpr DefaultDbcsTable kDefaultDbcsTable;

// The record's table pointer is read by generated code on other threads of the program while a
// reset here replaces it; a whole-word atomic access keeps either value intact.
const unsigned char* record_table(const ProgramRecord* record) {
  const void* table = record ? __atomic_load_n(&record->dbcs_table, __ATOMIC_ACQUIRE) : nullptr;
  return table ? static_cast<const unsigned char*>(table) : kDefaultDbcsTable.bytes;
}

// ---- Bit fields of x"F6" ------------------------------------------------------------------------

// Function 0: the low w(i) bits of each of operand 2's first n bytes, concatenated with the first
// most significant, right-aligned in operand 1's first length bytes (the bits above them zero;
// bits that do not fit are lost).
void pack_fields(uint8_t* target, const uint8_t* source, const uint8_t* control) {
  const unsigned length = control[0];
  const unsigned n = control[1];
  const uint8_t* widths = control + 2;
  uint8_t packed[256] = {};
  unsigned bit = 0;  // from the low bit of the last byte upwards
  for (unsigned i = n; i-- > 0;) {
    for (unsigned k = 0; k < widths[i]; ++k, ++bit) {
      if (bit >= 8 * length) break;
      if (k < 8 && (source[i] >> k & 1)) {
        packed[length - 1 - bit / 8] |= static_cast<uint8_t>(1u << bit % 8);
      }
    }
  }
  std::memcpy(target, packed, length);
}

// Function 1: operand 1 read as a bit string from its first byte, most significant bit first;
// operand 2's byte i receives the next w(i) bits, right-aligned (the low 8 of a wider field).
void unpack_fields(const uint8_t* source, uint8_t* target, const uint8_t* control) {
  const unsigned n = control[1];
  const uint8_t* widths = control + 2;
  size_t bit = 0;
  for (unsigned i = 0; i < n; ++i) {
    unsigned value = 0;
    for (unsigned k = 0; k < widths[i]; ++k, ++bit) {
      value = value << 1 | (source[bit / 8] >> (7 - bit % 8) & 1);
    }
    target[i] = static_cast<uint8_t>(value);
  }
}

// Function 2: count hexadecimal digits of operand 1's first length bytes into operand 2, the last
// digit the low nibble of the last byte; digits left of the bytes are "0".
void hex_digits(const uint8_t* source, uint8_t* target, const uint8_t* control) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const unsigned length = control[0];
  const unsigned count = control[1];
  for (unsigned d = 0; d < count; ++d) {  // d: digits from the right
    const unsigned byte = d / 2;
    const unsigned shift = d % 2 ? 4 : 0;
    const unsigned nibble = byte < length ? (source[length - 1 - byte] >> shift) & 0xF : 0;
    target[count - 1 - d] = static_cast<uint8_t>(kHex[nibble]);
  }
}

// ---- Characters ---------------------------------------------------------------------------------

// x"C7"'s class of one byte: 3 digit, 2 letter, 1 other printable, 0 control or unprintable. On a
// double-byte code page a lead byte begins a printable character.
int byte_class(uint8_t c) {
  if (is_digit(c)) return 3;
  if (is_upper(c) || is_lower(c)) return 2;
  int width = 0;
  rt_mbcs_char_len(&c, 1, &width);
  if (width == 1) return 1;
  return rt_mbcs_double_byte() && rt_mbcs_is_lead_byte(c) ? 1 : 0;
}

enum : unsigned {
  kMaskAscii = 1,
  kMaskSingleByte = 2,  // printable, not ASCII
  kMaskDoubleByte = 4,
  kMaskHalfWidth = 8,
};
constexpr unsigned kNoClass = 0x100;

// The x"C7" mask bit of the character at text (length bytes left); *step its byte count. A
// single-byte or UTF-8 code page reads single bytes only.
unsigned char_mask(const uint8_t* text, size_t length, int* step) {
  *step = 1;
  if (text[0] < 0x80) return kMaskAscii;
  int width = 0;
  if (!rt_mbcs_double_byte()) {
    return rt_mbcs_char_len(text, 1, &width) == 1 && width == 1 ? kMaskSingleByte : kNoClass;
  }
  const int n = rt_mbcs_char_len(text, length, &width);
  if (n == 1) return width == 1 ? kMaskSingleByte : kNoClass;
  if (n > 1) {
    *step = n;
    return width == 2 ? kMaskDoubleByte : width == 1 ? kMaskHalfWidth : kNoClass;
  }
  // A lead byte cut off by the end of the bytes counts as a double-byte character.
  return length == 1 && rt_mbcs_is_lead_byte(text[0]) ? kMaskDoubleByte : kNoClass;
}

}  // namespace

// ---- No-ops and the wait ------------------------------------------------------------------------

int32_t _zKiD789(void) { return 0; }

void _zKiD78B(void) { rt_error_in_routine(kErrBadFunction, kRoutine8B); }

int32_t _zKiD7AD(const uint8_t* function, const uint8_t* value) {
  switch (*function) {
    case 1: {
      // Holding the lock record keeps every thread that shares it off the screen meanwhile. The
      // wait is the thread routines' sleep, so that a kill wakes the thread and ends it there
      // (the unwind gives the hold back); at most 65535 steps, well inside its range.
      ShConsoleHold hold(xe_caller_context().ctx);
      CBL_THREAD_SLEEP(static_cast<uint32_t>(kWaitStepMs) * rt_get_be16(value));
      return 0;
    }
    case 2:
    case 3:
      return 0;
    default:
      rt_error_in_routine(kErrBadFunction, kRoutineAD);
  }
}

// ---- Bits and bytes -----------------------------------------------------------------------------

int32_t _zKiD7C1(uint8_t* byte, const uint8_t* count) {
  *byte = static_cast<uint8_t>(uint32_t{*byte} << (*count & 31));
  return 0;
}

int32_t _zKiD7C2(uint8_t* byte, const uint8_t* count) {
  *byte = static_cast<uint8_t>(uint32_t{*byte} >> (*count & 31));
  return 0;
}

int32_t _zKiD7C4(uint8_t* byte, const uint8_t* count) {
  *byte = static_cast<uint8_t>((uint32_t{*byte} * 257) >> (*count & 31));
  return 0;
}

int32_t _zKiD7F4(uint8_t* byte, const uint8_t* bits) {
  unsigned packed = 0;
  for (int i = 0; i < 8; ++i) packed = packed << 1 | (bits[i] & 1);
  *byte = static_cast<uint8_t>(packed);
  return 0;
}

int32_t _zKiD7F5(const uint8_t* byte, uint8_t* bits) {
  const uint8_t value = *byte;  // read once: the byte may lie inside the eight
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<uint8_t>(value >> (7 - i) & 1);
  return 0;
}

int32_t _zKiD7F6(const uint8_t* function, uint8_t* operand1, uint8_t* operand2,
                 const uint8_t* control) {
  switch (*function) {
    case 0: pack_fields(operand1, operand2, control); break;
    case 1: unpack_fields(operand1, operand2, control); break;
    case 2: hex_digits(operand1, operand2, control); break;
    case 3:
      for (unsigned i = 0; i < control[0]; ++i) operand2[i] ^= operand1[i];
      break;
    case 4:
      for (unsigned i = 0; i < control[0]; ++i) operand2[i] &= operand1[i];
      break;
    case 5:
      for (unsigned i = 0; i < control[0]; ++i) operand2[i] |= operand1[i];
      break;
    case 6:
      if (operand2[0] == '-') operand1[0] |= 0x40;
      if (control[0] == 1) operand1[0] = crtn_zone_to_sign_letter(operand1[0]);
      break;
    default:
      rt_error_in_routine(kErrBadFunction, kRoutineF6);
  }
  return 0;
}

// ---- Searches and moves -------------------------------------------------------------------------

int32_t _zKiD7BC(const uint8_t* length, const uint8_t* text, const uint8_t* field,
                 uint8_t* position, const uint8_t* limit, const uint8_t* direction) {
  const uint32_t n = rt_get_be16(length);
  const uint32_t end = rt_get_be16(limit);
  uint32_t at = rt_get_be16(position);
  const bool forward = *direction == 0;
  while (forward ? at < end : at > end) {
    if (std::memcmp(field + at - 1, text, n) == 0) break;
    at = forward ? at + 1 : at - 1;
  }
  rt_put_be16(position, at);
  return 0;
}

int32_t _zKiD7BD(uint8_t* character, const uint8_t* field, uint8_t* position, const uint8_t* limit,
                 const uint8_t* direction) {
  const uint32_t end = rt_get_be16(limit);
  uint32_t at = rt_get_be16(position);
  const bool forward = *direction == 0;
  while ((forward ? at < end : at > end) && field[at - 1] == *character) {
    at = forward ? at + 1 : at - 1;
  }
  rt_put_be16(position, at);
  *character = field[at - 1];
  return 0;
}

int32_t _zKiD7C0(const uint8_t* source, const uint8_t* source_position,
                 const uint8_t* source_length, uint8_t* target, const uint8_t* target_position,
                 const uint8_t* target_length) {
  const uint8_t* from = source + rt_get_be16(source_position) - 1;
  uint8_t* to = target + rt_get_be16(target_position) - 1;
  const unsigned size = *target_length;
  const unsigned moved = *source_length < size ? *source_length : size;
  std::memmove(to, from, moved);
  std::memset(to + moved, ' ', size - moved);
  return 0;
}

int32_t _zKiD7C5(uint8_t* character, const uint8_t* field, uint8_t* position) {
  size_t at = *position;
  while (field[at - 1] == ' ') ++at;
  *character = field[at - 1];
  *position = static_cast<uint8_t>(at);
  return 0;
}

int32_t _zKiD7FB(uint8_t* count, const uint8_t* field) {
  unsigned n = 0;
  while (n < *count && is_digit(field[n])) ++n;
  *count = static_cast<uint8_t>(n);
  return 0;
}

int32_t _zKiD7F1(uint8_t* flag, uint8_t* terminator, uint8_t* count, uint8_t* position,
                 const uint8_t* field, uint8_t* buffer) {
  const uint8_t* name = field + *position - 1;
  size_t n = 0;
  for (;; ++n) {
    uint8_t c = name[n];
    if (is_lower(c)) {
      c = to_upper(c);
      *flag = 1;
    } else if (!is_upper(c) && !is_digit(c) && c != '-') {
      break;
    }
    buffer[n] = c;
  }
  *terminator = name[n];
  *count = static_cast<uint8_t>(n);
  *position = static_cast<uint8_t>(*position + n);
  return 0;
}

// ---- Characters ---------------------------------------------------------------------------------

int32_t _zKiD7A1(const uint8_t* function, uint8_t* value) {
  switch (*function) {
    case 1:
      if (!rt_mbcs_double_byte() || !rt_mbcs_is_lead_byte(value[0])) value[0] = 0;
      return 0;
    case 2:
    case 3: {
      ProgramRecord* record = xe_caller_context().record();
      if (*function == 3 && record) {
        __atomic_store_n(&record->dbcs_table, static_cast<const void*>(kDefaultDbcsTable.bytes),
                         __ATOMIC_RELEASE);
      }
      const unsigned char* entry = record_table(record) + 2 * value[0];
      value[0] = entry[0];
      value[1] = entry[1];
      return 0;
    }
    default:
      rt_error_in_routine(kErrBadFunction, kRoutineA1);
  }
}

int32_t _zKiD7C7(uint8_t* flag, uint8_t* count, uint8_t* field) {
  if (*count == 0) {
    const int cls = byte_class(field[0]);
    if (is_lower(field[0])) {
      field[0] = to_upper(field[0]);
      *flag = 1;
    }
    *count = static_cast<uint8_t>(cls);
    return 0;
  }
  const size_t n = *count;
  unsigned mask = 0;
  for (size_t i = 0; i < n;) {
    int step = 1;
    const unsigned bit = char_mask(field + i, n - i, &step);
    if (bit == kNoClass) {
      *count = 9;
      return 0;
    }
    mask |= bit;
    i += static_cast<size_t>(step);
  }
  *count = static_cast<uint8_t>(9 + mask);
  return 0;
}

int32_t _zKiD7DE(uint8_t* field, const uint8_t* length) {
  const size_t n = rt_get_be16(length);
  for (size_t i = 0; i < n;) {
    int width = 0;
    const int bytes = rt_mbcs_char_len(field + i, n - i, &width);
    if (bytes <= 1) {
      // An invalid byte, a NUL or an unprintable single byte.
      if (bytes < 1 || width < 1) field[i] = '^';
      ++i;
      continue;
    }
    if (width < 1) std::memset(field + i, '^', static_cast<size_t>(bytes));
    i += static_cast<size_t>(bytes);
  }
  return 0;
}
