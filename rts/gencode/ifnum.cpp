// The numeric intrinsic functions (ifnum.h) computed with the accumulator operations: signs and
// parts, the statistics, the remainders, powers, money, the constants and RANDOM.
//
// Every routine works in the call's result form: the arithmetic mode of each accumulator step is
// that form, so a decimal call keeps the form's digits and range and a floating call works on
// doubles. A and B are the routine's to use; values kept across steps live in local copies of
// accumulators, never in the caller's work registers R1-R3.
#include "rts/gencode/ifnum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "rts/core/cbmem.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtexport.h"
#include "rts/core/thrareas.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtnclassify.h"
#include "rts/gencode/crtnextbits.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtnsqrt.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("ifnum");

namespace {

using Acc = DecimalAccumulator;

constexpr uint16_t kTagMedian = 373;
constexpr int32_t kQuotientDigits = kAccDigits - 1;
constexpr int32_t kFactorialTable = 21;    // 0! to 21! from the tables
constexpr int64_t kFactorialLimit = 10000;
// E and PI as the accumulator holds them: 0.d1 d2 ... x 10, the 40th digit 0.
constexpr uint16_t kConstantExponent = 0x8000;
constexpr char kDigitsE[] = "2718281828459045235360287471352662497757";
constexpr char kDigitsPi[] = "3141592653589793238462643383279502884197";
constexpr int kKind2Cleared = 8;
constexpr double kDoubleE = 2.718281828459045, kDoublePi = 3.141592653589793;

Acc* acc_a(const IfCallState& s) { return work_acc_a(s.frame); }
Acc* acc_b(const IfCallState& s) { return s.acc_b; }
bool floating(const IfCallState& s) { return (s.form & kFormFloatMask) == kFormFloat; }
uint32_t mode_of(const IfCallState& s) { return s.form & kFormFloatMask; }
bool refused(uint32_t c) { return (c & kArgNotNumeric) != 0; }
bool is_zero(uint32_t value_class) {
  return (value_class & (kClassMagnitudeMask | kClassFraction)) == 0;
}
bool is_negative(const Acc* acc) {
  const uint32_t c = crtn_acc_classify(acc);
  return !is_zero(c) && (c & kClassNegative);
}

// The call ends with A's own status.
uint32_t finish(IfCallState& s) {
  return if_call_end(&s, uint32_t{acc_a(s)->status} << kCallStatusShift);
}

// acc := 0 in the call's form.
void set_zero(const IfCallState& s, Acc* acc) {
  if (floating(s)) {
    crtn_float_make(acc, 0.0, kFloatTagConverted, 0);
  } else {
    crtn_acc_init(acc, s.form_kept);
  }
}

// acc := v in the call's form.
void set_integer(const IfCallState& s, Acc* acc, int64_t v) {
  if (floating(s)) {
    crtn_float_make(acc, static_cast<double>(v), kFloatTagConverted, 0);
    return;
  }
  unsigned char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  crtn_acc_load_binary(bytes, sizeof v, kScaleInteger, acc, kBinaryLittleEndian | kBinarySigned);
  acc->form = static_cast<uint8_t>((acc->form & kFormNegative) | s.form_kept);
}

void negate(Acc* acc) {
  if (crtn_acc_is_float(acc)) {
    crtn_float_set(acc, -crtn_float_value(acc));
  } else if (acc->exponent != kExpZero) {
    acc->form ^= kFormNegative;
  }
}

// A := 0 and the call ends with status (an argument outside the domain, by default).
uint32_t answer_zero(IfCallState& s, uint8_t status = kIfNumDomain) {
  set_zero(s, acc_a(s));
  return if_call_end(&s, uint32_t{status} << kCallStatusShift);
}

// A := A op B in the call's form.
void add(const IfCallState& s) { crtn_acc_addsub(acc_b(s), acc_a(s), mode_of(s)); }
void subtract(const IfCallState& s) {
  crtn_acc_addsub(acc_b(s), acc_a(s), mode_of(s) | kArithSubtractBit);
}
void divide(const IfCallState& s) {
  crtn_acc_divide(s.frame, mode_of(s), kQuotientDigits, kScaleInteger);
}
// A := A / n.
void divide_by(const IfCallState& s, int64_t n) {
  set_integer(s, acc_b(s), n);
  divide(s);
}

// Calls step(k) for the expanded arguments from argument first on, each fetched into B, k
// counting them from 1; step answers false to stop. Answers 0, or the refusal of an argument that
// is not numeric.
template <class Step>
uint32_t each_argument(IfCallState& s, int32_t first, Step step) {
  if (first > s.argc) return 0;
  uint32_t index = static_cast<uint32_t>(first);
  for (int32_t k = 1;; ++k) {
    const uint32_t c = if_num_fetch_b(&s, index);
    if (refused(c)) return s.current > s.argc ? 0 : c;
    index = kFetchNext;
    if (!step(k)) return 0;
  }
}

// A := argument 1 and B := argument 2: answers 0, or the refusal of either.
uint32_t fetch_pair(IfCallState& s) {
  const uint32_t c = if_num_fetch_a(&s, 1);
  if (refused(c)) return c;
  const uint32_t d = if_num_fetch_b(&s, 2);
  return refused(d) ? d : 0;
}

// The current argument is alphanumeric text.
bool current_is_text(const IfCallState& s) {
  return (if_item_class(&s.item) & kArgNotNumeric) == kArgAlphanumeric;
}

// --- Signs and parts ---------------------------------------------------------------------------

// A := argument 1 in the call's form, then finish(A) unless it was refused.
template <class Finish>
uint32_t on_argument(IntrinsicCallRecord* call, Finish finish_a) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  const uint32_t c = if_num_fetch_a(&s, 1 | kFetchReround);
  if (refused(c)) return if_call_end(&s, c);
  return finish_a(s, acc_a(s));
}

