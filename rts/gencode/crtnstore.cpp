// The decimal accumulator's stores, fetches and size tests (crtnstore.h). A binary floating A is
// converted into a local decimal accumulator (SA keeps what the ROUNDED pair saved there), or, for
// binary items of at most 8 bytes and the 32-bit fetch, straight into the 64-bit register R2.
//
// A store reads the accumulator's 40 digits as one 160-bit number (digit k in bits 4k to 4k + 3,
// the accumulator's own word view). The receiving item's last digit position lies at accumulator
// digit a + 32747 - E + 40 (a its scale code, E the exponent): the store takes the window of
// digits from there, cut to the item's positions (digits outside the accumulator are zero), and
// writes it as display characters, packed bytes or a binary number. The window does in one shift
// what a digit-by-digit walk with a one-place shift for odd positions would do, with the same
// result. No state, no locks, no allocation.
#include "rts/gencode/crtnstore.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cassert>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnextbits.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtnnib.h"

RT_MODULE_VERSION("crtnstore");

namespace {

// Digit from (which may lie outside 0-39) moved to position 0.
inline Nibbles window(const Nibbles& d, int64_t from) {
  if (from >= kAccDigits || from <= -kAccDigits) return {0, 0};
  return from >= 0 ? nib_shift_down(d, static_cast<int>(from)) : nib_shift_up(d, static_cast<int>(-from));
}

// The low count (0-7) bytes of a little-endian word into count bytes at p.
inline void store_low_bytes(unsigned char* p, int32_t count, uint64_t bytes) {
  if (count & 4) {
    const auto four = static_cast<uint32_t>(bytes);
    std::memcpy(p, &four, sizeof four);
    p += 4;
    bytes >>= 32;
  }
  if (count & 2) {
    const auto two = static_cast<uint16_t>(bytes);
    std::memcpy(p, &two, sizeof two);
    p += 2;
    bytes >>= 16;
  }
  if (count & 1) *p = static_cast<unsigned char>(bytes);
}

// The low count (0-8) bytes of v, big-endian, ending at end.
inline void store_be(unsigned char* end, int32_t count, uint64_t v) {
  if (count == 8) {
    const uint64_t be = __builtin_bswap64(v);
    std::memcpy(end - 8, &be, sizeof be);
  } else if (count > 0) {
    store_low_bytes(end - count, count, __builtin_bswap64(v) >> (8 * (8 - count)));
  }
}

// Eight digits (digit 0 in bits 0-3) as eight display bytes in storage order (digit 0 last).
inline uint64_t display8(uint32_t digits, uint64_t zones) {
  uint64_t x = digits;
  x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
  x = (x | x << 8) & 0x00FF00FF00FF00FFULL;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0FULL;
  return __builtin_bswap64(x | zones);
}

// The digits (count at most 40) as count display characters ending at end.
// Groups of sixteen (or eight) go as one store each; a high-order rest goes as the group of the
// item's first sixteen (or eight) digits, over bytes already written with the same values; an
// item of fewer than eight digits goes in stores of four, two and one byte. Inlined, as is
// store_item_display: a call costs the short stores of most items more than their work.
[[gnu::always_inline]] inline void write_display(unsigned char* end, int32_t count,
                                                 const Nibbles& d, uint8_t zone) {
  assert(count <= kAccDigits);
  const uint64_t zones = 0x0101010101010101ULL * zone;
  if (count >= 16) {
    nib_display16(end - 16, static_cast<uint64_t>(d.lo), zone);
    if (count >= 32) nib_display16(end - 32, static_cast<uint64_t>(d.lo >> 64), zone);
    if (count % 16 != 0) {
      nib_display16(end - count, static_cast<uint64_t>(nib_shift_down(d, count - 16).lo), zone);
    }
  } else if (count >= 8) {
    const uint64_t low8 = display8(static_cast<uint32_t>(d.lo), zones);
    const uint64_t top8 = display8(static_cast<uint32_t>(d.lo >> (4 * (count - 8))), zones);
    std::memcpy(end - 8, &low8, sizeof low8);
    std::memcpy(end - count, &top8, sizeof top8);
  } else if (count > 0) {
    // Digit i of the word is its byte 7 - i as stored; keep the low count bytes of the value.
    store_low_bytes(end - count, count,
                    display8(static_cast<uint32_t>(d.lo), zones) >> (8 * (8 - count)));
  }
}

// The accumulator a store reads: r in the normal form (a fixed-form r normalised in place), or
// its rounding into scratch when r's form asks for rounding (0x80, 0x20) and the rounding at scale
// with limit (-1: the form's own) changed a digit.
const DecimalAccumulator* store_source(DecimalAccumulator* r, int32_t scale, int32_t limit,
                                       DecimalAccumulator* scratch) {
  assert((r->form & kFormFloatMask) != kFormFloat && "floating value converted by the caller");
  if ((r->form & kFormKindMask) == 0) crtn_acc_normalise(r);
  if (r->exponent >= 2 && r->exponent <= 65534 && (r->form & (kFormRounded | kFormRoundStored)) &&
      crtn_acc_round(r, scratch, 0, scale, limit) >= 0) {
    return scratch;
  }
  return r;
}

// The accumulator digit at the unit of an item's last position.
inline int64_t unit_digit(const DecimalAccumulator* v, int32_t scale) {
  return static_cast<int64_t>(scale) + 32747 - v->exponent + kAccDigits;
}

// The integer of v's digits down to the unit of scale, its lowest limit digits, modulo 2^128:
// 0 when no digit, or more than 40 digit positions, reach that unit.
u128 integer_part(const DecimalAccumulator* v, int32_t scale, int32_t limit) {
  const int64_t k = static_cast<int64_t>(v->exponent) - scale - 32747;
  if (k < 1 || k > kAccDigits) return 0;
  const Nibbles unit_up = window(nib_read(v), kAccDigits - k);
  return nib_to_binary(nib_low_digits(unit_up, std::min<int64_t>(limit, k)));
}

inline bool negative(const DecimalAccumulator* v) { return v->form & kFormNegative; }

// The count digits of an item whose last position has the scale: the window from the
// accumulator digit at its unit. Most stores take the first branch: the unit lies at digit 8 or
// above and the item has at most 32 digits, so that the window is one shift of the top 128 bits.
inline Nibbles item_digits(const DecimalAccumulator* v, int32_t scale, int32_t count) {
  const int64_t from = unit_digit(v, scale);
  if (from >= 8 && from < kAccDigits && count > 0 && count <= 32) {
    const Nibbles n = nib_read(v);
    u128 t = (static_cast<u128>(n.hi) << 96 | n.lo >> 32) >> (4 * (from - 8));
    if (count < 32) t &= (static_cast<u128>(1) << (4 * count)) - 1;
    return {t, 0};
  }
  return nib_low_digits(window(nib_read(v), from), count);
}

// A normal accumulator whose form asks for no rounding, or for ROUNDED alone.
inline bool plain_form(const DecimalAccumulator* v) {
  return (v->form & kFormKindMask) != 0 && (v->form & (kFormRounded | kFormRoundStored)) == 0;
}
inline bool rounded_form(const DecimalAccumulator* v) {
  return (v->form & kFormKindMask) != 0 &&
         (v->form & (kFormRounded | kFormRoundStored)) == kFormRounded;
}

// The count digits (at most 40) of an item at scale from a normal accumulator of the ROUNDED
// form, rounded half up at the item's unit by the digit below it as the general path rounds (a
// carry out of the item is dropped, as the store drops high-order digits). False when only the
// general path gives them: the unit at or below digit 0 (the rounding then keeps 39 digits).
bool rounded_item_digits(const DecimalAccumulator* v, int32_t scale, int32_t count, Nibbles* d) {
  const int64_t from = unit_digit(v, scale);
  if (from < 1 || count > kAccDigits) return false;
  *d = item_digits(v, scale, count);
  if (from <= kAccDigits) {
    if (nib_digit(nib_read(v), static_cast<int>(from - 1)) >= 5) {
      nib_add(*d, Nibbles{1, 0}, d);
      *d = nib_low_digits(*d, count);
    }
  }
  return true;
}

// The display digits of an item of count positions ending at end whose last position has the
// scale, 40 positions at a time from the last; answers whether any of them is nonzero.
[[gnu::always_inline]] inline bool store_item_display(unsigned char* end, int32_t count,
                                                      const DecimalAccumulator* v, int32_t scale,
                                                      uint8_t zone) {
  bool nonzero = false;
  for (; count > kAccDigits; count -= kAccDigits, end -= kAccDigits, scale += kAccDigits) {
    const Nibbles d = item_digits(v, scale, kAccDigits);
    write_display(end, kAccDigits, d, zone);
    nonzero |= !nib_zero(d);
  }
  const Nibbles d = item_digits(v, scale, count);
  write_display(end, count, d, zone);
  return nonzero || !nib_zero(d);
}

inline int32_t size_error(ProgramFrame* frame) {
  *work_base_size_test(frame) |= kSizeErrorBit;
  return 1;
}

// Rounding A to limit digits at scale carries into a new digit.
inline bool round_carries(const DecimalAccumulator* acc, int32_t scale, int32_t limit) {
  DecimalAccumulator scratch;
  return crtn_acc_round(acc, &scratch, 0, scale, limit) == 1;
}

// The external floating-point fit of A, whose form has 0x80 set for the test.
bool exp_fits(DecimalAccumulator* acc, int32_t length, int32_t scale) {
  if (acc->status != 0) return false;
  const int32_t mantissa = length & 0x3F;
  const int32_t exponent_digits = length >> 6;
  assert(exponent_digits < 19 && "exponent of more than 18 digits");
  const int64_t largest =
      static_cast<int64_t>(PowersOfTenInt64[std::min(exponent_digits, 18)]) - 1;
  DecimalAccumulator converted;
  if ((acc->form & kFormFloatMask) == kFormFloat) {
    const double x = crtn_float_value(acc);
    if (!std::isfinite(x)) return false;
    if (x == 0 || exponent_digits >= 3) return true;
    const double magnitude = std::fabs(x);
    if (exponent_digits == 2 && magnitude > 1e-62 && magnitude <= 9.4e98) return true;
    int e;
    std::frexp(magnitude, &e);
    const uint32_t word = crtn_dec_exponent_estimate(static_cast<uint32_t>(e + kExtBias));
    const uint32_t mark = word >> 30;
    int64_t t = int64_t{word & 0x3FFFFFFFu} - mantissa - scale - 32747;
    if (mark == 0) --t;
    if ((mark == 1 || mark == 3) || (t != largest && t != -largest - 1)) {
      return t >= -largest && t <= largest;
    }
    crtn_double_to_decimal(acc, &converted, 1);
    converted.form |= kFormRounded;
    acc = &converted;
  }
  if ((acc->form & kFormKindMask) == 0) crtn_acc_normalise(acc);
  if (acc->exponent == kExpZero) return true;
  const int64_t t = static_cast<int64_t>(acc->exponent) - mantissa - scale - 32747;
  if (t > largest) return false;
  if (t == largest) return !round_carries(acc, scale, mantissa);
  if (t >= -largest) return true;
  return t == -largest - 1 && round_carries(acc, scale, mantissa);
}

}  // namespace

