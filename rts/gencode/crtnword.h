// Word arithmetic on short display and packed items held whole in a machine word (families 78 to
// 81): the item's bytes read as a big-endian number, so that its last byte is the word's lowest.
//
//   display: one digit a byte, zone | digit, the units digit in the lowest byte and the sign in
//            its zone (7, B and D negative); 4 digits in a 32-bit word, 8 in a 64-bit one
//   packed:  the sign in the lowest nibble (B and D negative), the digits above it; 7 digits in a
//            32-bit word, 15 in a 64-bit one
//
// A format (DisplayWord, PackedWord) splits a word into its magnitude, the digit word (display:
// the digits in their byte lanes; packed: the digit nibbles shifted down over the sign), and its
// sign, adds and subtracts digit words with a few word operations (decimal carries made by biasing
// every lane by 6), and builds result words. The operations combine them by one rule for every
// format: results are exact modulo 10 to the power of the digit count, and a zero result is never
// marked negative. Owns no state; the 64-bit forms reach the registers R1-R3 of the caller's work
// area (through crtn60.h), which belong to one activation on one thread, so nothing here locks.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "rts/core/rtexport.h"
#include "rts/gencode/crtn60.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtndecimal.h"

// byte repeated in every byte lane of Word.
template <class Word>
inline constexpr Word crtn_lanes(uint8_t byte) {
  return static_cast<Word>(~Word{0} / 0xFF * byte);
}

// --- Formats -------------------------------------------------------------------------------------

// Display digits under zone kZone (0x30 ASCII, 0xF0 EBCDIC). Signed results carry kPlus in the
// units byte's zone, kPlus | kMark when negative (ASCII 0x30 / 0x70, EBCDIC 0xC0 / 0xD0); unsigned
// results the plain zone.
template <class W, uint8_t kZone, uint8_t kPlus, uint8_t kMark>
struct DisplayWord {
  using Word = W;
  static constexpr int kDigits = sizeof(Word);
  static constexpr int kBits = 8;  // per digit
  static constexpr Word kDigitMask = crtn_lanes<Word>(0x0F);
  static constexpr Word kUpperZones = crtn_lanes<Word>(kZone) & ~Word{0xFF};
  static constexpr bool kAscii = kZone == kZoneAscii;

  static Word magnitude(Word w) { return w & kDigitMask; }
  static bool negative(Word w) { return crtn_zone_negative(static_cast<uint8_t>(w)); }
  static Word digit(Word mag, int position) { return (mag >> (kBits * (position - 1))) & 0x0F; }

  // a + b modulo 10^kDigits: 246 added to every lane makes a lane carry exactly when its digit
  // sum is 10 or more; a lane that did not carry keeps high nibble F, and 6 of it comes off again.
  static Word add(Word a, Word b) {
    const Word s = a + b + crtn_lanes<Word>(0xF6);
    return (s - ((s >> 4) & crtn_lanes<Word>(0x06))) & kDigitMask;
  }
  // a - b for a >= b: a lane that borrowed holds F0-F9 plus 6 too many.
  static Word sub(Word a, Word b) {
    const Word d = a - b;
    return (d - ((d >> 4) & crtn_lanes<Word>(0x06))) & kDigitMask;
  }
  static Word signed_result(Word mag, bool negative) {
    const uint8_t units = negative && mag != 0 ? kPlus | kMark : kPlus;
    return mag | kUpperZones | units;
  }
  static Word unsigned_result(Word mag, Word) { return mag | crtn_lanes<Word>(kZone); }

  // mag moved n digits up (the top n lost); the units zone of y stays, the upper bytes get the
  // zone. Bare: the bytes of y moved up keep their own zones, the vacated ones get none.
  static Word shift_up(Word y, int n, bool bare) {
    const Word mag = (magnitude(y) << (kBits * n));
    const Word units = keep_sign(mag, y);
    if (bare) return ((y & ~Word{0xF0}) << (kBits * n)) | units;
    return mag | kUpperZones | units;
  }
  // y's units zone for a moved result mag: kept, but a zero result is not negative.
  static Word keep_sign(Word mag, Word y) {
    if (mag == 0 && negative(y)) return kPlus;
    return y & 0xF0;
  }
  // The units zone of a result moved down: ASCII keeps only the sign (0x30 or 0x70); EBCDIC
  // makes a negative zone D (C for a zero result) and keeps any other zone.
  static Word down_sign(Word mag, Word y) {
    if (negative(y)) return mag != 0 ? kPlus | kMark : kPlus;
    return kAscii ? kPlus : (y & 0xF0);
  }
  static Word shifted_down(Word mag, Word y) { return mag | kUpperZones | down_sign(mag, y); }
};