uint32_t fn_abs(IntrinsicCallRecord* call) {
  return on_argument(call, [](IfCallState& s, Acc* a) {
    if (crtn_acc_is_float(a)) {
      crtn_float_set(a, std::fabs(crtn_float_value(a)));
    } else {
      a->form = static_cast<uint8_t>(a->form & ~kFormNegative);
    }
    return finish(s);
  });
}

uint32_t fn_sign(IntrinsicCallRecord* call) {
  return on_argument(call, [](IfCallState& s, Acc* a) {
    const uint32_t c = crtn_acc_classify(a);
    set_integer(s, a, is_zero(c) ? 0 : (c & kClassNegative) ? -1 : 1);
    return if_call_end(&s, 0);
  });
}

uint32_t fn_truncated(IntrinsicCallRecord* call, bool floor) {
  return on_argument(call, [floor](IfCallState& s, Acc*) {
    if_truncate(&s, floor);
    return finish(s);
  });
}

uint32_t fn_fraction_part(IntrinsicCallRecord* call) {
  return on_argument(call, [](IfCallState& s, Acc* a) {
    const Acc x = *a;
    if_truncate(&s, false);
    *acc_b(s) = *a;
    *a = x;
    subtract(s);
    return finish(s);
  });
}

// --- MAX, MIN and their ordinals -----------------------------------------------------------------

struct Extreme {
  uint32_t refused;             // the refusal of an argument, else 0
  int32_t position;             // the winner's position in the expanded list, from 1
  const unsigned char* text;    // alphanumeric arguments: the winner
  int32_t length;
};

// The greatest (most) or least argument; among equal ones the first. Numbers leave the winner in
// A; alphanumeric arguments are compared by the program's collation.
Extreme extreme(IfCallState& s, bool most) {
  Extreme e{0, 0, nullptr, 0};
  if (if_arg_fetch(&s, 1) != 0) return {kArgUnusable, 0, nullptr, 0};
  if (current_is_text(s)) {
    e.text = s.item.first;
    e.length = s.item.length;
    e.position = 1;
    for (int32_t k = 2;; ++k) {
      if (if_arg_fetch(&s, kFetchNext) != 0) return e;
      if (!current_is_text(s)) return {kArgUnusable, 0, nullptr, 0};
      const int32_t c = if_alnum_compare(&s, e.text, e.length, s.item.first, s.item.length);
      if (most ? c > 0 : c < 0) {
        e.text = s.item.first;
        e.length = s.item.length;
        e.position = k;
      }
    }
  }
  Acc* a = acc_a(s);
  e.refused = each_argument(s, 1, [&](int32_t k) {
    const int sign = k == 1 ? 0 : crtn_acc_compare(s.frame, mode_of(s));  // A against B
    if (k == 1 || (most ? sign < 0 : sign > 0)) {
      *a = *acc_b(s);
      e.position = k;
    }
    return true;
  });
  if (e.refused == 0 && e.position == 0) e.refused = kArgUnusable;
  return e;
}

