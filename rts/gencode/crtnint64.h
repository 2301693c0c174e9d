// The shared ground of the 64-bit integer conversions (families 56 to 58, tables in crtn56.h):
// the display workers (crtn56.cpp), the packed workers (crtn58.cpp) and the entry shapes the
// three families share, each entry moving a value between an item and a 64-bit work register of
// the caller's work area (crtn60.h).
//
// Values are reckoned in uint64_t, modulo 2^64: an item of more than 19 digits wraps before its
// sign is applied; the magnitude of -2^63 is 2^63. Items are trusted as generated code passes them
// (counts of at least 1, wholly inside the program's data); nothing is read or written outside
// the item and the register the entry names. No state, no locks, no allocation.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/gencode/crtn60.h"
#include "rts/gencode/crtnint32.h"

// --- Display workers (crtn56.cpp) ----------------------------------------------------------------

// value * 10^count plus the count display digits starting at first (each its low nibble, a nibble
// above 9 counting with its own value), modulo 2^64.
uint64_t crtn_display_digits64(uint64_t value, const unsigned char* first, int32_t count);

// magnitude negated (two's complement) when negative.
inline uint64_t crtn_signed_int64(uint64_t magnitude, bool negative) {
  return negative ? 0 - magnitude : magnitude;
}

// The digits display digits starting at first as a 64-bit value, modulo 2^64, then negated when
// sign_code says negative. sign_code: 0 unsigned; the sign byte itself for an embedded sign
// (negative zones 7, B and D); the sign byte shifted left by two for a separate sign ("-" and
// EBCDIC 0x60 negative).
uint64_t crtn_display_to_int64(const unsigned char* first, int32_t digits, uint32_t sign_code);

// value as digits display digits ending at end (zone + digit, right to left; high-order digits
// beyond digits dropped; the positions left get the zone byte, digit 0); with signed_flag a
// negative value is written as its magnitude (that of -2^63 is 2^63), else value is taken as
// unsigned. Answers 0 when every digit written is zero, else kStoreNonzero, plus kStoreNegative
// when value's sign bit is set. Writes no sign.
int32_t crtn_int64_to_display(uint64_t value, unsigned char* end, int32_t digits, uint8_t zone,
                              bool signed_flag);

// value as the display item of digits digits ending at end (for the trailing separate sign, the
// end of its sign byte), zone kZoneAscii or kZoneEbcdic, with the sign of position kAt: ASCII
// embedded signs add 0x40 to the sign digit of a negative value; EBCDIC embedded signs make its
// zone D (negative) or C; separate signs are "-" or "+" (EBCDIC 0x60 or 0x4E). kNone takes the
// value as unsigned. A value whose written digits are all zero is written as positive. Answers the
// status word of crtn_int64_to_display, its low byte the sign byte for the separate signs.
template <DisplaySign kAt>
inline int32_t crtn_int64_to_display_at(uint64_t value, unsigned char* end, int32_t digits,
                                        uint8_t zone) {
  if (kAt == DisplaySign::kNone) return crtn_int64_to_display(value, end, digits, zone, false);
  constexpr bool kSeparate =
      kAt == DisplaySign::kTrailingSeparate || kAt == DisplaySign::kLeadingSeparate;
  unsigned char* digits_end = kAt == DisplaySign::kTrailingSeparate ? end - 1 : end;
  const int32_t status = crtn_int64_to_display(value, digits_end, digits, zone, true);
  // The sign follows the digits written: a negative value cut to zeros is written as zero.
  const bool minus = status & kStoreNegativeBit;
  const bool ascii = zone == kZoneAscii;
  unsigned char* sign = kAt == DisplaySign::kTrailing || kAt == DisplaySign::kTrailingSeparate
                            ? end - 1
                        : kSeparate ? end - digits - 1
                                    : end - digits;
  if (kSeparate) {
    *sign = ascii ? (minus ? 0x2D : 0x2B) : (minus ? 0x60 : 0x4E);
    return (status & ~0xFF) | *sign;
  }
  if (ascii) {
    if (minus) *sign += 0x40;
  } else {
    *sign = static_cast<unsigned char>((*sign & 0x0F) | (minus ? 0xD0 : 0xC0));
  }
  return status;
}

