// The extended binary format: its layout anchors, the power-of-ten tables and constants against
// exact values, the limb operations, the decimal-exponent estimate, the range codes of the
// conversions and of exp2.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <string>

#include "rts/gencode/crtnext.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/extvalue.h"

namespace {

using extbig::Num;

ExtValue from_double(double d) {
  ExtValue x;
  crtn_ext_from_double(d, &x);
  return x;
}

// The output starts at -7, a value that no check here expects, so a conversion that left it
// unwritten would show up as a mismatch. The answer code is optional and ignored when the pointer
// is null.
double to_double(const ExtValue& x, uint32_t* answer = nullptr) {
  double d = -7.0;
  const uint32_t a = crtn_ext_to_double(&x, &d);
  if (answer) *answer = a;
  return d;
}

TEST(ExtDouble, OneAndTheLargestDoubleAreExactAnchors) {
  const ExtValue one = from_double(1.0);
  EXPECT_EQ(one.form, kExtForm);
  EXPECT_EQ(one.exponent, 32768);
  // The value is f x 2^(exponent - 32907) with f a 140-bit integer, so a normalised fraction lies
  // in [0.5, 1). 1.0 is 0.5 x 2^1, hence exponent 32767 + 1. The leading bit sits at bit 29 of
  // words[4], with two bits of carry space above it.
  EXPECT_EQ(one.words[4], 0x20000000u);
  EXPECT_EQ(one.words[0] | one.words[1] | one.words[2] | one.words[3], 0u);
  uint32_t answer = 1;
  EXPECT_EQ(to_double(one, &answer), 1.0);
  EXPECT_EQ(answer, 0u);

  const ExtValue largest = from_double(-DBL_MAX);
  EXPECT_EQ(largest.form, kExtFormNegative);
  // DBL_MAX is just under 2^1024, so its fraction is just under 1 and its exponent is 32767 +
  // 1024.
  EXPECT_EQ(largest.exponent, 33791);
  EXPECT_EQ(to_double(largest, &answer), -DBL_MAX);
  EXPECT_EQ(answer, 0u);

  // 2^1024 (one unit in the last place above the largest double, rounded) is out of range.
  const ExtValue beyond = ext_make(extbig::shl(extbig::of(1), 139), 33792);
  EXPECT_EQ(to_double(beyond, &answer), INFINITY);
  EXPECT_EQ(answer, kExtOverflow);
  // Half a unit above the largest double rounds to even: up, out of range.
  Num half_up = extbig::sub(extbig::shl(extbig::of(1), 140), extbig::shl(extbig::of(1), 86));
  // A double keeps 53 of the 140 bits and drops 87, so the largest double has the fraction 2^140 -
  // 2^87 and half a unit is 2^86. The kept bits are all ones, an odd pattern, so the tie goes up
  // and carries to 2^1024.
  EXPECT_EQ(to_double(ext_make(half_up, 33791), &answer), INFINITY);
  EXPECT_EQ(answer, kExtOverflow);
}

TEST(ExtDouble, InfinityNaNZeroAndTheSmallest) {
  const ExtValue inf = from_double(-INFINITY);
  EXPECT_EQ(inf.form, kExtFormNegative);
  EXPECT_EQ(inf.exponent, kExtExpOverflow);
  EXPECT_EQ(inf.status, kStatusOverflow);
  const ExtValue nan = from_double(std::nan(""));
  EXPECT_EQ(nan.status, 0x01);
  uint32_t answer = 0;
  // NaN compares unequal to itself, so only isnan can check it. It shares the overflow answer with
  // the infinities; the status byte is what tells them apart in the extended value.
  EXPECT_TRUE(std::isnan(to_double(nan, &answer)));
  EXPECT_EQ(answer, kExtOverflow);
  EXPECT_EQ(to_double(inf, &answer), -INFINITY);
  EXPECT_EQ(answer, kExtOverflow);

  const ExtValue zero = from_double(0.0);
  EXPECT_EQ(zero.exponent, 0);
  EXPECT_EQ(to_double(zero, &answer), 0.0);
  EXPECT_EQ(answer, 0u);

  const double tiny = std::numeric_limits<double>::denorm_min();
  const ExtValue small = from_double(tiny);
  // The smallest denormal, 2^-1074, is 0.5 x 2^-1073, which gives 32767 - 1073. Unlike in the
  // double, the leading bit is normalised here.
  EXPECT_EQ(small.exponent, 31694);
  EXPECT_EQ(small.words[4], 0x20000000u);
  EXPECT_EQ(to_double(small, &answer), tiny);
  // The underflow code reports a result below DBL_MIN, not a loss: this round trip is exact and
  // still gets it.
  EXPECT_EQ(answer, kExtUnderflow);
  // Half the smallest denormal is a tie: to even, zero; a little more rounds up.
  const Num half = extbig::shl(extbig::of(1), 139);
  EXPECT_EQ(to_double(ext_make(half, 31693), &answer), 0.0);
  EXPECT_EQ(answer, kExtUnderflow);
  // One unit in the last of the 140 bits is enough to break the tie, so the conversion has to take
  // account of even the lowest dropped bits.
  EXPECT_EQ(to_double(ext_make(extbig::add(half, extbig::of(1)), 31693)), tiny);
  EXPECT_EQ(to_double(ext_make(half, 31600), &answer), 0.0);
  EXPECT_EQ(answer, kExtUnderflow);
  EXPECT_EQ(to_double(ext_make(half, kExtExpUnderflow), &answer), 0.0);
  EXPECT_EQ(answer, kExtUnderflow);
}

// --- Tables ----------------------------------------------------------------------------------

// x rounded half up to 141 significant bits, as a table record would hold it (exponent signed).
struct Record {
  // The power of two of the leading one: the number is value x 2^(exponent - 140), with value in
  // [2^140, 2^141). Table fractions therefore lie in [1, 2), one bit longer than those of an
  // ExtValue.
  int32_t exponent;
  Num value;
};

// Builds the reference record for 10^k from exact integers. round_to returns the shift with input
// = m x 2^shift, so adding 140 gives the exponent of the leading one. For k = 1 the shift is -137,
// the exponent 3 and the fraction 1.25.
Record power_of_ten(int k) {
  using namespace extbig;
  Num m;
  if (k >= 0) {
    const int shift = round_to(pow10(k), 141, &m);
    return {shift + 140, m};
  }
  const Num p = pow10(-k);
  const int b = bits(p);
  // With b the bit length of p, the quotient has 151 bits, ten more than are kept. Truncating it
  // does no harm, since rounding half up depends only on the first dropped bit. For k = -1, b is 4
  // and the shift 10, so the exponent is 10 + 140 - 150 - 4 = -4, as 0.1 = 1.6 x 2^-4.
  const int shift = round_to(divide(shl(of(1), 150 + b), p), 141, &m);
  return {shift + 140 - 150 - b, m};
}

void expect_record(const ExtTableEntry& entry, const Record& r, const std::string& what) {
  EXPECT_EQ(entry.exponent, r.exponent) << what;
  EXPECT_EQ(extbig::compare(ext_fraction(entry.words), r.value), 0) << what;
  // Comparing fractions checks the number; this also checks that the lowest word carries no bits
  // outside its limbs.
  EXPECT_EQ(entry.words[0] & ~kExtLimbMask, 0u) << what;
}

TEST(ExtTables, EveryPowerOfTenIsRoundedTo140BitsBelowItsLeadingOne) {
  const PowersOfTenExtendedTables& t = PowersOfTenExtended;
  for (int i = 1; i < 32; ++i) {
    // The index is a five-bit two's complement number: 1 to 15 stand for themselves and 16 to 31
    // for -16 to -1. Index 31 is thus 10^-1 in table1 and 10^-32 in table2. table3 instead is
    // centred on index 10.
    const int r = i < 16 ? i : i - 32;
    expect_record(t.table1[i], power_of_ten(r), "10^" + std::to_string(r));
    expect_record(t.table2[i], power_of_ten(32 * r), "10^" + std::to_string(32 * r));
  }
  for (int q = -10; q <= 10; ++q) {
    if (q) expect_record(t.table3[10 + q], power_of_ten(1024 * q), "10^" + std::to_string(1024 * q));
  }
  // Literal anchors, independent of the big-integer reference above. The leading one of an entry
  // is bit 30 of words[4], so 0x50000000 is 1.25 and 10 = 1.25 x 2^3.
  EXPECT_EQ(t.table1[1].exponent, 3);
  EXPECT_EQ(t.table1[1].words[4], 0x50000000u);
  EXPECT_EQ(t.table1[31].exponent, -4);
  EXPECT_EQ(t.table1[31].words[4], 0x66661999u);
  EXPECT_EQ(t.table3[11].exponent, 3401);
  EXPECT_EQ(t.table3[11].words[4], 0x64BB0EB0u);
  EXPECT_EQ(t.table3[12].exponent, 6803);
}

TEST(ExtTables, Ln2AndLog2eAreRoundedTo140Bits) {
  using namespace extbig;
  // ln 2 = 2 atanh(1/3) = sum of 2 / ((2k + 1) 3^(2k + 1)), to 2^-600.
  Num ln2;
  Num power = of(3);
  // ln2 and each term are integers scaled by 2^600, and the sum ends when a term truncates to
  // zero. Fewer than 200 terms are added, each short by less than one unit, so the error stays far
  // below the 141 bits compared.
  for (int k = 0;; ++k) {
    const Num term = divide(shl(of(2), 600), mul(of(2 * k + 1), power));
    if (zero(term)) break;
    ln2 = add(ln2, term);
    power = mul(power, of(9));
  }
  // 2^1200 divided by a value scaled by 2^600 leaves the reciprocal, log2 e, at the same scale of
  // 2^600.
  const Num log2e = divide(shl(of(1), 1200), ln2);
  Num m;
  const PowersOfTenExtendedTables& t = PowersOfTenExtended;
  int shift = round_to(ln2, 141, &m);
  // Unlike those of the powers of ten, the exponents of these two entries carry the bias of 32767.
  // ln 2 is about 1.386 x 2^-1, which gives 32766.
  expect_record(t.ln2, {32767 + shift + 140 - 600, m}, "ln 2");
  shift = round_to(log2e, 141, &m);
  expect_record(t.log2e, {32767 + shift + 140 - 600, m}, "log2 e");
  EXPECT_EQ(t.ln2.exponent, 32766);
  EXPECT_EQ(t.ln2.words[4], 0x58B902FEu);
  EXPECT_EQ(t.log2e.exponent, 32767);
  EXPECT_EQ(t.log2e.words[4], 0x5C550765u);
}

TEST(ExtTables, DoublePowersAndBiasConstants) {
  const PowersOfTenDoubleTable& t = PowersOfTenDouble;
  double p = 1.0;
  // The running product is exact up to 10^22, because 5^22 is below 2^53, so plain equality is the
  // right check. Going further would compare against a rounded product.
  for (int k = 0; k <= 22; ++k, p *= 10.0) EXPECT_EQ(t.power[k], p) << k;
  // The two bit patterns are 1.5 x 2^84 and 1.5 x 2^52.
  EXPECT_EQ(std::bit_cast<uint64_t>(t.bias_int64), 0x4538000000000000u);
  EXPECT_EQ(std::bit_cast<uint64_t>(t.bias_int52), 0x4338000000000000u);
  EXPECT_EQ(t.bias_big, 0x1.8p84 + 0x1.8p52);
  EXPECT_DOUBLE_EQ(t.bias_big, 2.90142196775065e25);
  EXPECT_EQ(t.bias_round, 6755399441055744.0);
}

TEST(ExtScale10, MinusOneUsesTheTenthOfTableOne) {
  ExtValue x = from_double(1.0);
  const int32_t change = crtn_ext_scale10(&x, -1, 1);
  // 1.0 = 0.5 x 2^1 times 1.6 x 2^-4 is 0.8 x 2^-3.
  EXPECT_EQ(change, -4);
  // A table fraction of 1.6 is held as 1.6 x 2^140. The product fraction 0.8 is held as 0.8 x
  // 2^140, half of that, hence the shift by one.
  const Num expected = extbig::shr(ext_fraction(PowersOfTenExtended.table1[31].words), 1);
  EXPECT_EQ(extbig::compare(ext_fraction(x), expected), 0);
  // Scaling returns the change of the binary exponent instead of applying it; here the caller
  // would go from 32768 to 32764.
  EXPECT_EQ(x.exponent, 32768);  // left to the caller
}

// --- Limb operations -------------------------------------------------------------------------

TEST(ExtLimbs, NormaliseShiftAndIncrement) {
  ExtValue x = ext_make(extbig::of(0x2A), 32800);
  // 0x2A has six significant bits, so it moves up by 140 - 6 = 134 places and the exponent drops
  // by as much, which keeps the value unchanged. A zero fraction has no leading bit and is
  // reported as -1.
  EXPECT_EQ(crtn_ext_normalise(&x), 134);
  EXPECT_EQ(x.exponent, 32800 - 134);
  EXPECT_EQ(x.words[4], 0x2A000000u);
  ExtValue z{};
  EXPECT_EQ(crtn_ext_normalise(&z), -1);
  // A pending carry in the top word's carry space moves down.
  ExtValue carried = ext_make(extbig::of(0), 32768);
  // Bit 30 of the top word weighs 2^140, one place above the fraction. Normalising halves the
  // fraction and raises the exponent by one, yet returns 0, as nothing was moved up.
  carried.words[4] = 0x40000000u;
  EXPECT_EQ(crtn_ext_normalise(&carried), 0);
  EXPECT_EQ(carried.exponent, 32769);
  EXPECT_EQ(carried.words[4], 0x20000000u);

  // Ones in only the highest and the lowest limb make bits lost at either end visible.
  const Num f = extbig::add(extbig::shl(extbig::of(0x3FFF), 126), extbig::of(0x3FFF));
  const ExtValue src = ext_make(f, 33000, true);
  ExtValue dst{};
  // The result 1 says that nonzero bits were shifted out, here the three lowest ones. The shift
  // copies form and exponent unchanged, so adjusting the exponent is up to the caller.
  EXPECT_EQ(crtn_ext_shift_down(&src, &dst, 3, 1), 1);
  EXPECT_EQ(extbig::compare(ext_fraction(dst), extbig::shr(f, 3)), 0);
  EXPECT_EQ(dst.form, kExtFormNegative);
  EXPECT_EQ(dst.exponent, 33000);
  EXPECT_EQ(crtn_ext_shift_down(&src, &dst, 140, 1), 1);
  EXPECT_TRUE(extbig::zero(ext_fraction(dst)));
  // With the reduced flag only the top six limbs, bits 56 to 139, take part. The top limb moves
  // from bit 126 to bit 106, still inside that window, so nothing counts as lost.
  EXPECT_EQ(crtn_ext_shift_down(&src, &dst, 20, 0), 0);  // the low limbs are not looked at
  // Shifting up drops what passes bit 139: the top limb loses its two highest ones and keeps
  // twelve.
  crtn_ext_shift_up(&src, &dst, 2);
  EXPECT_EQ(extbig::compare(ext_fraction(dst),
                            extbig::add(extbig::shl(extbig::of(0x0FFF), 128), extbig::of(0xFFFC))),
            0);
  crtn_ext_shift_up(&src, &dst, 140);
  EXPECT_TRUE(extbig::zero(ext_fraction(dst)));

  // All 140 bits are ones, so the increment carries through every limb to 2^140, which is
  // renormalised to 2^139 with the exponent one higher.
  ExtValue all = ext_make(extbig::sub(extbig::shl(extbig::of(1), 140), extbig::of(1)), 40000);
  crtn_ext_increment(&all, 1);
  EXPECT_EQ(all.exponent, 40001);
  EXPECT_EQ(all.words[4], 0x20000000u);
  EXPECT_EQ(all.words[0], 0u);
  ExtValue part = ext_make(extbig::shl(extbig::of(1), 139), 40000);
  crtn_ext_increment(&part, 0);
  EXPECT_EQ(part.words[2], 1u);  // limb 4, the lowest of the top six
}

// The operation is y + x or y - x: the subtract flag negates x, the first argument of
// crtn_ext_addsub, not the second.
struct AddCase {
  double y, x;
  int subtract;
  double sum;
};

TEST(ExtArithmetic, AddSubtractAndMultiplyOfSmallValues) {
  // Besides signs and zeros, the cases cover an operand far below the last bit of the other (1e300
  // and 1e-300), a difference that only rounds back to 1.0 on conversion to double, and a carry
  // through a full 53-bit significand up to 2.0.
  const AddCase cases[] = {
      {1.5, 2.25, 0, 3.75},   {1.5, 2.25, 1, -0.75}, {-1.5, 2.25, 0, 0.75},
      {2.25, 2.25, 1, 0.0},   {0.0, -3.0, 0, -3.0},  {0.0, -3.0, 1, 3.0},
      {1e300, 1e-300, 0, 1e300}, {1.0, 0x1p-60, 1, 1.0 - 0x1p-60},
      {0x1.fffffffffffffp0, 0x1p-52, 0, 2.0},
  };
  for (const AddCase& c : cases) {
    const ExtValue x = from_double(c.x), y = from_double(c.y);
    ExtValue out;
    const uint32_t answer = crtn_ext_addsub(&x, &y, &out, 1, c.subtract);
    EXPECT_EQ(answer, out.exponent) << c.y << " " << c.x;
    EXPECT_EQ(to_double(out), c.sum) << c.y << (c.subtract ? " - " : " + ") << c.x;
    const ExtValue product_in = from_double(c.x);
    crtn_ext_multiply(&product_in, &y, &out, 1);
    // The product of two 53-bit significands has at most 106 bits and fits the 140 exactly. The
    // only rounding is the one to double, so the result must equal the hardware product.
    EXPECT_EQ(to_double(out), c.x * c.y) << c.y << " * " << c.x;
  }
  // Doubling this value would need exponent 65535, already the overflow side. The product of the
  // small values would get 16000 + 16000 - 32768, which is negative.
  ExtValue big = ext_make(extbig::shl(extbig::of(1), 139), 65534), out;
  EXPECT_EQ(crtn_ext_addsub(&big, &big, &out, 1, 0), kExtOverflow);
  EXPECT_EQ(out.exponent, kExtExpOverflow);
  EXPECT_EQ(out.status, kStatusOverflow);
  EXPECT_EQ(crtn_ext_multiply(&big, &big, &out, 1), kExtOverflow);
  ExtValue small = ext_make(extbig::shl(extbig::of(1), 139), 16000);
  EXPECT_EQ(crtn_ext_multiply(&small, &small, &out, 1), kExtUnderflow);
  EXPECT_EQ(out.exponent, kExtExpUnderflow);
  EXPECT_EQ(out.status, kStatusUnderflow);
  // The reduced flag keeps six limbs.
  const ExtValue third = from_double(1.0 / 3.0);
  crtn_ext_multiply(&third, &third, &out, 0);
  EXPECT_EQ(out.words[0] | out.words[1], 0u);
  EXPECT_NEAR(to_double(out), 1.0 / 9.0, 1e-16);
}

// --- Decimal-exponent estimate ---------------------------------------------------------------

// ceil(e x log10 2) with log10 2 to 30 digits: e x log10 2 lies at least 1e-6 from an integer for
// 0 < |e| <= 32768, far beyond the 4e-26 the truncated constant can move it.
int64_t ceil_log10_2(int64_t e) {
  const __int128 l = static_cast<__int128>(301029995663981195ll) * 1000000000000ll + 213738894724ll;
  const __int128 scale = static_cast<__int128>(1000000000000000ll) * 1000000000000000ll;
  const __int128 p = e * l;
  // Integer division truncates toward zero, which is already the ceiling for negative products, so
  // only positive ones are bumped. For e = 10, 3.01 becomes 4; for e = -3, -0.90 becomes 0. The
  // products stay near 10^34, well within 128 bits.
  __int128 q = p / scale;
  if (p % scale != 0 && p > 0) ++q;
  return static_cast<int64_t>(q);
}

TEST(ExtEstimate, EveryBinaryExponent) {
  for (uint32_t a = 0; a <= 65535; ++a) {
    const uint32_t answer = crtn_dec_exponent_estimate(a);
    const int64_t e = int64_t{a} - 32767;
    ASSERT_EQ(answer & 0x3FFFFFFFu, 32767 + ceil_log10_2(e)) << a;
    // A power of ten in [2^(e-1), 2^e) makes the decimal exponent of the values there uncertain.
    const bool power_inside = ceil_log10_2(e - 1) != ceil_log10_2(e);
    ASSERT_EQ((answer & 0xC0000000u) == 0, power_inside) << a;
  }
  EXPECT_EQ(crtn_dec_exponent_estimate(32767) & 0x3FFFFFFFu, 32767u);
}

// --- Accumulators ----------------------------------------------------------------------------

TEST(ExtAcc, RangesOfTheConversions) {
  ExtValue x;
  // The binary exponent reaches 2^-32766 to 2^32767: 5 x 10^-9864 to 9 x 10^9863 in decimal;
  // beyond 10000 digits the accumulator's exponent is refused before any scaling.
  struct FromCase {
    uint16_t exponent;
    // Zero here stands for success, in which case the function returns the exponent of the result.
    uint32_t answer;
  };
  const FromCase from_cases[] = {{42631, 0}, {42632, kExtOverflow}, {42768, kExtOverflow},
                                 {65535, kExtOverflow}, {22904, 0}, {22903, kExtUnderflow},
                                 {22766, kExtUnderflow}, {1, kExtUnderflow}};
  DecimalAccumulator in;
  for (const FromCase& c : from_cases) {
    in = acc_of("5", c.exponent, kFormNormal | kFormNegative);
    const uint32_t answer = crtn_ext_from_acc(&in, &x, 1);
    EXPECT_EQ(answer, c.answer ? c.answer : x.exponent) << c.exponent;
    EXPECT_EQ(x.form, kExtFormNegative);
    if (c.answer) {
      // A failing answer carries the status byte in bits 16 to 23, and the same byte is stored in
      // the value.
      EXPECT_EQ(x.status, c.answer >> 16 & 0xFF) << c.exponent;
    }
  }
  in = acc_of("", 0);
  EXPECT_EQ(crtn_ext_from_acc(&in, &x, 1), 0u);
  EXPECT_EQ(x.exponent, 0);

  // With range bits 0x08 the result's exponent must lie in 32668..32866.
  struct RangeCase {
    uint16_t exponent;
    uint8_t status;
    uint16_t result;
  };
  const RangeCase cases[] = {{32866, 0, 32866}, {32867, kStatusOverflow, kExpOverflow},
                             {32668, 0, 32668}, {32667, kStatusUnderflow, kExpUnderflow}};
  for (const RangeCase& c : cases) {
    in = acc_of("25", c.exponent, kFormNormal | kFormNegative);
    crtn_ext_from_acc(&in, &x, 1);
    DecimalAccumulator out;
    crtn_ext_to_acc(&x, &out, 39, kFormNormal | kFormRange99);
    EXPECT_EQ(out.status, c.status) << c.exponent;
    EXPECT_EQ(out.exponent, c.result) << c.exponent;
    EXPECT_EQ(out.form, kFormNormal | kFormRange99 | kFormNegative);
    // The same x converts again without the range bits, so exponents just outside the narrow range
    // now come through with their digits intact.
    crtn_ext_to_acc(&x, &out, 39, kFormNormal);
    EXPECT_TRUE(acc_holds(out, kFormNormal | kFormNegative, 0, c.exponent, "25")) << c.exponent;
  }
  // 9.99...9 (40 nines) to 39 digits carries into the exponent.
  in = acc_of(std::string(40, '9'), 32768);
  crtn_ext_from_acc(&in, &x, 1);
  DecimalAccumulator out;
  crtn_ext_to_acc(&x, &out, 0, kFormNormal);
  EXPECT_TRUE(acc_holds(out, kFormNormal, 0, 32769, "1"));
  // Fifty digits would have room for all forty nines, and 140 bits tell them from 1. The carry to
  // 1 therefore shows that the limit is capped below forty.
  crtn_ext_to_acc(&x, &out, 50, kFormNormal32);
  EXPECT_TRUE(acc_holds(out, kFormNormal32, 0, 32769, "1"));
  in = acc_of("1234567890123456789", 32770);
  crtn_ext_from_acc(&in, &x, 1);
  crtn_ext_to_acc(&x, &out, 5, kFormNormal);
  EXPECT_TRUE(acc_holds(out, kFormNormal, 0, 32770, "12346"));

  // Reserved exponents are translated directly, with no digits: zero gives exponent 0, the other
  // two the accumulator's own markers and status. The sign and the requested form bits are kept.
  ExtValue special = ext_make(extbig::of(0), kExtExpZero);
  crtn_ext_to_acc(&special, &out, 39, kFormNormal32 | kFormRoundStored);
  EXPECT_TRUE(acc_holds(out, kFormNormal32 | kFormRoundStored, 0, 0, ""));
  special = ext_make(extbig::of(0), kExtExpOverflow, true);
  crtn_ext_to_acc(&special, &out, 39, kFormNormal);
  EXPECT_TRUE(acc_holds(out, kFormNormal | kFormNegative, kStatusOverflow, kExpOverflow, ""));
  special = ext_make(extbig::of(0), kExtExpUnderflow);
  crtn_ext_to_acc(&special, &out, 39, kFormNormal);
  EXPECT_TRUE(acc_holds(out, kFormNormal, kStatusUnderflow, kExpUnderflow, ""));
}

TEST(ExtAcc, DyadicValuesAreExact) {
  const char* digits[] = {"5", "25", "125", "0625", "3125", "15625", "75", "762939453125"};
  const double values[] = {0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625, 0.75, 7.62939453125e-6};
  const uint16_t exponents[] = {32767, 32767, 32767, 32767, 32766, 32766, 32767, 32762};
  for (int i = 0; i < 8; ++i) {
    std::string d = digits[i];
    // The accumulator wants a nonzero first digit, so a leading zero in the text is removed and
    // paid for in the exponent: 0.0625 becomes 625 with 32766.
    const DecimalAccumulator in = acc_of(d[0] == '0' ? d.substr(1) : d,
                                         static_cast<uint16_t>(exponents[i] - (d[0] == '0')));
    ExtValue x;
    crtn_ext_from_acc(&in, &x, 1);
    const ExtValue exact = from_double(values[i]);
    EXPECT_EQ(x.exponent, exact.exponent) << d;
    // These fractions have power-of-two denominators and fit in 140 bits, so decimal scaling has
    // to land on the exact value, not merely near it.
    EXPECT_EQ(extbig::compare(ext_fraction(x), ext_fraction(exact)), 0) << d;
  }
}

// --- exp2 ------------------------------------------------------------------------------------

TEST(ExtExp2, RangeCodesAndTrustedDigits) {
  ExtValue x = from_double(32768.0);
  EXPECT_EQ(crtn_ext_exp2(&x, 1), kExtOverflow);
  EXPECT_EQ(x.exponent, kExtExpOverflow);
  x = from_double(-32768.0);
  EXPECT_EQ(crtn_ext_exp2(&x, 1), kExtUnderflow);
  EXPECT_EQ(x.exponent, kExtExpUnderflow);
  x = from_double(32766.5);
  EXPECT_EQ(crtn_ext_exp2(&x, 1), kExtOverflow);  // exponent 65534 is beyond exp2's reach
  x = from_double(-32766.0);
  EXPECT_EQ(crtn_ext_exp2(&x, 1), 36u);
  // 2^-32766 is 0.5 x 2^-32765, hence exponent 2. One power lower would need exponent 1, which is
  // already reported as underflow.
  EXPECT_EQ(x.exponent, 2);
  x = from_double(-32767.0);
  EXPECT_EQ(crtn_ext_exp2(&x, 1), kExtUnderflow);

  struct DigitsCase {
    double argument;
    uint32_t digits;
  };
  const DigitsCase cases[] = {{0.0, 39},    {127.5, 39},   {-126.5, 39}, {1023.5, 38},
                              {-1023.5, 37}, {8191.5, 37}, {8192.5, 36}, {-8192.5, 36}};
  // On success exp2 returns how many decimal digits can be relied on. The larger the argument, the
  // fewer of its bits are left for the fraction, so the count falls from 39 to 36. Beyond the
  // range of double both sides of the comparison become infinity or zero.
  for (const DigitsCase& c : cases) {
    x = from_double(c.argument);
    EXPECT_EQ(crtn_ext_exp2(&x, 1), c.digits) << c.argument;
    EXPECT_DOUBLE_EQ(to_double(x), std::exp2(c.argument)) << c.argument;
    // exp2 works in place, so the argument is loaded again. The reduced flag drops four limbs, 56
    // bits or about 17 decimal digits.
    x = from_double(c.argument);
    EXPECT_EQ(crtn_ext_exp2(&x, 0), c.digits - 17) << c.argument;
  }
}

TEST(ExtLog2, ZeroNegativeAndOutOfRangeArguments) {
  ExtValue x = from_double(0.0);
  EXPECT_EQ(crtn_ext_log2(&x, 1), kExtOverflow);
  // The logarithm of zero is minus infinity: the overflow answer with a negative form.
  EXPECT_EQ(x.form, kExtFormNegative);
  x = from_double(-2.0);
  EXPECT_EQ(crtn_ext_log2(&x, 1), kExtRangeError | uint32_t{kStatusInvalid} << 16 | 0xFFFFu);
  EXPECT_EQ(x.status, kStatusInvalid);
  x = from_double(INFINITY);
  EXPECT_EQ(crtn_ext_log2(&x, 1), kExtOverflow);
  EXPECT_EQ(x.form, kExtForm);
  x = from_double(-INFINITY);
  // Only the upper half is compared, which holds the range flag and the status, not the exponent.
  EXPECT_EQ(crtn_ext_log2(&x, 1) >> 16, 0x8004u);
  x = from_double(1.0);
  EXPECT_EQ(crtn_ext_log2(&x, 1), 0u);
  EXPECT_EQ(x.exponent, kExtExpZero);
}

}  // namespace