uint32_t fn_extreme(IntrinsicCallRecord* call, bool most, bool ordinal) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  const Extreme e = extreme(s, most);
  if (e.refused != 0) return if_call_end(&s, e.refused);
  if (ordinal) {
    set_integer(s, acc_a(s), e.position);
    return if_call_end(&s, 0);
  }
  if (e.text == nullptr) return finish(s);
  // The winning text into the result item, at most the result's length.
  uint32_t capacity;
  std::memcpy(&capacity, s.descriptor + 8, sizeof capacity);
  const auto written = static_cast<int32_t>(
      std::min<uint32_t>(capacity, static_cast<uint32_t>(e.length)));
  std::memmove(call->items[0], e.text, static_cast<size_t>(written));
  return static_cast<uint32_t>(written);
}

// RANGE (MAX - MIN) and MIDRANGE ((MAX + MIN) / 2).
uint32_t fn_range(IntrinsicCallRecord* call, bool midrange) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  Extreme e = extreme(s, true);
  if (e.refused == 0 && e.text != nullptr) e.refused = kArgAlphanumeric;
  if (e.refused != 0) return if_call_end(&s, e.refused);
  const Acc high = *acc_a(s);
  e = extreme(s, false);
  if (e.refused != 0) return if_call_end(&s, e.refused);
  *acc_b(s) = *acc_a(s);
  *acc_a(s) = high;
  if (!midrange) {
    subtract(s);
    return finish(s);
  }
  add(s);
  divide_by(s, 2);
  return finish(s);
}

// --- SUM, MEAN, VARIANCE, STANDARD-DEVIATION, MEDIAN ---------------------------------------------

// Whether every argument is a binary item of at most 9 integer digits without decimal places.
bool small_binaries(IfCallState& s) {
  for (uint32_t index = 1; if_arg_fetch(&s, index) == 0; index = kFetchNext) {
    const TypedItemDescriptor& item = s.item;
    if (!(if_item_class(&item) & kArgBinary) || item.scale != kScaleInteger || item.digits < 1 ||
        item.digits > 9) {
      return false;
    }
  }
  return true;
}

// A := the sum of the arguments; answers 0 or a refusal. A nonzero status stops the adding.
uint32_t sum(IfCallState& s) {
  Acc* a = acc_a(s);
  if (s.expanded > 0 && small_binaries(s)) {
    // At most 2^31 values below 10^9 each: the sum fits 64 bits.
    int64_t total = 0;
    for (uint32_t index = 1;; index = kFetchNext) {
      int64_t v = 0;
      const uint32_t c = if_int64_fetch(&s, index, reinterpret_cast<unsigned char*>(&v));
      if (refused(c)) break;
      total += v;
    }
    set_integer(s, a, total);
    return 0;
  }
  set_zero(s, a);
  return each_argument(s, 1, [&](int32_t) {
    add(s);
    return a->status == 0;
  });
}

// A := the mean of the arguments; answers as if_call_end when the call ends here, else 0.
uint32_t mean(IfCallState& s, bool* ended) {
  *ended = true;
  if (s.expanded == 0) return answer_zero(s, kIfNumNoArgs);
  const uint32_t r = sum(s);
  if (r != 0) return if_call_end(&s, r);
  if (acc_a(s)->status != 0) return finish(s);
  divide_by(s, s.expanded);
  *ended = false;
  return 0;
}

uint32_t fn_sum(IntrinsicCallRecord* call) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  const uint32_t r = sum(s);
  return r != 0 ? if_call_end(&s, r) : finish(s);
}

uint32_t fn_mean(IntrinsicCallRecord* call) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  bool ended;
  const uint32_t r = mean(s, &ended);
  return ended ? r : finish(s);
}

// VARIANCE, or its square root.
uint32_t fn_variance(IntrinsicCallRecord* call, bool root) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  bool ended;
  const uint32_t r = mean(s, &ended);
  if (ended) return r;
  Acc* a = acc_a(s);
  Acc* b = acc_b(s);
  if (a->status != 0) return finish(s);
  const Acc average = *a;
  set_zero(s, a);
  Acc total = *a;
  const uint32_t refusal = each_argument(s, 1, [&](int32_t) {
    *a = *b;
    *b = average;
    subtract(s);
    *b = *a;
    crtn_acc_multiply(s.frame, mode_of(s));
    *b = *a;
    *a = total;
    add(s);
    total = *a;
    return a->status == 0;
  });
  if (refusal != 0) return if_call_end(&s, refusal);
  if (a->status != 0) return finish(s);
  divide_by(s, s.expanded);
  if (root && a->status == 0) crtn_acc_sqrt(s.frame, mode_of(s));
  return finish(s);
}

