// The display ADD and SUBTRACT of families 25 to 27 (table in crtn25.h), digit by digit from the
// items' last digits upwards, without the accumulator. The source has `digits` digits, the target
// digits + D (at least 1); the common digits are the last min(digits, digits + D) of both. A carry
// or borrow out of the common digits runs on into the target's leading digits; out of the
// target's first digit it is dropped (ADD: the sum modulo 10^n) or makes the difference negative,
// as does a non-zero digit among the source's leading digits the target has no room for. A
// negative difference is replaced by its ten's complement: the target holds its absolute value.
//
// Family 25 adds, 26 subtracts to the absolute value, digits read from the low nibbles and
// written under the entry's zone. Family 27 adds or subtracts signed items whose signs lie in
// their last bytes' zones (7, B and D negative): equal signs add the magnitudes, differing signs
// subtract them, and a negative difference inverts the target's sign. A zero result is positive;
// a negative one is marked by the 0x40 bit of the last byte (ASCII) or its zone D (EBCDIC, zone C
// otherwise). No state, no locks.
#include "rts/gencode/crtn25.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtndecimal.h"
#include "rts/gencode/crtnworkers.h"

RT_MODULE_VERSION("crtn25");

namespace {

using Item = const unsigned char*;

inline int32_t common_digits(int32_t digits, int32_t difference) {
  return difference < 0 ? digits + difference : digits;
}

// Target := target + source over the common digits, the carry on into the target's leading bytes
// (a byte zone + 9 becomes zone, any other is incremented and ends the carry).
inline void add_digits(Item source, unsigned char* target, int32_t digits, int32_t difference,
                       unsigned char zone) {
  const int32_t common = common_digits(digits, difference);
  unsigned carry = 0;
  for (int32_t i = 1; i <= common; ++i) {
    const unsigned sum = (target[-i] & 0x0Fu) + (source[-i] & 0x0Fu) + carry;
    carry = sum > 9;
    target[-i] = static_cast<unsigned char>(zone | sum % 10);
  }
  for (int32_t i = common + 1; carry != 0 && i <= digits + difference; ++i) {
    if (target[-i] == zone + 9) {
      target[-i] = zone;
    } else {
      ++target[-i];
      carry = 0;
    }
  }
}

// Target := target - source over the common digits, the borrow on into the target's leading
// bytes (a byte zone becomes zone + 9, any other is decremented and ends the borrow). True when
// the difference is negative: a borrow out of the target's first digit, or a non-zero digit among
// the source's leading ones beyond the target's length.
inline bool subtract_digits(Item source, unsigned char* target, int32_t digits,
                            int32_t difference, unsigned char zone) {
  const int32_t common = common_digits(digits, difference);
  unsigned borrow = 0;
  for (int32_t i = 1; i <= common; ++i) {
    int v = (target[-i] & 0x0F) - (source[-i] & 0x0F) - static_cast<int>(borrow);
    borrow = v < 0;
    if (v < 0) v += 10;
    target[-i] = static_cast<unsigned char>(zone | (v & 0x0F));
  }
  for (int32_t i = common + 1; borrow != 0 && i <= digits + difference; ++i) {
    if (target[-i] == zone) {
      target[-i] = static_cast<unsigned char>(zone + 9);
    } else {
      --target[-i];
      borrow = 0;
    }
  }
  if (difference < 0 && !crtn_display_zero(source - digits, static_cast<size_t>(-difference))) {
    return true;
  }
  return borrow != 0;
}

// The n digits ending at end as their ten's complement, 10^n - value: the trailing zeros stay,
// the lowest non-zero digit d becomes 10 - d, every digit above it 9 - d.
inline void complement_digits(unsigned char* end, int32_t n, unsigned char zone) {
  int32_t i = 1;
  for (; i <= n && (end[-i] & 0x0F) == 0; ++i) end[-i] = zone;
  if (i > n) return;
  end[-i] = static_cast<unsigned char>(zone | ((10 - (end[-i] & 0x0F)) & 0x0F));
  for (++i; i <= n; ++i) {
    end[-i] = static_cast<unsigned char>(zone | ((9 - (end[-i] & 0x0F)) & 0x0F));
  }
}

template <unsigned char kZone>
inline void add_unsigned(Item source, unsigned char* target, int32_t digits, int32_t difference) {
  add_digits(source, target, digits, difference, kZone);
}

template <unsigned char kZone>
inline void subtract_unsigned(Item source, unsigned char* target, int32_t digits,
                              int32_t difference) {
  if (subtract_digits(source, target, digits, difference, kZone)) {
    complement_digits(target, digits + difference, kZone);
  }
}

template <unsigned char kZone, bool kSubtract>
inline void combine_signed(Item source, unsigned char* target, int32_t digits,
                           int32_t difference) {
  const int32_t n = digits + difference;
  bool negative = crtn_zone_negative(target[-1]);
  const bool source_negative = crtn_zone_negative(source[-1]) != kSubtract;
  bool zero;
  if (negative == source_negative) {
    add_digits(source, target, digits, difference, kZone);
    zero = crtn_display_zero(target - n, static_cast<size_t>(n));
  } else {
    const bool below = subtract_digits(source, target, digits, difference, kZone);
    zero = crtn_display_zero(target - n, static_cast<size_t>(n));
    if (below && !zero) {
      complement_digits(target, n, kZone);
      negative = !negative;
    }
  }
  // The last byte was written as zone | digit: a positive or zero ASCII result keeps it.
  negative = negative && !zero;
  const unsigned char digit = target[-1] & 0x0F;
  if (kZone == kZoneAscii) {
    target[-1] = static_cast<unsigned char>(kZoneAscii | digit | (negative ? 0x40 : 0));
  } else {
    target[-1] = static_cast<unsigned char>((negative ? 0xD0 : 0xC0) | digit);
  }
}

template <unsigned char kZone>
inline void add_signed(Item source, unsigned char* target, int32_t digits, int32_t difference) {
  combine_signed<kZone, false>(source, target, digits, difference);
}
template <unsigned char kZone>
inline void subtract_signed(Item source, unsigned char* target, int32_t digits,
                            int32_t difference) {
  combine_signed<kZone, true>(source, target, digits, difference);
}

CRTN25_ZERO_ROWS(CRTN_DECIMAL_OP_WORKER, CRTN_DECIMAL_NONE, CRTN_DECIMAL_NONE)

}  // namespace

CRTN25_ZERO_ROWS(CRTN_DECIMAL_OP_ENTRY, CRTN_DECIMAL_OP_DEFAULT_ZERO, CRTN_DECIMAL_NONE)
CRTN25_SWAPPED_ROWS(CRTN_DECIMAL_OP_ENTRY, CRTN_DECIMAL_OP_DEFAULT_SWAPPED, CRTN_DECIMAL_NONE)
CRTN25_ZERO_ROWS(CRTN_DECIMAL_OP_HIDDEN, CRTN_DECIMAL_NONE, CRTN_DECIMAL_NONE)
