// The 40 digits of a decimal accumulator as one 160-bit number, for the operations that move
// digits by whole shifts instead of nibble by nibble.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "rts/gencode/crtnacc.h"

static_assert(std::endian::native == std::endian::little, "the digit words are little-endian");

using u128 = unsigned __int128;

// The 40 digits as one 160-bit number hi:lo.
struct Nibbles {
  u128 lo;      // digits 0-31
  uint32_t hi;  // digits 32-39
};

inline Nibbles nib_read(const DecimalAccumulator* acc) {
  Nibbles n;
  std::memcpy(&n.lo, acc->digits, sizeof n.lo);
  std::memcpy(&n.hi, acc->digits + sizeof n.lo, sizeof n.hi);
  return n;
}
inline void nib_write(DecimalAccumulator* acc, const Nibbles& n) {
  std::memcpy(acc->digits, &n.lo, sizeof n.lo);
  std::memcpy(acc->digits + sizeof n.lo, &n.hi, sizeof n.hi);
}
inline bool nib_zero(const Nibbles& n) { return n.lo == 0 && n.hi == 0; }

inline int clz128(u128 v) {
  const auto high = static_cast<uint64_t>(v >> 64);
  return high ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<uint64_t>(v));
}
inline int ctz128(u128 v) {
  const auto low = static_cast<uint64_t>(v);
  return low ? std::countr_zero(low) : 64 + std::countr_zero(static_cast<uint64_t>(v >> 64));
}
// Zero digits above the highest nonzero one; n is not zero.
inline int nib_leading_zeros(const Nibbles& n) {
  return n.hi ? std::countl_zero(n.hi) / 4 : 8 + clz128(n.lo) / 4;
}

// Shifts by places 0-39.
inline Nibbles nib_shift_up(Nibbles n, int places) {
  const int b = 4 * places;
  if (b == 0) return n;
  if (b >= 128) return {0, static_cast<uint32_t>(n.lo) << (b - 128)};
  const auto carried = static_cast<uint32_t>(n.lo >> (128 - b));
  return {n.lo << b, b >= 32 ? carried : (n.hi << b) | carried};
}
inline Nibbles nib_shift_down(Nibbles n, int places) {
  const int b = 4 * places;
  if (b == 0) return n;
  if (b >= 128) return {static_cast<u128>(n.hi >> (b - 128)), 0};
  return {(n.lo >> b) | (static_cast<u128>(n.hi) << (128 - b)), b >= 32 ? 0 : n.hi >> b};
}
