// The conversion routines x"CC", x"CB" and x"CD". See cbconv.h.
//
// Numbers are carried in 128 bits, enough for the 16 bytes and 39 digits of the widest binary
// field; a longer display number wraps modulo 2^128, and only the field's own bytes are kept.
#include "rts/core/cbconv.h"

#include <cstring>

#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("cbconv");

namespace {

using Wide = unsigned __int128;

constexpr int kMaxDigits = 39;
constexpr int kMaxBytes = 16;
// Compile flags of the calling program that make x"CB" read a trailing sign letter; x"CD" reads
// one only with the first of them.
constexpr uint16_t kFlagsSignLetterCB = 0x83;
constexpr uint16_t kFlagsSignLetterCD = 0x01;
constexpr uint8_t kNegativeZone = 0x40;

void wide_to_digits(Wide value, char* field, int length) {
  for (int i = length - 1; i >= 0; --i) {
    field[i] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
}

uint16_t caller_compile_flags() {
  const ProgramHeader* header = xe_caller_context().header();
  return header ? header->compile_flags : 0;
}

// The display number's last character, read through its sign letter when flags ask for it.
uint8_t last_character(const char* display, int digits, uint16_t flags) {
  uint8_t c = static_cast<uint8_t>(display[digits - 1]);
  return flags ? crtn_sign_letter_to_zone(c) : c;
}

}  // namespace

void gp_uint_to_digits(uint64_t value, char* field, int length) {
  wide_to_digits(value, field, length);
}

int32_t _zKiD7CC(char* display, const uint8_t* binary, const uint8_t* digits,
                 const uint8_t* bytes) {
  if (*digits > kMaxDigits || *bytes > kMaxBytes) {
    rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  }
  Wide value = 0;
  for (int i = 0; i < *bytes; ++i) value = value << 8 | binary[i];
  wide_to_digits(value, display, *digits);
  return 0;
}

// Leading characters whose low four bits are 0 add nothing to the value, so every character is
// taken alike; only the last one's zone carries the sign.
int32_t _zKiD7CB(const char* display, uint8_t* binary, const uint8_t* digits,
                 const uint8_t* bytes) {
  const int n = *digits;
  Wide value = 0;
  bool negative = false;
  if (n > 0) {
    for (int i = 0; i < n - 1; ++i) value = value * 10 + (static_cast<uint8_t>(display[i]) & 0x0F);
    uint8_t last = last_character(display, n, caller_compile_flags() & kFlagsSignLetterCB);
    value = value * 10 + (last & 0x0F);
    negative = last & kNegativeZone;
  }
  if (negative) value = ~value + 1;
  // A field wider than the 128 bits carries the sign in its extra leading bytes.
  for (int i = *bytes - 1, shift = 0; i >= 0; --i, shift += 8) {
    binary[i] = shift < 128 ? static_cast<uint8_t>(value >> shift) : (negative ? 0xFF : 0x00);
  }
  return 0;
}

int32_t _zKiD7CD(const uint8_t* sign_flag, const char* display, uint8_t* packed,
                 const uint8_t* digits, const uint8_t* bytes) {
  const int n = *digits;
  const int size = *bytes;
  if (size == 0) return 0;
  std::memset(packed, 0, size);
  uint8_t sign = 0x0F;
  uint8_t last = n > 0 ? static_cast<uint8_t>(display[n - 1]) : '0';
  if (*sign_flag) {
    if (n > 0) last = last_character(display, n, caller_compile_flags() & kFlagsSignLetterCD);
    sign = (last & kNegativeZone) ? 0x0D : 0x0C;
  }
  // Nibble 2 * size - 1 holds the sign; the digits fill the nibbles before it from the right.
  auto put = [&](int nibble, uint8_t v) {
    uint8_t& byte = packed[nibble / 2];
    byte = static_cast<uint8_t>((nibble % 2) ? (byte & 0xF0) | v : (byte & 0x0F) | v << 4);
  };
  put(2 * size - 1, sign);
  for (int d = n - 1, nibble = 2 * size - 2; d >= 0 && nibble >= 0; --d, --nibble) {
    uint8_t c = d == n - 1 ? last : static_cast<uint8_t>(display[d]);
    put(nibble, c & 0x0F);
  }
  return 0;
}
