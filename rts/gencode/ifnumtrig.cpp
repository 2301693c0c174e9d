// The double-precision numeric functions (ifnum.h): the logarithms and the circular functions by
// the methods of Cody and Waite, with their constants, argument reductions and rational forms.
//
// The reductions and the polynomials are evaluated in long double and rounded to double once at
// the end: in double the last steps round more than once, and COS(0) would come out one unit
// below 1. The constants are the algorithms' double-precision values. Built with
// -ffp-contract=off: no fused multiply-add changes a rounding. No state, no locks.
#include <cmath>

#include "rts/core/rtexport.h"
#include "rts/gencode/ifnum.h"

RT_MODULE_VERSION("ifnumtrig");

namespace {

using Ld = long double;

const Ld kEpsilon = std::ldexp(1.0L, -26);  // below it the rational forms add nothing
const double kTrigLimit = std::ldexp(1.0, 50);

// --- Logarithm ---------------------------------------------------------------------------------

constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kLogA0 = -64.124943423745581147, kLogA1 = 16.383943563021534222,
                 kLogA2 = -0.78956112887491257267;
constexpr double kLogB0 = -769.49932108494879777, kLogB1 = 312.03222091924532844,
                 kLogB2 = -35.667977739034646171;
constexpr double kLn2High = 0.693359375, kLn2Low = 2.121944400546905827679e-4;
constexpr double kLog10E = 0.4342944819032518;

// ln x of a positive finite x.
Ld natural_log(double x) {
  int n = 0;
  const Ld f = std::frexp(x, &n);
  Ld z;
  if (f > kSqrtHalf) {
    z = ((f - 0.5L) - 0.5L) / (f * 0.5L + 0.5L);
  } else {
    const Ld num = f - 0.5L;
    z = num / (num * 0.5L + 0.5L);
    --n;
  }
  const Ld w = z * z;
  const Ld r = z + z * w * ((kLogA2 * w + kLogA1) * w + kLogA0) /
                       (((w + kLogB2) * w + kLogB1) * w + kLogB0);
  const Ld xn = n;
  return xn * kLn2High + (r - xn * kLn2Low);
}

// --- Sine and cosine ---------------------------------------------------------------------------

constexpr double kPi = 3.141592653589793, kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.785398163397448279;
constexpr double kPiHigh = 3.1416015625, kPiLow = 8.908910206761538e-6;
// Arguments from kSinReduceFrom are first reduced by whole multiples of 65501488 x pi (an even
// count of pi, so the sign's parity is kept), held as a high part less a low part.
constexpr double kSinReduceFrom = 210828712;
constexpr double kSinPeriodHigh = 205778993.5, kSinPeriodLow = 1.2683580259818383e-9;
constexpr double kSinR[] = {-0.16666666666666666,   0.008333333333333165,
                            -0.0001984126984120184, 2.7557319210152756e-6,
                            -2.5052106798274583e-8, 1.605893649037159e-10,
                            -7.642917806891047e-13, 2.7204790957888847e-15};

// y less its whole multiples of high - low (y and both parts positive).
Ld reduce(Ld y, double high, double low) {
  const Ld k = std::floor(y / (static_cast<Ld>(high) - low));
  return (y - k * high) + k * low;
}

// sin x (cosine: sin(|x| + pi/2)).
Ld sine(double x, bool cosine) {
  Ld y = std::fabs(static_cast<Ld>(x));
  if (y >= kSinReduceFrom) y = reduce(y, kSinPeriodHigh, kSinPeriodLow);
  bool negative = !cosine && x < 0;
  const Ld shifted = cosine ? y + kHalfPi : y;
  const Ld n = std::round(shifted / kPi);
  if (std::fmod(n, 2.0L) != 0) negative = !negative;
  const Ld xn = cosine ? n - 0.5L : n;
  const Ld f = (y - xn * kPiHigh) + xn * kPiLow;
  Ld result = f;
  if (std::fabs(f) >= kEpsilon) {
    const Ld g = f * f;
    Ld r = kSinR[7];
    for (int i = 6; i >= 0; --i) r = r * g + kSinR[i];
    result = f + f * (r * g);
  }
  return negative ? -result : result;
}

// --- Tangent -----------------------------------------------------------------------------------

constexpr double kTanReduceFrom = 105414357;
constexpr double kTanPeriodHigh = 102889496.75, kTanPeriodLow = 6.341790129909192e-10;
constexpr double kHalfPiHigh = 1.57080078125, kHalfPiLow = 4.454455103380769e-6;
constexpr double kTanP[] = {-0.13338350006421962, 0.003424887823589059,
                            -0.000017861707342254428};
constexpr double kTanQ[] = {-0.46671683339755293, 0.025663832289440112,
                            -0.00031181531907010027, 4.981943399378651e-7};

Ld tangent(double x) {
  Ld y = std::fabs(static_cast<Ld>(x));
  if (y >= kTanReduceFrom) y = reduce(y, kTanPeriodHigh, kTanPeriodLow);
  const Ld n = std::round(y * 2 / kPi);
  const Ld f = (y - n * kHalfPiHigh) + n * kHalfPiLow;
  Ld num = f, den = 1;
  if (std::fabs(f) >= kEpsilon) {
    const Ld g = f * f;
    num = f + f * g * ((kTanP[2] * g + kTanP[1]) * g + kTanP[0]);
    den = (((kTanQ[3] * g + kTanQ[2]) * g + kTanQ[1]) * g + kTanQ[0]) * g + 1;
  }
  const Ld result = std::fmod(n, 2.0L) == 0 ? num / den : -den / num;
  return x < 0 ? -result : result;
}

// --- Arc sine and arc cosine -------------------------------------------------------------------

constexpr double kAsinP[] = {-27.368494524164255, 57.20822787789173, -39.68886299750488,
                             10.152522233806463, -0.6967457344735065};
constexpr double kAsinQ[] = {-164.2109671449856, 417.14430248260413, -381.8630336175015,
                             150.95270841030606, -23.823859153670238};

// asin x or acos x of |x| <= 1.
Ld arc_sine(double x, bool cosine) {
  Ld y = std::fabs(static_cast<Ld>(x));
  int i = cosine ? 1 : 0;
  Ld g;
  if (y > 0.5L) {
    i = 1 - i;
    g = ((0.5L - y) + 0.5L) * 0.5L;
    y = -2 * std::sqrt(g);
  } else {
    g = y * y;
  }
  Ld result = y;
  if (std::fabs(y) >= kEpsilon) {
    const Ld p = (((kAsinP[4] * g + kAsinP[3]) * g + kAsinP[2]) * g + kAsinP[1]) * g + kAsinP[0];
    const Ld q = ((((g + kAsinQ[4]) * g + kAsinQ[3]) * g + kAsinQ[2]) * g + kAsinQ[1]) * g +
                 kAsinQ[0];
    result = y + y * (g * p / q);
  }
  const Ld a = i == 1 ? kQuarterPi : 0.0L;
  if (!cosine) {
    if (i == 1) result = (a + result) + a;
    return x < 0 ? -result : result;
  }
  const Ld b = i == 1 ? kQuarterPi : kHalfPi;
  return x < 0 ? (b + result) + b : (a - result) + a;
}

// --- Arc tangent -------------------------------------------------------------------------------

constexpr double kTwoLessSqrt3 = 0.2679491924311227;
constexpr double kSqrt3LessOne = 0.7320508075688773, kSqrt3 = 1.7320508075688772;
constexpr double kAtanP[] = {-13.688768894191927, -20.505855195861653, -8.494624035132067,
                             -0.8375829936815006};
constexpr double kAtanQ[] = {41.06630668257578, 86.15734959713025, 59.57843614259735,
                             15.024001160028575};
constexpr double kAtanAdd[] = {0, 0.5235987755982989, 1.5707963267948966, 1.0471975511965979};

Ld arc_tangent(double x) {
  Ld f = std::fabs(static_cast<Ld>(x));
  int n = 0;
  if (f > 1) {
    f = 1 / f;
    n = 2;
  }
  if (f > kTwoLessSqrt3) {
    f = (((kSqrt3LessOne * f - 0.5L) - 0.5L) + f) / (f + kSqrt3);
    ++n;
  }
  Ld result = f;
  if (std::fabs(f) >= kEpsilon) {
    const Ld g = f * f;
    const Ld p = ((kAtanP[3] * g + kAtanP[2]) * g + kAtanP[1]) * g + kAtanP[0];
    const Ld q = (((g + kAtanQ[3]) * g + kAtanQ[2]) * g + kAtanQ[1]) * g + kAtanQ[0];
    result = f + f * (g * p / q);
  }
  if (n > 1) result = -result;
  result += kAtanAdd[n];
  return x < 0 ? -result : result;
}

}  // namespace