int32_t crtn_int_to_display(uint32_t value, unsigned char* end, int32_t digits, uint8_t zone,
                            bool signed_flag) {
  const bool sign = value >> 31;
  if (signed_flag && sign) value = 0u - value;
  bool nonzero = false;
  for (; digits > 0; --digits) {
    const uint32_t digit = value % 10;
    value /= 10;
    *--end = static_cast<unsigned char>(zone + digit);
    nonzero |= digit != 0;
  }
  if (!nonzero) return 0;
  return kStoreNonzero + (sign ? kStoreNegative : 0);
}

int32_t crtn_acc_store_display(unsigned char* end, int32_t digits, int32_t scale,
                               ProgramFrame* frame, DecimalAccumulator* r,
                               int32_t exponent_digits, uint8_t zone) {
  (void)frame;
  if (exponent_digits == 0 && plain_form(r)) {
    // A normal value stored as it is: the common MOVE and arithmetic result. The sign goes into
    // the answer by a mask: a branch on it would follow the data.
    const int32_t sign = kStoreNegative & -static_cast<int32_t>(negative(r));
    if (!store_item_display(end, digits, r, scale, zone)) return 0;
    return kStoreNonzero + sign;
  }
  Nibbles rounded;
  if (exponent_digits == 0 && rounded_form(r) && rounded_item_digits(r, scale, digits, &rounded)) {
    write_display(end, digits, rounded, zone);
    return nib_zero(rounded) ? 0 : kStoreNonzero + (negative(r) ? kStoreNegative : 0);
  }
  DecimalAccumulator converted;
  if ((r->form & kFormFloatMask) == kFormFloat) {
    crtn_double_to_decimal(r, &converted, exponent_digits != 0);
    r = &converted;
  }
  if ((r->form & kFormKindMask) == 0) crtn_acc_normalise(r);
  int32_t limit = -1;
  if (exponent_digits > 0 && r->exponent >= 2 && r->exponent <= 65534 &&
      (r->form & (kFormRounded | kFormRoundStored))) {
    // Round to the mantissa's digits, fewer when the smallest exponent leaves fewer.
    assert(exponent_digits <= 9 && "exponent of more than 9 digits");
    const int64_t room = static_cast<int64_t>(r->exponent) - scale +
                         static_cast<int64_t>(PowersOfTenInt64[exponent_digits]) - 32748;
    if (room < 0) return 0;
    limit = static_cast<int32_t>(std::min<int64_t>(room, digits));
  }
  DecimalAccumulator scratch;
  const DecimalAccumulator* v = store_source(r, scale, limit, &scratch);
  const int32_t sign = negative(v) ? kStoreNegative : 0;
  int32_t result = kStoreNonzero;
  if (exponent_digits > 0) {
    const int64_t e = static_cast<int64_t>(PowersOfTenInt64[exponent_digits]);
    const int64_t exponent = v->exponent;
    const int64_t g = exponent - digits - scale - 32747;  // the exponent the mantissa needs
    int32_t error_class = 0;
    if (exponent == kExpUnderflow || (v->status & kStatusUnderflow)) {
      error_class = kStoreClassUnderflow;
    }
    if (exponent == kExpOverflow || g >= e || (v->status & kStatusOverflow)) {
      error_class = (error_class & ~kStoreExpNegative) | kStoreClassOverflow;
    }
    if (v->status & (0x01 | kStatusInvalid | kStatusDivideByZero)) {
      error_class = (error_class & ~kStoreExpNegative) | kStoreClassInvalid;
    }
    if (error_class != 0) return error_class + sign;
    if (exponent < 2 || g + digits - 1 <= -e) return 0;
    const int64_t h = std::max(g, 1 - e);
    crtn_int_to_display(static_cast<uint32_t>(h < 0 ? -h : h), end, exponent_digits, zone,
                        false);
    result = kStoreNonzero | (h != 0 ? kStoreExpNonzero : 0) | (h < 0 ? kStoreExpNegative : 0);
    end -= 8;
    scale += static_cast<int32_t>(h);
  }
  return store_item_display(end, digits, v, scale, zone) ? result + sign : 0;
}