// The values in order by the accumulator compare, a stable bottom-up merge sort through work
// (as long as values). The floating compare is tolerant, so it is no strict weak ordering: a merge
// needs none, and any order it leaves has the same middle values within that tolerance.
void sort_values(IfCallState& s, Acc* values, Acc* work, int32_t n) {
  Acc* a = acc_a(s);
  Acc* b = acc_b(s);
  const auto less = [&](const Acc& x, const Acc& y) {
    *a = x;
    *b = y;
    return crtn_acc_compare(s.frame, mode_of(s)) < 0;
  };
  Acc* from = values;
  Acc* to = work;
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t low = 0; low < n; low += 2 * width) {
      const int32_t mid = std::min(low + width, n), high = std::min(low + 2 * width, n);
      int32_t i = low, j = mid, k = low;
      while (i < mid && j < high) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < high) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != values) std::memcpy(values, from, sizeof(Acc) * static_cast<size_t>(n));
}

uint32_t fn_median(IntrinsicCallRecord* call) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  const int32_t n = s.expanded;
  if (n == 0) return if_call_end(&s, kArgUnusable);
  Acc local[2];
  Acc* values = local;
  if (n > 2) {
    values = static_cast<Acc*>(
        mm_alloc(2 * sizeof(Acc) * static_cast<size_t>(n), nullptr, nullptr, 0, kTagMedian));
    if (values == nullptr) {
      set_zero(s, acc_a(s));
      return if_call_end(&s, uint32_t{kIfNumTooLarge} << kCallStatusShift | kCallFailed);
    }
  }
  int32_t loaded = 0;
  const uint32_t refusal = each_argument(s, 1, [&](int32_t k) {
    if (k > n) return false;
    values[k - 1] = *acc_b(s);
    loaded = k;
    return true;
  });
  uint32_t answer;
  if (refusal != 0 || loaded != n) {
    answer = if_call_end(&s, refusal != 0 ? refusal : kArgUnusable);
  } else {
    if (n > 2) sort_values(s, values, values + n, n);
    Acc* a = acc_a(s);
    if (n % 2 == 1) {
      *a = values[n / 2];
    } else {
      *a = values[n / 2 - 1];
      *acc_b(s) = values[n / 2];
      add(s);
      divide_by(s, 2);
    }
    answer = finish(s);
  }
  if (values != local) mm_free(values, nullptr, 0);
  return answer;
}

// --- REM and MOD ---------------------------------------------------------------------------------

// a - b x INTEGER-PART(a / b) (REM) or a - b x INTEGER(a / b) (MOD).
uint32_t fn_remainder(IntrinsicCallRecord* call, bool mod) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  Acc* a = acc_a(s);
  Acc* b = acc_b(s);
  if (const uint32_t c = fetch_pair(s); c != 0) return if_call_end(&s, c);
  const Acc dividend = *a, divisor = *b;
  if (mod && (crtn_acc_classify(a) & kClassFraction)) {
    return if_call_end(&s, uint32_t{kIfNumDomain} << kCallStatusShift);  // A keeps a
  }
  const uint32_t cb = crtn_acc_classify(b);
  if (is_zero(cb) || (mod && (cb & kClassFraction))) return answer_zero(s);
  divide(s);
  if (a->status != 0) return finish(s);
  if_truncate(&s, mod);
  *b = divisor;
  crtn_acc_multiply(s.frame, mode_of(s));
  *b = *a;
  *a = dividend;
  subtract(s);
  return finish(s);
}

// --- Powers --------------------------------------------------------------------------------------

// acc := digits (E or PI) in the decimal form form: 0.d1 d2 ... x 10 with the 40th digit 0, and
// for a form of kind 2 the eight lowest digits 0 as well.
void set_constant(Acc* acc, const char* digits, uint8_t form) {
  crtn_acc_init(acc, form | uint32_t{kConstantExponent} << 16);
  const int cleared = (form & kFormKindMask) == kFormNormal32 ? kKind2Cleared : 1;
  for (int k = cleared; k < kAccDigits; ++k) {
    const auto digit = static_cast<uint8_t>(digits[kAccDigits - 1 - k] - '0');
    acc->digits[k / 2] = static_cast<uint8_t>(acc->digits[k / 2] | digit << (k % 2 ? 4 : 0));
  }
}

