// The shared ground of the 32-bit integer conversions (families 51 to 54 and 69): display digits
// read into a 32-bit value, a 32-bit value written as display digits under a sign mark of any of
// the five positions, and packed bytes read and written, each item addressed by its end.
//
// Values are accumulated and taken apart in uint32_t: an item of more than 9 digits converts
// modulo 2^32, and the magnitude of -2^31 is 2^31. Items are trusted as generated code passes
// them (digit counts and byte counts of at least 1, wholly inside the program's data); nothing
// is read or written outside the item. No state, no locks, no allocation.
#pragma once

#include <cstdint>
#include <cstring>

#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtndecimal.h"
#include "rts/gencode/crtnstore.h"

// --- Display digits to a value -------------------------------------------------------------------

// Eight display bytes (first digit lowest in memory) as their value: the low nibbles paired, then
// the pairs and the quads, each step a multiply-add over every lane at once. A nibble above 9
// counts with its own value, as the digit-by-digit reckoning counts it.
inline uint32_t crtn_display8(const unsigned char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  x &= 0x0F0F0F0F0F0F0F0Full;
  x = (x & 0x00FF00FF00FF00FFull) * 10 + ((x >> 8) & 0x00FF00FF00FF00FFull);
  x = (x & 0x0000FFFF0000FFFFull) * 100 + ((x >> 16) & 0x0000FFFF0000FFFFull);
  return static_cast<uint32_t>((x & 0xFFFFFFFFull) * 10000 + (x >> 32));
}
inline uint32_t crtn_display4(const unsigned char* p) {
  uint32_t x;
  std::memcpy(&x, p, sizeof x);
  x &= 0x0F0F0F0Fu;
  x = (x & 0x00FF00FFu) * 10 + ((x >> 8) & 0x00FF00FFu);
  return (x & 0xFFFFu) * 100 + (x >> 16);
}

// The value of count display digits (low nibbles) starting at first, modulo 2^32: the odd head
// digit by digit, then a group of four, then groups of eight. Leading zeros add nothing, so they
// need no skipping.
inline uint32_t crtn_display_value(const unsigned char* first, int32_t count) {
  uint32_t value = 0;
  int32_t i = 0;
  for (const int32_t head = count & 3; i < head; ++i) value = value * 10 + (first[i] & 0x0Fu);
  if ((count - i) & 4) {
    value = value * 10000 + crtn_display4(first + i);
    i += 4;
  }
  for (; i < count; i += 8) value = value * 100000000u + crtn_display8(first + i);
  return value;
}