int32_t crtn_acc_store_alnum(unsigned char* start, int32_t digits, int32_t length, int32_t scale,
                             ProgramFrame* frame, uint8_t zone, uint8_t fill) {
  if (length <= 0) return 0;
  DecimalAccumulator* a = work_acc_a(frame);
  if (length < digits) {
    return crtn_acc_store_display(start + length, length, scale + (digits - length), frame, a, 0,
                                  zone);
  }
  std::memset(start + digits, fill, static_cast<size_t>(length - digits));
  return crtn_acc_store_display(start + digits, digits, scale, frame, a, 0, zone);
}

void crtn_acc_store_binary(unsigned char* item, int32_t bytes, int32_t limit, int32_t scale,
                           ProgramFrame* frame, uint32_t mode) {
  DecimalAccumulator* a = work_acc_a(frame);
  const bool is_signed = mode & kBinarySigned;
  DecimalAccumulator converted;
  if ((a->form & kFormFloatMask) == kFormFloat) {
    if (bytes <= 8) {
      uint64_t v;
      crtn_double_to_int64(a, &v, limit, scale, is_signed ? 1 : 0);
      std::memcpy(work_base(frame) + kWorkR2, &v, sizeof v);
      if (mode & kBinaryLittleEndian) {
        store_low_bytes(item, bytes, v);
      } else {
        store_be(item, bytes, v);
      }
      return;
    }
    crtn_double_to_decimal(a, &converted, 0);
    a = &converted;
  }
  if ((a->form & kFormKindMask) == 0) crtn_acc_normalise(a);
  // At most 9 digits down to the unit: the 32-bit path, where the digit limit plays no part.
  if (a->exponent <= static_cast<int64_t>(scale) + 32756) limit = kAccDigits;
  DecimalAccumulator scratch;
  const DecimalAccumulator* v = store_source(a, scale, -1, &scratch);
  u128 x = integer_part(v, scale, limit);
  if (is_signed && negative(v)) x = -x;  // two's complement over 128 bits

  unsigned char buffer[16];
  std::memcpy(buffer, &x, sizeof buffer);
  assert(bytes <= 16 && "binary item beyond 16 bytes");
  const unsigned char fill = is_signed && (x >> 127) ? 0xFF : 0x00;
  const int32_t kept = std::min(bytes, 16);
  if (mode & kBinaryLittleEndian) {
    std::memcpy(item, buffer, static_cast<size_t>(kept));
    if (bytes > kept) std::memset(item + kept, fill, static_cast<size_t>(bytes - kept));
  } else {
    for (int32_t i = 0; i < kept; ++i) item[-1 - i] = buffer[i];
    if (bytes > kept) std::memset(item - bytes, fill, static_cast<size_t>(bytes - kept));
  }
}

