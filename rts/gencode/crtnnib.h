// The 40 digits of a decimal accumulator as one 160-bit number, for the operations that move
// digits by whole shifts instead of nibble by nibble, and its conversions to and from binary.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rts/gencode/crtnacc.h"

static_assert(std::endian::native == std::endian::little, "the digit words are little-endian");

using u128 = unsigned __int128;

// The 40 digits as one 160-bit number hi:lo.
struct Nibbles {
  u128 lo;      // digits 0-31
  uint32_t hi;  // digits 32-39
};

// Read and written as two 64-bit words and a 32-bit one, always the same three: a read wider
// than the store it follows (one 16-byte load over two 8-byte stores) is not forwarded from the
// store buffer and waits for the stores to retire.
inline Nibbles nib_read(const DecimalAccumulator* acc) {
  uint64_t low, mid;
  uint32_t hi;
  std::memcpy(&low, acc->digits, sizeof low);
  std::memcpy(&mid, acc->digits + 8, sizeof mid);
  std::memcpy(&hi, acc->digits + 16, sizeof hi);
  return {static_cast<u128>(mid) << 64 | low, hi};
}
inline void nib_write(DecimalAccumulator* acc, const Nibbles& n) {
  const auto low = static_cast<uint64_t>(n.lo), mid = static_cast<uint64_t>(n.lo >> 64);
  std::memcpy(acc->digits, &low, sizeof low);
  std::memcpy(acc->digits + 8, &mid, sizeof mid);
  std::memcpy(acc->digits + 16, &n.hi, sizeof n.hi);
}
// dst := src in the widths acc_header_set and nib_write store with.
inline void acc_copy(DecimalAccumulator* dst, const DecimalAccumulator* src) {
  uint32_t header;
  std::memcpy(&header, src, sizeof header);
  const Nibbles n = nib_read(src);
  std::memcpy(dst, &header, sizeof header);
  nib_write(dst, n);
}
// One test of all the bits: tested word by word, a branch would follow where the value's digits
// lie.
inline bool nib_zero(const Nibbles& n) {
  return (static_cast<uint64_t>(n.lo) | static_cast<uint64_t>(n.lo >> 64) | n.hi) == 0;
}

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
// Digit k (0 to 39).
inline uint32_t nib_digit(const Nibbles& n, int k) {
  return k < 32 ? static_cast<uint32_t>(n.lo >> (4 * k)) & 0x0F : (n.hi >> (4 * (k - 32))) & 0x0F;
}
// The lowest count digits.
inline Nibbles nib_low_digits(Nibbles d, int64_t count) {
  if (count >= kAccDigits) return d;
  if (count <= 0) return {0, 0};
  if (count >= 32) {
    d.hi &= (1u << (4 * (count - 32))) - 1;
  } else {
    d.lo &= (static_cast<u128>(1) << (4 * count)) - 1;
    d.hi = 0;
  }
  return d;
}

// --- Digit arithmetic ----------------------------------------------------------------------------

// The decimal add runs on 64-bit words (digits 0-15, 16-31) and the 32-bit top (digits 32-39):
// every nibble is biased by 6, so that a decimal carry out of a nibble is a binary one, and the
// bias is taken back from the nibbles that did not carry.
inline constexpr uint32_t kNibbleBias = 0x66666666u;
inline constexpr uint32_t kNibbleLowBits = 0x02222222u;  // bit 1 of nibbles 0-6, after >> 3
inline constexpr uint32_t kTopNibbleBit = 0x20000000u;   // the same for nibble 7
inline constexpr uint64_t kNibbleBias64 = 0x6666666666666666ULL;
inline constexpr uint64_t kNibbleLowBits64 = 0x0222222222222222ULL;
inline constexpr uint64_t kTopNibbleBit64 = 0x2000000000000000ULL;
inline constexpr uint32_t kTopDigitOne = 0x10000000u;  // digit 39 = 1 in the top word