// magnitude with the sign applied, modulo 2^32.
inline int32_t crtn_signed_int32(uint32_t magnitude, bool negative) {
  return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

// --- Display items to a value, by sign position --------------------------------------------------

// The item of digits digits whose end is end (for the trailing separate sign, the byte after the
// sign byte).
enum class DisplaySign { kNone, kTrailing, kTrailingSeparate, kLeading, kLeadingSeparate };

template <DisplaySign kAt>
inline int32_t crtn_display_to_int32(const unsigned char* end, int32_t digits) {
  const unsigned char* last = kAt == DisplaySign::kTrailingSeparate ? end - 1 : end;
  const uint32_t magnitude = crtn_display_value(last - digits, digits);
  bool negative = false;
  switch (kAt) {
    case DisplaySign::kNone: break;
    case DisplaySign::kTrailing: negative = crtn_zone_negative(end[-1]); break;
    case DisplaySign::kTrailingSeparate: negative = crtn_separate_negative(end[-1]); break;
    case DisplaySign::kLeading: negative = crtn_zone_negative(end[-digits]); break;
    case DisplaySign::kLeadingSeparate:
      negative = crtn_separate_negative(end[-digits - 1]);
      break;
  }
  return crtn_signed_int32(magnitude, negative);
}

// --- A value to a display item, by sign position -------------------------------------------------

// value as the display item of digits digits ending at end (for the trailing separate sign, the
// end of the sign byte), zone kZoneAscii or kZoneEbcdic, with the sign mark of kAt: ASCII embedded
// signs add 0x40 to the sign digit of a negative value; EBCDIC embedded signs set its zone to D
// (negative) or C; separate signs write "-" or "+" (EBCDIC 0x60 or 0x4E). kNone takes the value as
// unsigned. Answers the store result code of crtn_int_to_display, its low byte replaced by the
// sign byte written for a separate sign and for an EBCDIC embedded sign. A value whose stored
// digits are all zero is positive.
template <DisplaySign kAt>
inline int32_t crtn_int32_to_display(unsigned char* end, int32_t digits, uint32_t value,
                                     uint8_t zone) {
  if (kAt == DisplaySign::kNone) return crtn_int_to_display(value, end, digits, zone, false);
  unsigned char* digits_end = kAt == DisplaySign::kTrailingSeparate ? end - 1 : end;
  const int32_t result = crtn_int_to_display(value, digits_end, digits, zone, true);
  const bool minus = result & kStoreNegativeBit;
  const bool ascii = zone == kZoneAscii;
  constexpr bool kTrailingSign =
      kAt == DisplaySign::kTrailing || kAt == DisplaySign::kTrailingSeparate;
  constexpr bool kSeparate =
      kAt == DisplaySign::kTrailingSeparate || kAt == DisplaySign::kLeadingSeparate;
  unsigned char* sign = kTrailingSign ? end - 1
                        : kSeparate   ? end - digits - 1
                                      : end - digits;
  if (kSeparate) {
    *sign = ascii ? (minus ? 0x2D : 0x2B) : (minus ? 0x60 : 0x4E);
  } else if (ascii) {
    if (minus) *sign += 0x40;
    return result;
  } else {
    *sign = static_cast<unsigned char>((*sign & 0x0F) | (minus ? 0xD0 : 0xC0));
  }
  return (result & ~0xFF) | *sign;
}

// --- Packed items --------------------------------------------------------------------------------

// The packed item of bytes bytes ending at end, the last byte's low nibble its sign (B and D
// negative), modulo 2^32. Leading zero bytes add nothing, so they need no skipping.
inline int32_t crtn_packed_to_int32(const unsigned char* end, int32_t bytes) {
  const unsigned char* p = end - bytes;
  uint32_t value = 0;
  for (int32_t i = 0; i < bytes - 1; ++i) value = value * 100 + BcdByteTable[p[i]];
  value = value * 10 + (end[-1] >> 4);
  return crtn_signed_int32(value, crtn_nibble_negative(end[-1]));
}
// The same without a sign nibble: every byte two digits.
inline int32_t crtn_packed_digits_to_int32(const unsigned char* end, int32_t bytes) {
  const unsigned char* p = end - bytes;
  uint32_t value = 0;
  for (int32_t i = 0; i < bytes; ++i) value = value * 100 + BcdByteTable[p[i]];
  return static_cast<int32_t>(value);
}

// The low positions digits of magnitude as packed digit pairs in the bytes that end at end,
// working backwards from the byte before end: two digits a byte, only the low one when one
// position remains; the bytes the positions leave are set to 0x00. Answers the OR of the bytes
// written.
inline uint8_t crtn_pack_pairs(unsigned char* end, int32_t positions, uint32_t magnitude) {
  uint8_t any = 0;
  for (; positions > 0 && magnitude != 0; positions -= 2) {
    uint32_t pair = magnitude % 100;
    magnitude /= 100;
    if (positions == 1) pair %= 10;
    const uint8_t byte = BcdByteTable[kBcdFromValue + pair];
    *--end = byte;
    any |= byte;
  }
  for (int32_t zeros = (positions + 1) / 2; zeros > 0; --zeros) *--end = 0x00;
  return any;
}

// value into the packed item of digits digits ending at end (digits / 2 + 1 bytes): the units
// digit in the last byte's high nibble, the rest two a byte before it, high-order digits beyond
// digits dropped. Sign nibble F (taken as unsigned), or with is_signed the magnitude under C, or D
// when the value is negative and a stored digit is not zero. Answers the OR of the stored bytes
// before the sign nibble was set: non-zero when a stored digit is.
inline int32_t crtn_int32_to_packed(unsigned char* end, int32_t digits, uint32_t value,
                                    bool is_signed) {
  const bool negative = is_signed && (value >> 31);
  uint32_t magnitude = negative ? 0u - value : value;
  const uint8_t units = static_cast<uint8_t>((magnitude % 10) << 4);
  const uint8_t any = units | crtn_pack_pairs(end - 1, digits - 1, magnitude / 10);
  const uint8_t sign = !is_signed ? 0x0F : negative && any != 0 ? 0x0D : 0x0C;
  end[-1] = units | sign;
  return any;
}