uint32_t fn_sqrt(IntrinsicCallRecord* call) {
  return on_argument(call, [](IfCallState& s, Acc* a) {
    if (is_negative(a)) return answer_zero(s);
    if (!is_zero(crtn_acc_classify(a))) crtn_acc_sqrt(s.frame, mode_of(s));
    return finish(s);
  });
}

// E ** x or 10 ** x by the accumulator's exponentiation.
uint32_t fn_exp(IntrinsicCallRecord* call, bool ten) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  const uint32_t c = if_num_fetch_b(&s, 1);
  if (refused(c)) return if_call_end(&s, c);
  Acc* a = acc_a(s);
  if (ten) {
    set_integer(s, a, 10);
  } else if (floating(s)) {
    crtn_float_make(a, kDoubleE, kFloatTagConverted, 0);
  } else {
    set_constant(a, kDigitsE, s.form_kept);
  }
  crtn_acc_power(s.frame, mode_of(s));
  return finish(s);
}

// n! by the tables to 21, then by the product, which stops at the first status.
uint32_t fn_factorial(IntrinsicCallRecord* call) {
  // 0! to 20! exactly; 21! is 5109094217170944 x 10^4.
  static constexpr auto kTable = [] {
    std::array<uint64_t, kFactorialTable> t{};
    t[0] = 1;
    for (size_t n = 1; n < t.size(); ++n) t[n] = t[n - 1] * n;
    return t;
  }();
  static constexpr uint64_t k21Digits = 5109094217170944;
  static constexpr int k21Exponent = 4;
  IfCallState s;
  if_call_begin(&s, call, 1);
  int64_t n = 0;
  const uint32_t c = if_int64_fetch(&s, 1, reinterpret_cast<unsigned char*>(&n));
  if (refused(c)) return if_call_end(&s, c);
  if ((c & kClassFraction) || (!is_zero(c) && (c & kClassNegative))) return answer_zero(s);
  if ((c & (kClassMagnitudeMask & ~kClassDigits9)) || n > kFactorialLimit) {
    return answer_zero(s, kIfNumTooLarge);
  }
  Acc* a = acc_a(s);
  if (floating(s)) {
    double product = static_cast<double>(n);
    if (n <= kFactorialTable) {
      product = n == kFactorialTable ? static_cast<double>(k21Digits) * 1e4
                                     : static_cast<double>(kTable[static_cast<size_t>(n)]);
    }
    for (int64_t k = n - 1; n > kFactorialTable && k >= 2 && !std::isinf(product); --k) {
      product *= static_cast<double>(k);
    }
    if (std::isinf(product)) return answer_zero(s, kIfNumTooLarge);
    return if_num_answer_double(&s, product, 0);
  }
  if (n < kFactorialTable) {
    set_integer(s, a, static_cast<int64_t>(kTable[static_cast<size_t>(n)]));
    return if_call_end(&s, 0);
  }
  if (n == kFactorialTable) {
    set_integer(s, a, static_cast<int64_t>(k21Digits));
    a->exponent = static_cast<uint16_t>(a->exponent + k21Exponent);
    return if_call_end(&s, 0);
  }
  set_integer(s, a, n);
  for (int64_t k = n - 1; k >= 2 && a->status == 0; --k) {
    set_integer(s, acc_b(s), k);
    crtn_acc_multiply(s.frame, mode_of(s));
  }
  return finish(s);  // an overflow stops the product and stays in A
}

// --- Money ---------------------------------------------------------------------------------------

uint32_t fn_annuity(IntrinsicCallRecord* call) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  Acc* a = acc_a(s);
  Acc* b = acc_b(s);
  if (const uint32_t c = fetch_pair(s); c != 0) return if_call_end(&s, c);
  const Acc rate = *a, periods = *b;
  const uint32_t cp = crtn_acc_classify(b);
  if (is_negative(a) || (cp & kClassFraction) || is_zero(cp) || (cp & kClassNegative)) {
    return answer_zero(s);
  }
  if (is_zero(crtn_acc_classify(a))) {
    set_integer(s, a, 1);
    *b = periods;
    divide(s);
    return finish(s);
  }
  set_integer(s, b, 1);
  add(s);  // 1 + rate
  *b = periods;
  negate(b);
  crtn_acc_power(s.frame, mode_of(s));
  if (a->status != 0) return finish(s);
  *b = *a;
  set_integer(s, a, 1);
  subtract(s);
  *b = *a;
  *a = rate;
  divide(s);
  return finish(s);
}

