// The class word of an accumulator's value (crtnclassify.h). Reads the accumulator only; the
// decimal rule works on the normalised digits, the floating rule on the double.
#include "rts/gencode/crtnclassify.h"

#include <cmath>
#include <cstring>

#include "rts/core/rtexport.h"
#include "rts/gencode/crtn42.h"

RT_MODULE_VERSION("crtnclassify");

namespace {

uint32_t classify_double(const DecimalAccumulator* acc) {
  double x;
  std::memcpy(&x, reinterpret_cast<const unsigned char*>(acc) + (kWorkAccADouble - kWorkAccA),
              sizeof x);
  if (std::isnan(x)) return kClassValue | kClassNaN;
  uint32_t word = kClassValue | (std::signbit(x) ? kClassNegative : 0);
  const double m = std::fabs(x);
  if (std::isinf(m)) return word | kClassDigitsMore | kClassInfinite;
  if (m >= 1e38) {
    word |= kClassDigitsMore;
  } else if (m >= 1e18) {
    word |= kClassDigits38;
  } else if (m >= 1e9) {
    word |= kClassDigits18;
  } else if (m >= 1) {
    word |= kClassDigits9;
  }
  if (m != std::trunc(m)) word |= kClassFraction;
  return word;
}

uint32_t classify_decimal(const DecimalAccumulator* acc) {
  uint32_t word = kClassValue | (acc->form & kFormNegative ? kClassNegative : 0);
  const int extent = acc->exponent == kExpZero ? 0 : crtn_acc_digit_extent(acc, kAccDigits);
  if (extent == 0) return word;
  // The value is 0.d39 d38 ... x 10^e: e integer digits, the units digit being digit 40 - e.
  const int e = int{acc->exponent} - kExpBias;
  word |= crtn_class_magnitude(e);
  if (extent > e) return word | kClassFraction;
  if (e > kAccDigits) return word;  // the units digit lies below the stored ones: 0
  const int units = kAccDigits - e;
  const int digit = (acc->digits[units / 2] >> (units % 2 ? 4 : 0)) & 0x0F;
  if (digit % 2 == 0) return word;
  return word | (e == 1 && digit == 1 ? kClassOne : kClassOdd);
}

}  // namespace

uint32_t crtn_acc_classify(const DecimalAccumulator* acc) {
  const uint32_t status = uint32_t{acc->status} << kClassStatusShift;
  if (crtn_acc_is_float(acc)) return classify_double(acc) | status;
  if (crtn_acc_is_fixed(acc)) {
    DecimalAccumulator normal = *acc;
    crtn_acc_normalise(&normal);
    return classify_decimal(&normal) | status;
  }
  return classify_decimal(acc) | status;
}

uint32_t if_acc_classify(const DecimalAccumulator* acc) { return crtn_acc_classify(acc); }
