// A 64-bit work register into a decimal accumulator as a double, family a1 (table in crtna1.h).
//
// The value is an integer times a power of ten. When the integer converts to a double exactly and
// the power of ten is itself an exact double, one IEEE multiply or divide rounds the product
// correctly; otherwise the product is formed in the extended format, whose 140-bit fraction
// carries enough below the double's 53 bits that its conversion rounds correctly. No state, no
// locks, no allocation.
#include "rts/gencode/crtna1.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn60.h"
#include "rts/gencode/crtnext.h"
#include "rts/gencode/crtnextbits.h"

RT_MODULE_VERSION("crtna1");

namespace {

inline constexpr int kExactPowers = 22;  // 10^22 is the largest power of ten a double holds
inline constexpr int kDoubleBits = 53;

void register_into(uint64_t value, ptrdiff_t target, int32_t scale, bool is_signed,
                   ProgramFrame* frame) {
  crtn_reg_to_acc(static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32),
                  reinterpret_cast<DecimalAccumulator*>(work_base(frame) + target), scale,
                  is_signed);
}

// The worker of each entry, w<nnnn>, shared by the entry and its default.
#define CRTNA1_WORKER_R1(n, target, is_signed)                                                   \
  inline void w##n(int32_t scale, ProgramFrame* frame) {                                        \
    register_into(crtn_reg(frame, kWorkR1), target, scale, is_signed, frame);                    \
  }
#define CRTNA1_WORKER_PAIR(n, target, is_signed)                                                 \
  inline void w##n(int32_t scale, int32_t low, int32_t high, ProgramFrame* frame) {             \
    crtn_reg_set(frame, kWorkR2, crtn_pair(low, high));                                          \
    register_into(crtn_reg(frame, kWorkR2), target, scale, is_signed, frame);                    \
  }
#define CRTNA1_WORKER(n, shape, target, is_signed) CRTNA1_WORKER_##shape(n, target, is_signed)
#define CRTNA1_NONE(...)
CRTNA1_ROWS(CRTNA1_WORKER, CRTNA1_NONE, CRTNA1_NONE)

}  // namespace

double crtn_ext_scale10_to_double(ExtValue* x, int64_t n, uint8_t* status) {
  if (n > kExtScale10Reach || n < -kExtScale10Reach) {
    x->exponent = n > 0 ? kExtExpOverflow : kExtExpUnderflow;
  } else if (n != 0) {
    const int32_t exponent = x->exponent + crtn_ext_scale10(x, static_cast<int>(n), 1);
    x->exponent = exponent > kExpOverflow - 1 ? kExtExpOverflow
                  : exponent < 2              ? kExtExpUnderflow
                                              : static_cast<uint16_t>(exponent);
  }
  double d;
  const uint32_t range = crtn_ext_to_double(x, &d);
  if (range & kExtRangeError) *status |= static_cast<uint8_t>(range >> 16);
  return d;
}

void crtn_float_scale10(DecimalAccumulator* acc, int64_t n) {
  const double d = crtn_float_value(acc);
  if (n >= -kExactPowers && n <= kExactPowers) {
    crtn_float_set(acc, n >= 0 ? d * PowersOfTenDouble.power[n] : d / PowersOfTenDouble.power[-n]);
    return;
  }
  // Zero, the infinities and NaN are what they are at any scale.
  if (d == 0 || !std::isfinite(d)) return;
  ExtValue x;
  crtn_ext_from_double(d, &x);
  crtn_float_set(acc, crtn_ext_scale10_to_double(&x, n, &acc->status));
}

void crtn_reg_to_acc(uint32_t low, uint32_t high, DecimalAccumulator* acc, int32_t scale,
                     bool is_signed) {
  crtn_acc_init(acc, kFormFloat);
  const uint16_t tag = kFloatTagConverted;
  std::memcpy(reinterpret_cast<unsigned char*>(acc) + kFloatTagOffset, &tag, sizeof tag);
  const uint64_t value = uint64_t{high} << 32 | low;
  const bool negative = is_signed && (value >> 63) != 0;
  const uint64_t m = negative ? 0 - value : value;
  double d = 0;
  if (m != 0) {
    const int64_t n = int64_t{scale} - kScaleInteger;
    if (n >= -kExactPowers && n <= kExactPowers &&
        std::bit_width(m) - std::countr_zero(m) <= kDoubleBits) {
      const double exact = crtn_exact_double(m);
      d = n >= 0 ? exact * PowersOfTenDouble.power[n] : exact / PowersOfTenDouble.power[-n];
    } else {
      ExtValue x;
      crtn_ext_zero(&x);
      crtn_ext_set_top64(&x, m);
      x.exponent = kExtBias + 64;
      crtn_ext_normalise(&x);
      d = crtn_ext_scale10_to_double(&x, n, &acc->status);
    }
  }
  crtn_float_set(acc, negative ? -d : d);
}

// --- Entries -------------------------------------------------------------------------------------

#define CRTNA1_ENTRY_R1(n)                                                                       \
  extern "C" ZK_API void _zK##n(int32_t scale, ProgramFrame* frame) { w##n(scale, frame); }
#define CRTNA1_ENTRY_PAIR(n)                                                                     \
  extern "C" ZK_API void _zK##n(int32_t scale, int32_t low, int32_t high, ProgramFrame* frame) { \
    w##n(scale, low, high, frame);                                                              \
  }
#define CRTNA1_ENTRY(n, shape, target, is_signed) CRTNA1_ENTRY_##shape(n)
#define CRTNA1_DEFAULT_R1(n, m)                                                                  \
  extern "C" ZK_API void _zK##n(ProgramFrame* frame) { w##m(kScaleInteger, frame); }
#define CRTNA1_DEFAULT_PAIR(n, m)                                                                \
  extern "C" ZK_API void _zK##n(int32_t low, int32_t high, ProgramFrame* frame) {                \
    w##m(kScaleInteger, low, high, frame);                                                      \
  }

CRTNA1_R1_ROWS(CRTNA1_ENTRY, CRTNA1_DEFAULT_R1, CRTNA1_NONE)
CRTNA1_PAIR_ROWS(CRTNA1_ENTRY, CRTNA1_DEFAULT_PAIR, CRTNA1_NONE)
