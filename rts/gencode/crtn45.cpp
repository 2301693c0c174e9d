// Decimal accumulator exponentiation, and the entries of family 45 (table in crtn45.h).
//
// The decimal road raises a base to m x 2^-j exactly as the multiply and square root compute,
// each step truncating: j square roots (or -j squarings) and then square-and-multiply over the
// bits of m, top bit first. The frame's B carries each multiplier into the multiply and is put
// back afterwards, so the caller sees B changed only where the reciprocal needs it. No state, no
// locks, no allocation.
#include "rts/gencode/crtn45.h"

#include <bit>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtnclassify.h"
#include "rts/gencode/crtnsqrt.h"

RT_MODULE_VERSION("crtn45");

namespace {

inline constexpr int kPowersOfFive = 27;  // 5^27 is the largest power of five below 2^64

inline bool unusable(const DecimalAccumulator* acc) { return acc->status & kStatusUnusable; }

// A := A x B with the multiplier put in B first.
void multiply_by(ProgramFrame* frame, const DecimalAccumulator& multiplier, uint32_t mode) {
  *work_acc_b(frame) = multiplier;
  crtn_acc_multiply(frame, mode);
}

// A := |A| ** bits on the decimal road, stopping at the first step that leaves A unusable.
// B is scratch.
void raise_decimal(ProgramFrame* frame, const PowerBits& bits, uint32_t mode) {
  DecimalAccumulator* a = work_acc_a(frame);
  for (int n = bits.k - bits.s; n > 0 && !unusable(a); --n) multiply_by(frame, *a, mode);
  for (int n = bits.k - bits.s; n < 0 && !unusable(a); ++n) crtn_acc_sqrt(frame, mode);
  const DecimalAccumulator factor = *a;
  for (int bit = bits.s - 2; bit >= 0 && !unusable(a); --bit) {
    multiply_by(frame, *a, mode);
    if ((bits.m >> bit & 1) != 0 && !unusable(a)) multiply_by(frame, factor, mode);
  }
}

}  // namespace

bool crtn_power_bits(const DecimalAccumulator* b, PowerBits* bits) {
  // |b| = digits x 10^scale, digits the significant digits as an integer.
  const int extent = crtn_acc_digit_extent(b, kAccDigits);
  if (extent > kBinaryDigits) return false;
  const uint64_t digits = binary_digits(b, extent);
  const int scale = int{b->exponent} - kExpBias - extent;
  uint64_t m;
  int j;
  if (scale >= 0) {
    if (scale >= kBinaryDigits) return false;
    const unsigned __int128 value = static_cast<unsigned __int128>(digits) * PowersOfTenInt64[scale];
    if (value >> 64 != 0) return false;
    const auto v = static_cast<uint64_t>(value);
    j = -std::countr_zero(v);
    m = v >> -j;
  } else {
    // digits has no factor 10, so digits / 10^-scale is dyadic only when 5^-scale divides it,
    // and the quotient is then odd.
    j = -scale;
    if (j > kPowersOfFive) return false;
    uint64_t five = 1;
    for (int i = 0; i < j; ++i) five *= 5;
    if (digits % five != 0) return false;
    m = digits / five;
  }
  if (m >> 32 != 0) return false;
  bits->m = static_cast<uint32_t>(m);
  bits->s = std::bit_width(m);
  bits->k = bits->s - j;
  return true;
}

void crtn_acc_power(ProgramFrame* frame, uint32_t mode) {
  DecimalAccumulator* a = work_acc_a(frame);
  DecimalAccumulator* b = work_acc_b(frame);
  DecimalAccumulator b_normal;
  const DecimalAccumulator* exponent = crtn_acc_operands(a, b, mode, &b_normal);
  if (exponent == nullptr) return;
  const uint32_t base_class = if_acc_classify(a), exponent_class = if_acc_classify(exponent);
  const bool base_zero = (base_class & (kClassMagnitudeMask | kClassFraction)) == 0;
  const bool exponent_zero = (exponent_class & (kClassMagnitudeMask | kClassFraction)) == 0;
  const bool exponent_negative = !exponent_zero && (exponent_class & kClassNegative) != 0;
  const bool base_negative = !base_zero && (base_class & kClassNegative) != 0;
  if ((base_zero && (exponent_zero || exponent_negative)) ||
      (base_negative && (exponent_class & kClassFraction) != 0)) {
    a->status |= kStatusInvalid;
    return;
  }

  const bool negative = base_negative && (exponent_class & kClassOdd) != 0;
  if (base_zero) return;
  if ((exponent_class & kClassOne) == kClassOne && !exponent_negative) return;
  if (exponent_zero || (base_class & kClassOne) == kClassOne) {
    const uint8_t status = a->status;
    crtn_acc_set_one(a, mode);
    a->status = status;
    if (negative) a->form |= kFormNegative;
    return;
  }

  PowerBits bits;
  if (!crtn_power_bits(exponent, &bits) || !crtn_power_decimal(bits)) {
    // The logarithm road needs the extended binary arithmetic.
    crtn_float_unsupported(__FILE__, __LINE__);
  }
  const DecimalAccumulator saved_b = *b;
  a->form &= static_cast<uint8_t>(~kFormNegative);
  raise_decimal(frame, bits, mode);
  a->form = static_cast<uint8_t>(crtn_form_of_mode(mode) | (negative ? kFormNegative : 0));
  if (!exponent_negative) {
    *b = saved_b;
    return;
  }
  if (unusable(a)) {
    *b = saved_b;
    const uint8_t status = a->status;
    const bool overflow = status & kStatusOverflow;
    a->status = static_cast<uint8_t>((status & ~(kStatusOverflow | kStatusUnderflow)) |
                                     (overflow ? kStatusUnderflow : kStatusOverflow));
    a->exponent = overflow ? kExpUnderflow : kExpOverflow;
    return;
  }
  *b = *a;
  crtn_acc_set_one(a, mode);
  crtn_acc_divide(frame, mode, (mode & kArithKindMask) == kArithDecimal32 ? 32 : 39,
                  kScaleInteger);
}

// --- Entries -------------------------------------------------------------------------------------

#define CRTN45_ENTRY(n, mode) \
  extern "C" ZK_API void _zK##n(ProgramFrame* frame) { crtn_acc_power(frame, mode); }
#define CRTN45_TWIN(n, mode) \
  extern "C" ZK_API void _tMc##n(ProgramFrame* frame) { crtn_acc_power(frame, mode); }
#define CRTN45_NONE(...)

CRTN45_ROWS(CRTN45_ENTRY, CRTN45_NONE, CRTN45_TWIN)
