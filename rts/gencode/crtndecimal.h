// The shared ground of the direct display and packed operations (families 22 to 32): signs of
// zones, separate sign bytes and packed sign nibbles; word-wide scans of display and packed
// digits; and decimal arithmetic on up to seven packed bytes (14 digits) at a time in a 64-bit
// word, exact for digits 0-9.
//
// Display items carry one digit a byte in the low nibble under a zone (0x30 ASCII, 0xF0 EBCDIC);
// packed items two digits a byte, the last byte's low nibble the sign. Items are trusted as
// generated code passes them (lengths of at least 1, digits 0-9). Owns no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rts/gencode/crtnbytes.h"

// --- Signs ---------------------------------------------------------------------------------------

// The negative zones 7, B and D and the negative separate codes 7, 11, 13 and 24 ((b >> 2) modulo
// 32: "-" 0x2D and EBCDIC 0x60) are bits of one constant, less 6: a code is negative when the
// constant shifted down by it has bit 6 set (no shift reaches 32).
inline constexpr uint32_t kNegativeCodes = 0x400A2000u;
inline bool crtn_code_negative(unsigned code) { return (kNegativeCodes >> (code & 31)) & 0x40; }
// An embedded sign: the zone of a digit byte.
inline bool crtn_zone_negative(uint8_t byte) { return crtn_code_negative(byte >> 4); }
// A separate sign byte.
inline bool crtn_separate_negative(uint8_t byte) { return crtn_code_negative(byte >> 2); }
// A packed sign nibble: B and D are negative.
inline bool crtn_nibble_negative(uint8_t byte) { return (0x2800u >> (byte & 0x0F)) & 1; }

// --- Scans ---------------------------------------------------------------------------------------

// True when every digit (low nibble) of n display bytes is 0.
inline bool crtn_display_zero(const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    if (x & 0x0F0F0F0F0F0F0F0Full) return false;
  }
  for (; i < n; ++i) {
    if (p[i] & 0x0F) return false;
  }
  return true;
}

// True when every digit of a packed item of n bytes is 0 (the sign nibble aside).
inline bool crtn_packed_zero(const unsigned char* p, size_t n) {
  return crtn_span_of(p, n - 1, 0) == n - 1 && (p[n - 1] & 0xF0) == 0;
}

// --- Compares ------------------------------------------------------------------------------------

// The item at first (n1 bytes) and at second (n2 bytes) up to their last `tail` bytes: the longer
// one's extra leading bytes against zone, then the common bytes, as whole bytes. The difference
// of the first bytes that differ (second side minus first), 0 when none does.
// Zone is 0x00 for packed items.
inline int32_t crtn_compare_heads(const unsigned char* first, const unsigned char* second,
                                  size_t n1, size_t n2, size_t tail, unsigned char zone) {
  if (n1 > n2) {
    const size_t extra = n1 - n2, at = crtn_span_of(first, extra, zone);
    if (at < extra) return zone - first[at];
    first += extra;
  } else if (n2 > n1) {
    const size_t extra = n2 - n1, at = crtn_span_of(second, extra, zone);
    if (at < extra) return second[at] - zone;
    second += extra;
  }
  const size_t common = (n1 < n2 ? n1 : n2) - tail;
  const size_t at = crtn_mismatch(first, second, common);
  return at < common ? second[at] - first[at] : 0;
}

// -1, 0 or +1 as the signed item at second (n2 bytes) stands to the one at first (n1 bytes), the
// sign read from each last byte by kNegative: differing signs decide unless both items are zero
// (kZero); equal signs compare the magnitudes, the heads as whole bytes (crtn_compare_heads), then
// the last bytes' digits (the nibble at kDigitShift), reversed for two negative items. Display
// items take their zone, packed items 0x00.
template <bool (*kNegative)(uint8_t), bool (*kZero)(const unsigned char*, size_t),
          unsigned kDigitShift>
inline int32_t crtn_compare_signed(const unsigned char* first, const unsigned char* second,
                                   size_t n1, size_t n2, unsigned char zone) {
  const bool negative1 = kNegative(first[n1 - 1]);
  if (negative1 != kNegative(second[n2 - 1])) {
    if (kZero(first, n1) && kZero(second, n2)) return 0;
    return negative1 ? 1 : -1;
  }
  int32_t c = crtn_compare_heads(first, second, n1, n2, 1, zone);
  if (c == 0) c = (second[n2 - 1] >> kDigitShift & 0x0F) - (first[n1 - 1] >> kDigitShift & 0x0F);
  if (negative1) c = -c;
  return (c > 0) - (c < 0);
}

// --- Packed arithmetic, seven bytes at a time ----------------------------------------------------

// The largest piece of packed bytes one word holds with room for the carry out of its top digit.
inline constexpr int kBcdPiece = 7;

// The n bytes (1-7) that end at end as a number, the byte before end lowest. room is how many
// bytes of the item end at end: with eight or more, a piece is read as one word.
inline uint64_t crtn_bcd_load(const unsigned char* end, int n, int32_t room) {
  if (n == kBcdPiece && room > kBcdPiece) {
    uint64_t x;
    std::memcpy(&x, end - 8, 8);
    return __builtin_bswap64(x) & 0x00FFFFFFFFFFFFFFull;
  }
  uint64_t v = 0;
  for (int i = n; i > 0; --i) v = v << 8 | end[-i];
  return v;
}