double if_num_float_function(IfFloatFunction function, double x, uint8_t* status) {
  *status = 0;
  switch (function) {
    case IfFloatFunction::kLog:
    case IfFloatFunction::kLog10: {
      if (x == 0 || std::isnan(x)) {
        *status = kIfNumDomain;
        return 0;
      }
      if (x < 0) {
        *status = kIfNumDomain;  // the logarithm of -x
        x = -x;
      }
      if (std::isinf(x)) {
        *status |= kIfNumTooLarge;
        return 0;
      }
      const Ld ln = natural_log(x);
      return static_cast<double>(function == IfFloatFunction::kLog ? ln : ln * kLog10E);
    }
    case IfFloatFunction::kSin:
    case IfFloatFunction::kCos:
    case IfFloatFunction::kTan:
      if (!(std::fabs(x) < kTrigLimit)) {  // NaN too
        *status = kIfNumTooLarge;
        x = 0;
      }
      if (function == IfFloatFunction::kTan) return static_cast<double>(tangent(x));
      return static_cast<double>(sine(x, function == IfFloatFunction::kCos));
    case IfFloatFunction::kAsin:
    case IfFloatFunction::kAcos:
      if (!(std::fabs(x) <= 1)) {
        *status = kIfNumDomain;
        return 0;
      }
      return static_cast<double>(arc_sine(x, function == IfFloatFunction::kAcos));
    case IfFloatFunction::kAtan:
      if (std::isnan(x)) {
        *status = kIfNumDomain;
        return 0;
      }
      return static_cast<double>(arc_tangent(x));
  }
  return 0;
}