inline uint64_t nib_word_low(const Nibbles& n) { return static_cast<uint64_t>(n.lo); }
inline uint64_t nib_word_mid(const Nibbles& n) { return static_cast<uint64_t>(n.lo >> 64); }
inline Nibbles nib_of_words(uint64_t low, uint64_t mid, uint32_t top) {
  return {static_cast<u128>(mid) << 64 | low, top};
}

// a + b + carry_in digit by digit over one 64-bit word (16 digits); *carry_out is the carry out
// of its top digit.
inline uint64_t nib_add_word(uint64_t a, uint64_t b, uint32_t carry_in, uint32_t* carry_out) {
  uint64_t sum;
  uint32_t wrapped = __builtin_add_overflow(a, b, &sum);
  wrapped += __builtin_add_overflow(sum, kNibbleBias64, &sum);
  wrapped += __builtin_add_overflow(sum, uint64_t{carry_in}, &sum);
  *carry_out = wrapped;
  // A nibble that carried shows in bit 0 of the nibble above in a XOR b XOR sum (the bias nibble
  // there being even); 6 comes off every nibble that did not.
  const uint64_t kept_bias =
      (((a ^ b ^ ~sum) >> 3) & kNibbleLowBits64) | (wrapped ? 0 : kTopNibbleBit64);
  return sum - 3 * kept_bias;
}

// x + y digit by digit into r; answers the carry out of digit 39 (r then holds the low 40 digits
// of the sum).
inline uint32_t nib_add(const Nibbles& x, const Nibbles& y, Nibbles* r) {
  const uint64_t a[2] = {nib_word_low(x), nib_word_mid(x)};
  const uint64_t b[2] = {nib_word_low(y), nib_word_mid(y)};
  uint64_t out[2];
  uint32_t carry = 0;
  for (int w = 0; w < 2; ++w) out[w] = nib_add_word(a[w], b[w], carry, &carry);
  const uint64_t wide = uint64_t{x.hi} + y.hi + carry + kNibbleBias;
  const auto sum = static_cast<uint32_t>(wide);
  carry = static_cast<uint32_t>(wide >> 32);
  const uint32_t kept_bias =
      (((x.hi ^ y.hi ^ ~sum) >> 3) & kNibbleLowBits) | (carry ? 0 : kTopNibbleBit);
  *r = nib_of_words(out[0], out[1], sum - 3 * kept_bias);
  return carry;
}

// y - x - borrow digit by digit into r (x not above y, or a borrow out of digit 39 is lost).
inline void nib_sub(const Nibbles& x, const Nibbles& y, Nibbles* r, uint32_t borrow) {
  const uint64_t a[2] = {nib_word_low(x), nib_word_mid(x)};
  const uint64_t b[2] = {nib_word_low(y), nib_word_mid(y)};
  uint64_t out[2];
  for (int w = 0; w < 2; ++w) {
    uint64_t diff;
    const bool under = __builtin_sub_overflow(b[w], a[w], &diff);
    borrow = static_cast<uint32_t>(under | __builtin_sub_overflow(diff, uint64_t{borrow}, &diff));
    // A nibble that borrowed shows in bit 0 of the nibble above in x XOR y XOR diff.
    const uint64_t borrowed =
        (((a[w] ^ b[w] ^ diff) >> 3) & kNibbleLowBits64) | (borrow ? kTopNibbleBit64 : 0);
    out[w] = diff - 3 * borrowed;
  }
  const uint64_t wide = uint64_t{y.hi} - x.hi - borrow;
  const auto diff = static_cast<uint32_t>(wide);
  borrow = static_cast<uint32_t>(wide >> 63);
  const uint32_t borrowed =
      (((x.hi ^ y.hi ^ diff) >> 3) & kNibbleLowBits) | (borrow ? kTopNibbleBit : 0);
  *r = nib_of_words(out[0], out[1], diff - 3 * borrowed);
}

// --- Digits and binary values --------------------------------------------------------------------

inline constexpr uint64_t kTen16 = 10000000000000000ULL;
inline constexpr uint64_t kTen19 = 10000000000000000000ULL;