// Packed digits over a sign nibble; signed results get C or D, unsigned ones y's own nibble.
template <class W>
struct PackedWord {
  using Word = W;
  static constexpr int kDigits = 2 * sizeof(Word) - 1;
  static constexpr int kBits = 4;
  static constexpr Word kDigitMask = ~Word{0} >> 4;
  static constexpr Word kSixes = crtn_lanes<Word>(0x66) & kDigitMask;
  static constexpr Word kFours = crtn_lanes<Word>(0x44) & kDigitMask;

  static Word magnitude(Word w) { return w >> 4; }
  static bool negative(Word w) { return crtn_nibble_negative(static_cast<uint8_t>(w)); }
  static Word digit(Word mag, int position) { return (mag >> (kBits * (position - 1))) & 0x0F; }

  // a + b modulo 10^kDigits: every digit biased by 6, then 6 taken off each digit that passed no
  // carry up (the carries read from the bits that differ from a plain sum). The spare top nibble
  // catches the carry out of the top digit, which is dropped.
  static Word add(Word a, Word b) {
    const Word biased = a + kSixes;
    const Word s = biased + b;
    const Word no_carry = ((~(s ^ biased ^ b)) >> 2) & kFours;
    return (s - no_carry - (no_carry >> 1)) & kDigitMask;
  }
  // a - b for a >= b: 6 taken off each digit that borrowed.
  static Word sub(Word a, Word b) {
    const Word d = a - b;
    const Word borrowed = ((d ^ a ^ b) >> 2) & kFours;
    return d - borrowed - (borrowed >> 1);
  }
  static Word signed_result(Word mag, bool negative) {
    return (mag << 4) | (negative && mag != 0 ? 0x0D : 0x0C);
  }
  static Word unsigned_result(Word mag, Word y) { return (mag << 4) | (y & 0x0F); }

  static Word shift_up(Word y, int n, bool) {
    const Word mag = (magnitude(y) << (kBits * n)) & kDigitMask;
    return (mag << 4) | keep_sign(mag, y);
  }
  // y's sign nibble, but a zero result is not negative.
  static Word keep_sign(Word mag, Word y) { return mag == 0 && negative(y) ? 0x0C : (y & 0x0F); }
  static Word shifted_down(Word mag, Word y) { return (mag << 4) | keep_sign(mag, y); }
};

using AsciiWord32 = DisplayWord<uint32_t, kZoneAscii, 0x30, 0x40>;
using EbcdicWord32 = DisplayWord<uint32_t, kZoneEbcdic, 0xC0, 0x10>;
using AsciiWord64 = DisplayWord<uint64_t, kZoneAscii, 0x30, 0x40>;
using EbcdicWord64 = DisplayWord<uint64_t, kZoneEbcdic, 0xC0, 0x10>;
using PackedWord32 = PackedWord<uint32_t>;
using PackedWord64 = PackedWord<uint64_t>;