namespace {

// The digits of a packed item from an A that is not a plain normal value (a double, the fixed
// form, or a form asking for rounding) into d; answers whether the value stored is negative.
// Out of line, so that the plain store needs none of its locals.
[[gnu::noinline]] bool packed_item_digits(DecimalAccumulator* a, int32_t scale, int32_t digits,
                                          Nibbles* d) {
  DecimalAccumulator converted;
  if ((a->form & kFormFloatMask) == kFormFloat) {
    crtn_double_to_decimal(a, &converted, 0);
    a = &converted;
  }
  const DecimalAccumulator* v = a;
  DecimalAccumulator scratch;
  if (!rounded_form(a) || !rounded_item_digits(a, scale, digits, d)) {
    v = store_source(a, scale, -1, &scratch);
    *d = item_digits(v, scale, digits);
  }
  return negative(v);
}

}  // namespace

uint8_t crtn_acc_store_packed(unsigned char* end, int32_t digits, int32_t scale,
                              ProgramFrame* frame, uint32_t flags) {
  const int sign_nibbles = flags == kPackedNoSign ? 0 : 1;
  assert(digits + sign_nibbles <= kAccDigits && "packed item beyond 20 bytes");
  DecimalAccumulator* a = work_acc_a(frame);
  Nibbles d;
  bool minus;
  if (plain_form(a)) {
    d = item_digits(a, scale, digits);
    minus = negative(a);
  } else {
    minus = packed_item_digits(a, scale, digits, &d);
  }
  uint8_t sign = 0;
  if (flags == kPackedSignF) sign = 0x0F;
  if (flags == kPackedSigned) sign = !nib_zero(d) && minus ? 0x0D : 0x0C;
  if (sign_nibbles) {
    d = digits < 32 ? Nibbles{d.lo << 4, 0} : nib_shift_up(d, 1);  // fewer than 32 digits: in lo
    d.lo |= sign;
  }
  // Big-endian: the low eight bytes of the value end the item, the next eight before them.
  const int32_t bytes = (digits + sign_nibbles + 1) / 2;
  const auto low8 = static_cast<uint64_t>(d.lo);
  if (bytes <= 8) {
    store_be(end, bytes, low8);
    return sign;
  }
  store_be(end, 8, low8);
  const auto next8 = static_cast<uint64_t>(d.lo >> 64);
  if (bytes <= 16) {
    store_be(end - 8, bytes - 8, next8);
    return sign;
  }
  store_be(end - 8, 8, next8);
  store_be(end - 16, bytes - 16, d.hi);
  return sign;
}