// high:low / d and its remainder, for high below d (the quotient fits 64 bits).
inline uint64_t divide_wide(uint64_t high, uint64_t low, uint64_t d, uint64_t* remainder) {
#if defined(__x86_64__)
  uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(low), "d"(high), "rm"(d));
  *remainder = r;
  return q;
#else
  const u128 t = static_cast<u128>(high) << 64 | low;
  const auto q = static_cast<uint64_t>(t / d);
  *remainder = static_cast<uint64_t>(t - static_cast<u128>(q) * d);
  return q;
#endif
}

// A 64-bit divisor several wide divisions share: shifted up until its top bit is set, with its
// reciprocal floor((2^128 - 1) / d) - 2^64 found by one hardware division. Each division by it
// then takes two multiplies and at most two corrections (division by an invariant integer with
// a precomputed reciprocal, the 2-by-1 form): a shorter chain than a hardware division's for
// each step of a long division.
struct WideDivisor {
  uint64_t d;
  uint64_t reciprocal;
  int shift;
};
inline WideDivisor wide_divisor(uint64_t d) {
  const int shift = std::countl_zero(d);
  d <<= shift;
  uint64_t unused;
  return {d, divide_wide(~d, ~uint64_t{0}, d, &unused), shift};
}
// divide_wide by a prepared divisor: high:low / d and its remainder, for high below d.
inline uint64_t divide_wide(uint64_t high, uint64_t low, const WideDivisor& v,
                            uint64_t* remainder) {
  const uint64_t u1 = v.shift == 0 ? high : high << v.shift | low >> (64 - v.shift);
  const uint64_t u0 = low << v.shift;
  const u128 estimate = static_cast<u128>(v.reciprocal) * u1 + (static_cast<u128>(u1) << 64 | u0);
  uint64_t q = static_cast<uint64_t>(estimate >> 64) + 1;
  uint64_t r = u0 - q * v.d;
  if (r > static_cast<uint64_t>(estimate)) {
    --q;
    r += v.d;
  }
  if (r >= v.d) {
    ++q;
    r -= v.d;
  }
  *remainder = r >> v.shift;
  return q;
}

// Binary below 10^8 to eight packed digits, all lanes at once: its halves below 10^4 in 32-bit
// lanes (v / 10^4 is v x 109951163 >> 40 there), then in every lane y of four digits
// y + 6 (tens + 16 hundreds + 256 thousands), each quotient of y taken by a multiply and a shift
// and masked to its width (the upper lane's product reaches down past it).
inline uint32_t bcd8(uint32_t v) {
  const uint64_t high = (uint64_t{v} * 109951163) >> 40;
  const uint64_t y = v + high * ((uint64_t{1} << 32) - 10000);
  const uint64_t tens = ((y * 6554) >> 16) & 0x000003FF000003FFULL;
  const uint64_t hundreds = ((y * 5243) >> 19) & 0x0000007F0000007FULL;
  const uint64_t thousands = ((y * 8389) >> 23) & 0x0000000F0000000FULL;
  const uint64_t digits = y + 6 * (tens + (hundreds << 4) + (thousands << 8));
  return static_cast<uint32_t>(digits | digits >> 16);
}
#if defined(__SSE2__)
// Four binary values below 10^8 in the 32-bit lanes of x (lane 0 lowest) to 32 packed digits at
// once, as bcd8 does each: the halves below 10^4 into 16-bit lanes, then their digits.
inline u128 bcd32_lanes(__m128i x) {
  const __m128i m = _mm_set1_epi64x(109951163);
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, m), 40);
  const __m128i odd = _mm_and_si128(_mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), m), 8),
                                    _mm_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000ULL)));
  const __m128i high4 = _mm_or_si128(even, odd);
  // x - 10^4 high4 + 2^16 high4; the multiply by -10^4 (as a signed 16-bit factor) in pairs.
  const __m128i y = _mm_add_epi32(_mm_add_epi32(x, _mm_slli_epi32(high4, 16)),
                                  _mm_madd_epi16(high4, _mm_set1_epi32(-10000 & 0xFFFF)));
  const __m128i tens = _mm_mulhi_epu16(y, _mm_set1_epi16(6554));
  const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(y, _mm_set1_epi16(5243)), 3);
  const __m128i thousands = _mm_srli_epi16(_mm_mulhi_epu16(y, _mm_set1_epi16(8389)), 7);
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(tens, _mm_slli_epi16(hundreds, 4)),
                                    _mm_slli_epi16(thousands, 8));
  const __m128i digits = _mm_add_epi16(y, _mm_mullo_epi16(sum, _mm_set1_epi16(6)));
  // Out of the register by moves: through memory the two halves would wait for the store.
  const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(digits));
  const auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits)));
  return static_cast<u128>(hi) << 64 | lo;
}
#endif