// --- Operations ----------------------------------------------------------------------------------
// Two-operand operations combine x into y and answer the new y.
namespace crtn_word {


// y + x or y - x (subtract: x's sign inverted) on signed magnitudes.
template <class F>
inline typename F::Word crtn_word_sum(typename F::Word x, typename F::Word y, bool subtract) {
  const auto a = F::magnitude(x), b = F::magnitude(y);
  const bool nx = F::negative(x) != subtract, ny = F::negative(y);
  if (nx == ny) return F::signed_result(F::add(b, a), ny);
  return b >= a ? F::signed_result(F::sub(b, a), ny) : F::signed_result(F::sub(a, b), !ny);
}

template <class F>
inline typename F::Word add_unsigned(typename F::Word x, typename F::Word y) {
  return F::unsigned_result(F::add(F::magnitude(y), F::magnitude(x)), y);
}
template <class F>
inline typename F::Word add_signed(typename F::Word x, typename F::Word y) {
  return crtn_word_sum<F>(x, y, false);
}
// |y - x|, unsigned.
template <class F>
inline typename F::Word sub_unsigned(typename F::Word x, typename F::Word y) {
  const auto a = F::magnitude(x), b = F::magnitude(y);
  return F::unsigned_result(b >= a ? F::sub(b, a) : F::sub(a, b), y);
}
template <class F>
inline typename F::Word sub_signed(typename F::Word x, typename F::Word y) {
  return crtn_word_sum<F>(x, y, true);
}
template <class F>
inline typename F::Word negate(typename F::Word y) {
  return F::signed_result(F::magnitude(y), !F::negative(y));
}

// The difference of two digit words of the same sign, as the compares answer it: 32-bit words
// their difference; 64-bit display words that of the high words, else of the low words; 64-bit
// packed words -1 or +1 (their differences do not fit a 32-bit answer).
template <class F>
inline int32_t crtn_word_difference(typename F::Word b, typename F::Word a) {
  if constexpr (sizeof(typename F::Word) == 4) {
    return static_cast<int32_t>(b - a);  // digit words are below 2^29
  } else if constexpr (F::kBits == 8) {
    const uint32_t bh = static_cast<uint32_t>(b >> 32), ah = static_cast<uint32_t>(a >> 32);
    if (bh != ah) return static_cast<int32_t>(bh - ah);
    return static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
  } else {
    return b == a ? 0 : (b > a ? 1 : -1);
  }
}
// How y stands to x: negative when y is lower; signs that differ answer -1 or +1 (equal when
// both values are zero), equal signs the difference of the digit words, inverted when both are
// negative.
template <class F>
inline int32_t compare(typename F::Word x, typename F::Word y) {
  const auto a = F::magnitude(x), b = F::magnitude(y);
  const bool nx = F::negative(x), ny = F::negative(y);
  if (nx != ny) return a == 0 && b == 0 ? 0 : (ny ? -1 : 1);
  const int32_t v = crtn_word_difference<F>(b, a);
  return ny ? -v : v;
}

// y times 10^n, n from 1 to the digit count less 1; the top n digits are lost.
template <class F>
inline typename F::Word shift_up(int32_t n, typename F::Word y) {
  assert(n >= 1 && n < F::kDigits);
  return F::shift_up(y, n, false);
}
// The same without zones above the units byte (display only).
template <class F>
inline typename F::Word shift_up_bare(int32_t n, typename F::Word y) {
  assert(n >= 1 && n < F::kDigits);
  return F::shift_up(y, n, true);
}
// y / 10^n, truncated.
template <class F>
inline typename F::Word shift_down(int32_t n, typename F::Word y) {
  assert(n >= 1 && n < F::kDigits);
  return F::shifted_down(F::magnitude(y) >> (F::kBits * n), y);
}
// y / 10^n, rounded half away from zero. The rounding carry goes into the quotient, which has
// n digits of room, so a quotient of all nines rounds up to the next power of ten.
template <class F>
inline typename F::Word shift_down_rounded(int32_t n, typename F::Word y) {
  assert(n >= 1 && n < F::kDigits);
  const auto mag = F::magnitude(y);
  auto q = mag >> (F::kBits * n);
  if (F::digit(mag, n) >= 5) q = F::add(q, 1);
  return F::shifted_down(q, y);
}

}  // namespace crtn_word

// --- Entries -------------------------------------------------------------------------------------