uint32_t fn_present_value(IntrinsicCallRecord* call) {
  IfCallState s;
  if_call_begin(&s, call, 1);
  Acc* a = acc_a(s);
  Acc* b = acc_b(s);
  const uint32_t c = if_num_fetch_a(&s, 1);
  if (refused(c)) return if_call_end(&s, c);
  set_integer(s, b, 1);
  add(s);
  if (a->status != 0) return finish(s);
  const uint32_t cr = crtn_acc_classify(a);
  if (is_zero(cr) || (cr & kClassNegative)) return answer_zero(s);
  const Acc base = *a;
  Acc divisor, total;
  set_integer(s, &divisor, 1);
  set_zero(s, &total);
  const uint32_t refusal = each_argument(s, 2, [&](int32_t) {
    const Acc amount = *b;
    *a = divisor;
    *b = base;
    crtn_acc_multiply(s.frame, mode_of(s));
    divisor = *a;
    if (a->status != 0) return false;
    *a = amount;
    *b = divisor;
    divide(s);
    if (a->status != 0) return false;
    *b = *a;
    *a = total;
    add(s);
    total = *a;
    return a->status == 0;
  });
  if (refusal != 0) return if_call_end(&s, refusal);
  if (a->status == 0) *a = total;
  return finish(s);
}

// --- Constants and the double-precision functions ------------------------------------------------

uint32_t fn_constant(IntrinsicCallRecord* call, const char* digits, double value) {
  IfCallState s;
  if_call_begin(&s, call, 0);
  if (floating(s)) return if_num_answer_double(&s, value, 0);
  set_constant(acc_a(s), digits, s.form_kept);
  return if_call_end(&s, 0);
}

uint32_t fn_float(IntrinsicCallRecord* call, IfFloatFunction function) {
  IfCallState s;
  if_call_begin(&s, call, kBeginFloating);
  const uint32_t c = if_num_fetch_a(&s, 1);
  if (refused(c)) return if_call_end(&s, c);
  Acc* a = acc_a(s);
  if (!crtn_acc_is_float(a)) crtn_acc_to_double(a, a);
  if (a->status & kStatusUnusable) return finish(s);
  uint8_t status = 0;
  const double result = if_num_float_function(function, crtn_float_value(a), &status);
  return if_num_answer_double(&s, result, status);
}

// --- RANDOM --------------------------------------------------------------------------------------

uint32_t fn_random(IntrinsicCallRecord* call) {
  IfCallState s;
  if_call_begin(&s, call, kBeginFloating);
  CbThreadArea* area = cb_area(xe_caller_context().ctx);
  if (!area->random_set) {
    area->random_seed = kRandomFirstSeed;
    area->random_set = 1;
  }
  uint64_t seed = area->random_seed;
  if (s.argc >= 1) {
    int64_t given = 0;
    s.numeric_check = true;
    const uint32_t c = if_int64_fetch(&s, 1, reinterpret_cast<unsigned char*>(&given));
    s.numeric_check = false;
    if (refused(c)) return if_call_end(&s, c);
    // A refused seed leaves the sequence where it was. An infinite seed is an argument too large
    // to be meaningful: no 64-bit seed stands for it.
    if ((c & kClassFraction) || (!is_zero(c) && (c & kClassNegative))) return answer_zero(s);
    if (c & kClassInfinite) return answer_zero(s, kIfNumTooLarge);
    seed = static_cast<uint64_t>(given) * kRandomSeedFactor + kRandomFirstSeed;
  }
  seed = seed * kRandomMultiplier % kRandomModulus;
  area->random_seed = seed;
  return if_num_answer_double(&s, static_cast<double>(seed) * kRandomScale, 0);
}

}  // namespace

uint32_t if_num_answer_double(IfCallState* s, double value, uint8_t status) {
  Acc* a = work_acc_a(s->frame);
  a->form = static_cast<uint8_t>((a->form & 0xA8) | kFormFloat);
  crtn_float_tag_set(a, kIfNumComputedTag);
  crtn_float_set(a, value);
  return if_call_end(s, uint32_t{status} << kCallStatusShift);
}