// Four binary values below 10^8 (l0 lowest) to 32 packed digits.
inline u128 bcd32(uint32_t l0, uint32_t l1, uint32_t l2, uint32_t l3) {
#if defined(__SSE2__)
  return bcd32_lanes(_mm_set_epi32(static_cast<int>(l3), static_cast<int>(l2),
                                   static_cast<int>(l1), static_cast<int>(l0)));
#else
  return static_cast<u128>(static_cast<uint64_t>(bcd8(l3)) << 32 | bcd8(l2)) << 64 |
         (static_cast<uint64_t>(bcd8(l1)) << 32 | bcd8(l0));
#endif
}

// Two binary values below 10^16 (low the lower) to 32 packed digits. Each splits into its halves
// below 10^8 in 32-bit lanes, q + (2^32 - 10^8) floor(q / 10^8), that go to the vector as they are.
inline u128 bcd32_wide(uint64_t low, uint64_t high) {
  const auto halves = [](uint64_t q) {
    return q + q / 100000000 * ((uint64_t{1} << 32) - 100000000);
  };
  const uint64_t l = halves(low), h = halves(high);
#if defined(__SSE2__)
  return bcd32_lanes(_mm_set_epi64x(static_cast<int64_t>(h), static_cast<int64_t>(l)));
#else
  return bcd32(static_cast<uint32_t>(l), static_cast<uint32_t>(l >> 32), static_cast<uint32_t>(h),
               static_cast<uint32_t>(h >> 32));
#endif
}
inline uint64_t bcd16(uint64_t v) {
  const auto high = static_cast<uint32_t>(v / 100000000);
  return static_cast<uint64_t>(bcd32(static_cast<uint32_t>(v - uint64_t{high} * 100000000), high, 0, 0));
}