// --- Packed workers (crtn58.cpp) -----------------------------------------------------------------

// The packed item of bytes bytes ending at end, modulo 2^64. With no_sign false the last byte's
// low nibble is the sign (B and D negative, applied last) and its high nibble the units digit;
// with no_sign every nibble is a digit. A nibble above 9 counts with its own value.
uint64_t crtn_packed_to_int64(const unsigned char* end, int32_t bytes, bool no_sign);

// value into the packed item of digits digits ending at end, by mode: kPackedSignF, digits / 2 + 1
// bytes under sign nibble F, value taken as unsigned; kPackedSigned, the same bytes holding the
// magnitude under C, or D when value is negative and a written digit is not zero; kPackedNoSign,
// (digits + 1) / 2 bytes of the magnitude, every nibble a digit. Digits right to left from the
// last byte's high nibble (its low nibble with kPackedNoSign); high-order digits beyond digits
// dropped; the nibbles left are zero.
void crtn_int64_to_packed(uint64_t value, unsigned char* end, int32_t digits, uint32_t mode);

// --- Entry shapes of the three families ----------------------------------------------------------

// Each family's module defines, for every row n, a worker w##n: for the reading shapes
// w##n(end, digits) answering the uint64_t value, for the writing shapes w##n(end, digits, value)
// answering what the entry answers (the status word, the sign letter, or nothing).
// CRTN64_ENTRY(n, shape, ...) then makes the entry of the row around it.
#define CRTN64_ENTRY_READ_R1(n)                                                                  \
  extern "C" ZK_API void _zK##n(const unsigned char* end, int32_t digits, ProgramFrame* frame) { \
    crtn_reg_set(frame, kWorkR1, w##n(end, digits));                                             \
  }
#define CRTN64_ENTRY_READ_R2(n)                                                                  \
  extern "C" ZK_API int64_t _zK##n(const unsigned char* end, int32_t digits,                     \
                                   ProgramFrame* frame) {                                        \
    const uint64_t value = w##n(end, digits);                                                    \
    crtn_reg_set(frame, kWorkR2, value);                                                         \
    return static_cast<int64_t>(value);                                                          \
  }
#define CRTN64_ENTRY_WRITE_PAIR(n)                                                               \
  extern "C" ZK_API auto _zK##n(unsigned char* end, int32_t digits, int32_t low, int32_t high,   \
                                ProgramFrame* frame)                                             \
      ->decltype(w##n(end, digits, uint64_t{})) {                                                \
    const uint64_t value = crtn_pair(low, high);                                                 \
    crtn_reg_set(frame, kWorkR2, value);                                                         \
    return w##n(end, digits, value);                                                             \
  }
#define CRTN64_ENTRY_WRITE_R3(n)                                                                 \
  extern "C" ZK_API auto _zK##n(unsigned char* end, int32_t digits, ProgramFrame* frame)         \
      ->decltype(w##n(end, digits, uint64_t{})) {                                                \
    return w##n(end, digits, crtn_reg(frame, kWorkR3));                                          \
  }
#define CRTN64_ENTRY(n, shape, ...) CRTN64_ENTRY_##shape(n)
#define CRTN64_NONE(...)

// The workers themselves: a module defines CRTN64_READ_WORKER(n, ...) and
// CRTN64_WRITE_WORKER(n, ...) for the arguments of its rows, then expands its table with
// CRTN64_WORKER, which picks one by the row's shape.
#define CRTN64_WORKER_READ_R1(n, ...) CRTN64_READ_WORKER(n, __VA_ARGS__)
#define CRTN64_WORKER_READ_R2(n, ...) CRTN64_READ_WORKER(n, __VA_ARGS__)
#define CRTN64_WORKER_WRITE_PAIR(n, ...) CRTN64_WRITE_WORKER(n, __VA_ARGS__)
#define CRTN64_WORKER_WRITE_R3(n, ...) CRTN64_WRITE_WORKER(n, __VA_ARGS__)
#define CRTN64_WORKER(n, shape, ...) CRTN64_WORKER_##shape(n, __VA_ARGS__)