// Stores the low n bytes of v so that they end at end; with room for a word, as one word that
// keeps the byte before the piece.
inline void crtn_bcd_store(unsigned char* end, int n, uint64_t v, int32_t room) {
  if (n == kBcdPiece && room > kBcdPiece) {
    uint64_t x;
    std::memcpy(&x, end - 8, 8);
    x = (x & 0xFF) | __builtin_bswap64(v);
    std::memcpy(end - 8, &x, 8);
    return;
  }
  for (int i = 1; i <= n; ++i, v >>= 8) end[-i] = static_cast<uint8_t>(v);
}

// The digits 9 in each nibble of n bytes.
inline uint64_t crtn_bcd_nines(int n) { return 0x9999999999999999ull >> (64 - 8 * n); }

// a + b + carry as decimal numbers of 2n digits (n bytes, 1-7): the digits of the sum, and in
// carry the carry out of the top digit. Every nibble gets 6 added so that a decimal carry is a
// binary one; the nibbles that did not carry take the 6 back.
inline uint64_t crtn_bcd_add(uint64_t a, uint64_t b, int n, unsigned& carry) {
  const uint64_t t1 = a + 0x0066666666666666ull;
  const uint64_t t2 = t1 + b + carry;
  const uint64_t carries = t2 ^ t1 ^ b;  // bit 4i: a carry into nibble i
  const unsigned top = 8 * static_cast<unsigned>(n);
  const uint64_t no_carry = ~carries & 0x0111111111111110ull & ((2ull << top) - 1);
  carry = static_cast<unsigned>(carries >> top) & 1;
  return (t2 - ((no_carry >> 2) | (no_carry >> 3))) & ((1ull << top) - 1);
}

// a - b - borrow as decimal numbers of 2n digits: the digits of the difference modulo 10^2n, and
// in borrow the borrow out of the top digit. Adds the nines' complement of b.
inline uint64_t crtn_bcd_sub(uint64_t a, uint64_t b, int n, unsigned& borrow) {
  unsigned carry = 1 - borrow;
  const uint64_t r = crtn_bcd_add(a, crtn_bcd_nines(n) - b, n, carry);
  borrow = 1 - carry;
  return r;
}

// --- Entry shapes --------------------------------------------------------------------------------

// The entries the family modules expand their tables into, each calling the worker w<nnnn> of its
// module. Compares (first start, second start, first length, second length) answer twice the
// worker's value; their defaults take one length for both. ADD and SUBTRACT (source end, target
// end, source length, D): their zero defaults take no D; their swapped defaults take the target's
// length and the source's excess over it.
#define CRTN_DECIMAL_COMPARE_WORKER(n, compare)                                                  \
  inline int32_t w##n(const unsigned char* a1, const unsigned char* a2, int32_t l1, int32_t l2) { \
    return compare(a1, a2, l1, l2);                                                             \
  }
#define CRTN_DECIMAL_COMPARE_ENTRY(n, compare)                                                   \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* a1, const unsigned char* a2, int32_t l1, \
                                   int32_t l2) {                                                \
    return 2 * w##n(a1, a2, l1, l2);                                                            \
  }
#define CRTN_DECIMAL_COMPARE_DEFAULT(n, m)                                                       \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* a1, const unsigned char* a2, int32_t l1) { \
    return 2 * w##m(a1, a2, l1, l1);                                                            \
  }
#define CRTN_DECIMAL_OP_WORKER(n, operation)                                                     \
  inline void w##n(const unsigned char* source, unsigned char* target, int32_t length,          \
                   int32_t difference) {                                                        \
    operation(source, target, length, difference);                                              \
  }
#define CRTN_DECIMAL_OP_ENTRY(n, operation)                                                      \
  extern "C" ZK_API void _zK##n(const unsigned char* source, unsigned char* target,             \
                                int32_t length, int32_t difference) {                           \
    w##n(source, target, length, difference);                                                   \
  }
#define CRTN_DECIMAL_OP_DEFAULT_ZERO(n, m)                                                       \
  extern "C" ZK_API void _zK##n(const unsigned char* source, unsigned char* target,             \
                                int32_t length) {                                               \
    w##m(source, target, length, 0);                                                            \
  }
#define CRTN_DECIMAL_OP_DEFAULT_SWAPPED(n, m)                                                    \
  extern "C" ZK_API void _zK##n(const unsigned char* source, unsigned char* target,             \
                                int32_t target_length, int32_t excess) {                        \
    w##m(source, target, target_length + excess, -excess);                                      \
  }
// The hidden workers crtn_decimal_nnnn of the rows, declared in crtnworkers.h, for the library's
// own callers: the compare's value itself, and the operation, with the entry's operands.
#define CRTN_DECIMAL_COMPARE_HIDDEN(n, compare)                                                  \
  int32_t crtn_decimal_##n(const unsigned char* a1, const unsigned char* a2, int32_t l1,         \
                           int32_t l2) {                                                        \
    return w##n(a1, a2, l1, l2);                                                                \
  }
#define CRTN_DECIMAL_OP_HIDDEN(n, operation)                                                     \
  void crtn_decimal_##n(const unsigned char* source, unsigned char* target, int32_t length,     \
                        int32_t difference) {                                                   \
    w##n(source, target, length, difference);                                                   \
  }
#define CRTN_DECIMAL_NONE(...)