// --- The routines --------------------------------------------------------------------------------

uint32_t CBL_FN_ABS(IntrinsicCallRecord* call) { return fn_abs(call); }
uint32_t CBL_FN_SIGN(IntrinsicCallRecord* call) { return fn_sign(call); }
uint32_t CBL_FN_INTEGER(IntrinsicCallRecord* call) { return fn_truncated(call, true); }
uint32_t CBL_FN_INTEGER0PART(IntrinsicCallRecord* call) { return fn_truncated(call, false); }
uint32_t CBL_FN_FRACTION0PART(IntrinsicCallRecord* call) { return fn_fraction_part(call); }
uint32_t CBL_FN_MAX(IntrinsicCallRecord* call) { return fn_extreme(call, true, false); }
uint32_t CBL_FN_MIN(IntrinsicCallRecord* call) { return fn_extreme(call, false, false); }
uint32_t CBL_FN_ORD0MAX(IntrinsicCallRecord* call) { return fn_extreme(call, true, true); }
uint32_t CBL_FN_ORD0MIN(IntrinsicCallRecord* call) { return fn_extreme(call, false, true); }
uint32_t CBL_FN_RANGE(IntrinsicCallRecord* call) { return fn_range(call, false); }
uint32_t CBL_FN_MIDRANGE(IntrinsicCallRecord* call) { return fn_range(call, true); }
uint32_t CBL_FN_MEDIAN(IntrinsicCallRecord* call) { return fn_median(call); }
uint32_t CBL_FN_SUM(IntrinsicCallRecord* call) { return fn_sum(call); }
uint32_t CBL_FN_MEAN(IntrinsicCallRecord* call) { return fn_mean(call); }
uint32_t CBL_FN_VARIANCE(IntrinsicCallRecord* call) { return fn_variance(call, false); }
uint32_t CBL_FN_STANDARD0DEVIATION(IntrinsicCallRecord* call) { return fn_variance(call, true); }
uint32_t CBL_FN_REM(IntrinsicCallRecord* call) { return fn_remainder(call, false); }
uint32_t CBL_FN_MOD(IntrinsicCallRecord* call) { return fn_remainder(call, true); }
uint32_t CBL_FN_SQRT(IntrinsicCallRecord* call) { return fn_sqrt(call); }
uint32_t CBL_FN_EXP(IntrinsicCallRecord* call) { return fn_exp(call, false); }
uint32_t CBL_FN_EXP10(IntrinsicCallRecord* call) { return fn_exp(call, true); }
uint32_t CBL_FN_LOG(IntrinsicCallRecord* call) { return fn_float(call, IfFloatFunction::kLog); }
uint32_t CBL_FN_LOG10(IntrinsicCallRecord* call) { return fn_float(call, IfFloatFunction::kLog10); }
uint32_t CBL_FN_SIN(IntrinsicCallRecord* call) { return fn_float(call, IfFloatFunction::kSin); }
uint32_t CBL_FN_COS(IntrinsicCallRecord* call) { return fn_float(call, IfFloatFunction::kCos); }
uint32_t CBL_FN_TAN(IntrinsicCallRecord* call) { return fn_float(call, IfFloatFunction::kTan); }
uint32_t CBL_FN_ASIN(IntrinsicCallRecord* call) { return fn_float(call, IfFloatFunction::kAsin); }
uint32_t CBL_FN_ACOS(IntrinsicCallRecord* call) { return fn_float(call, IfFloatFunction::kAcos); }
uint32_t CBL_FN_ATAN(IntrinsicCallRecord* call) { return fn_float(call, IfFloatFunction::kAtan); }
uint32_t CBL_FN_FACTORIAL(IntrinsicCallRecord* call) { return fn_factorial(call); }
uint32_t CBL_FN_ANNUITY(IntrinsicCallRecord* call) { return fn_annuity(call); }
uint32_t CBL_FN_PRESENT0VALUE(IntrinsicCallRecord* call) { return fn_present_value(call); }
uint32_t CBL_FN_E(IntrinsicCallRecord* call) { return fn_constant(call, kDigitsE, kDoubleE); }
uint32_t CBL_FN_PI(IntrinsicCallRecord* call) { return fn_constant(call, kDigitsPi, kDoublePi); }
uint32_t CBL_FN_RANDOM(IntrinsicCallRecord* call) { return fn_random(call); }