uint32_t crtn_acc_fetch_int32(int32_t limit, int32_t scale, ProgramFrame* frame,
                              bool signed_flag) {
  DecimalAccumulator* a = work_acc_a(frame);
  if ((a->form & kFormFloatMask) == kFormFloat) {
    uint64_t v;
    crtn_double_to_int64(a, &v, limit, scale, signed_flag ? 1 : 0);
    std::memcpy(work_base(frame) + kWorkR2, &v, sizeof v);
    return static_cast<uint32_t>(v);
  }
  DecimalAccumulator scratch;
  const DecimalAccumulator* v = store_source(a, scale, -1, &scratch);
  auto value = static_cast<uint32_t>(integer_part(v, scale, limit));
  if (signed_flag && negative(v)) value = 0u - value;
  return value;
}

int32_t crtn_acc_size_test(int32_t code, int32_t scale, ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  if (a->status != 0) return size_error(frame);
  if ((a->form & kFormFloatMask) == kFormFloat) return crtn_float_size_test(a, code, scale, frame);
  if ((a->form & kFormKindMask) == 0) crtn_acc_normalise(a);
  // The value's integer digits less the item's 18 - code.
  const int64_t q = static_cast<int64_t>(code) + a->exponent - 32785;
  if (q < 0) return 0;
  if (q > 0) return size_error(frame);
  if ((a->form & (kFormRounded | kFormRoundStored)) && round_carries(a, scale, -1)) {
    return size_error(frame);
  }
  return 0;
}

int32_t crtn_acc_exp_size_test(int32_t length, int32_t scale, ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  const uint8_t rounded = a->form & kFormRounded;
  a->form |= kFormRounded;
  const bool fits = exp_fits(a, length, scale);
  a->form = static_cast<uint8_t>((a->form & ~kFormRounded) | rounded);
  return fits ? 0 : size_error(frame);
}
