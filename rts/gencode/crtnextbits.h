// What the users of the extended format (the register conversion, the floating square root, the
// power's exponent bits and the floating rescale) share: the fraction seen as a binary integer
// (its top 64 bits read and written in one piece, its significant bits counted), the reach of
// the power-of-ten scaling, and the double of an accumulator in the binary floating form. Inline,
// no state.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "rts/gencode/crtnext.h"

// crtn_ext_scale10 reaches 10^-10735 to 10^10735 through its tables.
inline constexpr int32_t kExtScale10Reach = 10735;

inline constexpr int kExtLimbs = 10;
inline constexpr int kExtLimbBits = 14;
inline constexpr int kExtFractionBits = kExtLimbs * kExtLimbBits;  // 140

// Limb i of the fraction (0 the least significant), carry space ignored.
inline uint32_t crtn_ext_limb(const ExtValue* x, int i) {
  return x->words[i / 2] >> (16 * (i % 2)) & 0x3FFFu;
}

// The top 64 of the 140 fraction bits: the top five limbs hold 70 bits.
inline uint64_t crtn_ext_top64(const ExtValue* x) {
  unsigned __int128 top = 0;
  for (int i = kExtLimbs - 1; i >= kExtLimbs / 2; --i) top = top << kExtLimbBits | crtn_ext_limb(x, i);
  return static_cast<uint64_t>(top >> (5 * kExtLimbBits - 64));
}

// The fraction := bits as its top 64 bits, the bits below cleared.
inline void crtn_ext_set_top64(ExtValue* x, uint64_t bits) {
  unsigned __int128 top = static_cast<unsigned __int128>(bits) << (5 * kExtLimbBits - 64);
  for (uint32_t& word : x->words) word = 0;
  for (int i = kExtLimbs / 2; i < kExtLimbs; ++i) {
    x->words[i / 2] |= static_cast<uint32_t>(top & 0x3FFFu) << (16 * (i % 2));
    top >>= kExtLimbBits;
  }
}

// The number of fraction bits from the top one down to the lowest one; 0 for a zero fraction.
inline int crtn_ext_significant_bits(const ExtValue* x) {
  int top = kExtLimbs - 1, low = 0;
  while (top >= 0 && crtn_ext_limb(x, top) == 0) --top;
  if (top < 0) return 0;
  while (crtn_ext_limb(x, low) == 0) ++low;
  return kExtLimbBits * top + std::bit_width(crtn_ext_limb(x, top)) -
         (kExtLimbBits * low + std::countr_zero(crtn_ext_limb(x, low)));
}

// --- The binary floating form of an accumulator -------------------------------------------------

// The origin tag of a double made from a decimal value or a register (16 bits at byte 4).
inline constexpr uint16_t kFloatTagConverted = 8;
inline constexpr int kFloatTagOffset = 4;
inline constexpr int kFloatDoubleOffset = 16;

inline double crtn_float_value(const DecimalAccumulator* acc) {
  double d;
  std::memcpy(&d, reinterpret_cast<const unsigned char*>(acc) + kFloatDoubleOffset, sizeof d);
  return d;
}
// m as a double, exact when its significant bits fit 53: each 32-bit half lands in the low bits
// of a double whose unit in the last place is 1 (2^32 for the high half), and the biases cancel
// exactly, leaving one rounding in the last add.
inline double crtn_exact_double(uint64_t m) {
  const PowersOfTenDoubleTable& t = PowersOfTenDouble;
  const double high =
      std::bit_cast<double>(std::bit_cast<uint64_t>(t.bias_int64) | m >> 32) - t.bias_big;
  return high + std::bit_cast<double>(std::bit_cast<uint64_t>(t.bias_int52) | (m & 0xFFFFFFFFu));
}

inline void crtn_float_set(DecimalAccumulator* acc, double value) {
  std::memcpy(reinterpret_cast<unsigned char*>(acc) + kFloatDoubleOffset, &value, sizeof value);
}