// Sixteen digits (digit 0 in bits 0-3) as sixteen display bytes at p, digit 15 first, each
// zone | digit.
inline void nib_display16(unsigned char* p, uint64_t digits, uint8_t zone) {
#if defined(__SSE2__)
  // Byte-swapped, byte k holds digits 15 - 2k (high nibble) and 14 - 2k: interleaving the high
  // and the low nibbles gives the storage order.
  const __m128i pairs = _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(digits)));
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(pairs, 4), low_nibbles);
  const __m128i low = _mm_and_si128(pairs, low_nibbles);
  const __m128i bytes =
      _mm_or_si128(_mm_unpacklo_epi8(high, low), _mm_set1_epi8(static_cast<char>(zone)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
#else
  for (int i = 15; i >= 0; --i, digits >>= 4) p[i] = static_cast<uint8_t>(zone | (digits & 0x0F));
#endif
}

// A binary value as right-aligned digits: up to 20 digits from 64 bits, up to 39 from 128
// (2^128 - 1 < 3.5 x 10^38).
inline Nibbles nib_from_binary(uint64_t v) {
  if (v < 100000000) return {bcd8(static_cast<uint32_t>(v)), 0};
  const uint64_t top = v / kTen16, low16 = v - top * kTen16;
  const auto mid = static_cast<uint32_t>(low16 / 100000000);
  return {bcd32(static_cast<uint32_t>(low16 - uint64_t{mid} * 100000000), mid,
                static_cast<uint32_t>(top), 0),
          0};
}
inline Nibbles nib_from_binary(u128 v) {
  const auto high = static_cast<uint64_t>(v >> 64);
  if (high == 0) return nib_from_binary(static_cast<uint64_t>(v));
  if (high < kTen19) {
    // The quotient by 10^19 fits 64 bits: its digits above the remainder's nineteen.
    uint64_t low19;
    const uint64_t top = divide_wide(high, static_cast<uint64_t>(v), kTen19, &low19);
    Nibbles n = nib_shift_up(nib_from_binary(top), 19);
    n.lo |= nib_from_binary(low19).lo;
    return n;
  }
  const u128 q = v / kTen16;
  const auto low16 = static_cast<uint64_t>(v - q * kTen16);
  const auto top = static_cast<uint64_t>(q / kTen16);  // below 10^7
  const auto mid16 = static_cast<uint64_t>(q - static_cast<u128>(top) * kTen16);
  const auto mid_high = static_cast<uint32_t>(mid16 / 100000000);
  const auto low_high = static_cast<uint32_t>(low16 / 100000000);
  return {bcd32(static_cast<uint32_t>(low16 - uint64_t{low_high} * 100000000), low_high,
                static_cast<uint32_t>(mid16 - uint64_t{mid_high} * 100000000), mid_high),
          bcd8(static_cast<uint32_t>(top))};
}

// Sixteen packed digits as the binary values of their two halves of eight, in the low and the
// high 32 bits: digit pairs, then groups of four and eight.
inline uint64_t bcd_halves(uint64_t x) {
  x = (x & 0x0F0F0F0F0F0F0F0FULL) + ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) * 10;
  x = (x & 0x00FF00FF00FF00FFULL) + ((x >> 8) & 0x00FF00FF00FF00FFULL) * 100;
  return (x & 0x0000FFFF0000FFFFULL) + ((x >> 16) & 0x0000FFFF0000FFFFULL) * 10000;
}
// Sixteen packed digits as their binary value.
inline uint64_t bcd_value(uint64_t x) {
  x = bcd_halves(x);
  return (x & 0xFFFFFFFFULL) + (x >> 32) * 100000000ULL;
}
// Eight packed digits as their binary value.
inline uint32_t bcd_value32(uint32_t x) {
  x = (x & 0x0F0F0F0Fu) + ((x >> 4) & 0x0F0F0F0Fu) * 10;
  x = (x & 0x00FF00FFu) + ((x >> 8) & 0x00FF00FFu) * 100;
  return (x & 0xFFFFu) + (x >> 16) * 10000;
}
// The binary value of the 40 digits, modulo 2^128.
inline u128 nib_to_binary(const Nibbles& d) {
  const u128 low16 = bcd_value(static_cast<uint64_t>(d.lo));
  if ((d.lo >> 64) == 0 && d.hi == 0) return low16;
  const u128 mid16 = bcd_value(static_cast<uint64_t>(d.lo >> 64));
  const u128 top8 = bcd_value(d.hi);
  return (top8 * kTen16 + mid16) * kTen16 + low16;
}

// --- Rounding ----------------------------------------------------------------------------------

// Per count of low digits (0 to 40): the mask of those digits, half a unit of the digit above
// them (5 in the highest of them) and that unit (0 for 40), for rounding without variable-width
// shifts of the 160-bit digits.
struct NibRoundTables {
  Nibbles low[kAccDigits + 1];
  Nibbles half[kAccDigits + 1];
  Nibbles unit[kAccDigits + 1];
};
inline constexpr NibRoundTables kNibRound = [] {
  NibRoundTables t{};
  const auto digit_at = [](int k, uint32_t v) {
    return k < 32 ? Nibbles{static_cast<u128>(v) << (4 * k), 0}
                  : Nibbles{0, v << (4 * (k - 32))};
  };
  for (int cut = 0; cut <= kAccDigits; ++cut) {
    for (int k = 0; k < cut; ++k) {
      const Nibbles f = digit_at(k, 0x0F);
      t.low[cut].lo |= f.lo;
      t.low[cut].hi |= f.hi;
    }
    if (cut > 0) t.half[cut] = digit_at(cut - 1, 5);
    if (cut < kAccDigits) t.unit[cut] = digit_at(cut, 1);
  }
  return t;
}();