// The 32-bit entries take and answer words as int32_t slots.
inline uint32_t crtn_word_in(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t crtn_word_out(uint32_t w) { return static_cast<int32_t>(w); }

// The L2/S pair (low, high) into R2, as the entries on R2 take their operand.
inline uint64_t crtn_reg_hand_over(const ProgramFrame* frame, int32_t low, int32_t high) {
  const uint64_t v = crtn_pair(low, high);
  crtn_reg_set(frame, kWorkR2, v);
  return v;
}
// A result left in R2 and answered as the L2/S pair.
inline int64_t crtn_reg_answer(const ProgramFrame* frame, uint64_t v) {
  crtn_reg_set(frame, kWorkR2, v);
  return static_cast<int64_t>(v);
}

// The entry shapes of the family tables (crtn78.h ... crtn81.h): ENTRY(nnnn, shape, format, op)
// makes _zKnnnn of the shape around crtn_word::op<format>.
// Words in slots (families 78 and 80):
//   WORD_PAIR     int32_t (x, y): op(x, y), answered in S
//   WORD_ONE      int32_t (y): op(y), answered in S
//   WORD_COMPARE  int32_t (x, y): twice compare(x, y)
//   WORD_SHIFT    int32_t (n, word): op(n, word), answered in the slot the word came in
// Registers (families 79 and 81; y the L2/S pair put into R2 first, x the register R1):
//   REG_PAIR      int64_t (low, high, frame): op(R1, R2), left in R2 and answered as L2/S
//   REG_ONE       int64_t (low, high, frame): op(R2), the same
//   REG_COMPARE   int32_t (low, high, frame): twice compare(R1, R2)
//   REG_SHIFT_R2  int64_t (n, low, high, frame): op(n, R2), the same
//   REG_SHIFT_R1, REG_SHIFT_R3  void (n, frame): op(n, R1) or op(n, R3), left there
#define CRTN_WORD_ENTRY(n, shape, format, op) CRTN_##shape(n, crtn_word::op<format>)

#define CRTN_WORD_PAIR(n, op)                                                                      \
  extern "C" ZK_API int32_t _zK##n(int32_t x, int32_t y) {                                         \
    return crtn_word_out(op(crtn_word_in(x), crtn_word_in(y)));                                    \
  }
#define CRTN_WORD_ONE(n, op)                                                                       \
  extern "C" ZK_API int32_t _zK##n(int32_t y) { return crtn_word_out(op(crtn_word_in(y))); }
#define CRTN_WORD_COMPARE(n, op)                                                                   \
  extern "C" ZK_API int32_t _zK##n(int32_t x, int32_t y) {                                         \
    return 2 * op(crtn_word_in(x), crtn_word_in(y));                                               \
  }
#define CRTN_WORD_SHIFT(n, op)                                                                     \
  extern "C" ZK_API int32_t _zK##n(int32_t places, int32_t word) {                                 \
    return crtn_word_out(op(places, crtn_word_in(word)));                                          \
  }
#define CRTN_REG_PAIR(n, op)                                                                       \
  extern "C" ZK_API int64_t _zK##n(int32_t low, int32_t high, ProgramFrame* frame) {               \
    const uint64_t y = crtn_reg_hand_over(frame, low, high);                                       \
    return crtn_reg_answer(frame, op(crtn_reg(frame, kWorkR1), y));                                \
  }
#define CRTN_REG_ONE(n, op)                                                                        \
  extern "C" ZK_API int64_t _zK##n(int32_t low, int32_t high, ProgramFrame* frame) {               \
    return crtn_reg_answer(frame, op(crtn_reg_hand_over(frame, low, high)));                       \
  }
#define CRTN_REG_COMPARE(n, op)                                                                    \
  extern "C" ZK_API int32_t _zK##n(int32_t low, int32_t high, ProgramFrame* frame) {               \
    const uint64_t y = crtn_reg_hand_over(frame, low, high);                                       \
    return 2 * op(crtn_reg(frame, kWorkR1), y);                                                    \
  }
#define CRTN_REG_SHIFT_R2(n, op)                                                                   \
  extern "C" ZK_API int64_t _zK##n(int32_t places, int32_t low, int32_t high,                      \
                                   ProgramFrame* frame) {                                          \
    return crtn_reg_answer(frame, op(places, crtn_reg_hand_over(frame, low, high)));               \
  }
#define CRTN_REG_SHIFT_IN(n, op, reg)                                                              \
  extern "C" ZK_API void _zK##n(int32_t places, ProgramFrame* frame) {                             \
    crtn_reg_set(frame, reg, op(places, crtn_reg(frame, reg)));                                    \
  }
#define CRTN_REG_SHIFT_R1(n, op) CRTN_REG_SHIFT_IN(n, op, kWorkR1)
#define CRTN_REG_SHIFT_R3(n, op) CRTN_REG_SHIFT_IN(n, op, kWorkR3)
#define CRTN_WORD_NONE(...)