// n with its leading count digits (0 to 40) kept and the rest cleared.
inline Nibbles nib_keep_high(const Nibbles& n, int count) {
  const Nibbles& low = kNibRound.low[kAccDigits - count];
  return {n.lo & ~low.lo, n.hi & ~low.hi};
}

// The digits a round keeps of a normal accumulator whose form (and the round's mode) are flags:
// 39, or 38 (31 in kind 2) when the form rounds when stored, and with ROUNDED no more than reach
// the unit of scale.
inline int32_t round_keep(uint32_t flags, uint16_t exponent, int32_t scale) {
  int32_t keep =
      (flags & kFormRoundStored) ? ((flags & kFormKindMask) == kFormNormal32 ? 31 : 38) : 39;
  if (flags & kFormRounded) {
    const int32_t to_unit = static_cast<int32_t>(exponent) - scale - 32747;
    if (to_unit >= 0 && to_unit < keep) keep = to_unit;
  }
  return keep;
}

// The exponent after a round carried out of digit 39: one place up, or past the range of the
// form (flags) an overflow, with the round's status bit added to status.
inline uint16_t round_carry_exponent(uint16_t exponent, uint32_t flags, uint8_t* status) {
  if (exponent >= 32866 && ((flags & kFormRangeMask) == kFormRange99 || exponent >= 65534)) {
    *status |= kStatusRoundOverflow;
    return kExpOverflow;
  }
  return static_cast<uint16_t>(exponent + 1);
}

// n rounded half up in magnitude to its leading keep digits (0 to 39), the rest cleared: -1 when
// every discarded digit is zero (n unchanged), 0 when rounded without a carry out of digit 39,
// 1 when the result became 1 followed by zeros (n then 1 in digit 39, to go one place up).
inline int nib_round(Nibbles* n, int keep) {
  const int cut = kAccDigits - keep;
  const Nibbles& low = kNibRound.low[cut];
  const Nibbles discarded{n->lo & low.lo, n->hi & low.hi};
  if (nib_zero(discarded)) return -1;
  Nibbles kept{n->lo & ~low.lo, n->hi & ~low.hi};
  // The highest discarded digit is 5 or more exactly when the discarded digits reach 5 in it.
  const Nibbles& half = kNibRound.half[cut];
  if (discarded.hi > half.hi || (discarded.hi == half.hi && discarded.lo >= half.lo)) {
    // With nothing kept the unit lies above digit 39: the rounding always carries out.
    if (keep == 0 || nib_add(kept, kNibRound.unit[cut], &kept) != 0) {
      *n = {0, kTopDigitOne};
      return 1;
    }
  }
  *n = kept;
  return 0;
}

// crtn_acc_round inline, for callers whose mode and limit are constants. The discarded digits
// are cleared, and 1 is added at the lowest kept digit when the highest discarded one is 5 or
// more: a carry out of digit 39 leaves 1 followed by zeros one place up.
inline int acc_round(const DecimalAccumulator* src, DecimalAccumulator* dst, uint32_t mode,
                     int32_t scale, int32_t limit) {
  const uint32_t flags = mode | (src->form & ((mode & 0x3F) ? 0x80u : 0xBFu));
  const uint16_t exponent = src->exponent;
  const int32_t keep = limit < 0 ? round_keep(flags, exponent, scale) : limit;
  Nibbles n = nib_read(src);
  // In place the header stays; it is not reread as a whole, which would wait for the single
  // fields the operation before wrote.
  if (dst != src) std::memcpy(dst, src, offsetof(DecimalAccumulator, digits));
  if (keep >= kAccDigits) return -1;  // nothing is discarded

  const int rounded = nib_round(&n, keep);
  if (rounded < 0) return -1;
  nib_write(dst, n);
  if (rounded > 0) dst->exponent = round_carry_exponent(exponent, flags, &dst->status);
  return rounded;
}
