// The numeric intrinsic functions on a calling program of our own: each family's cases as a
// table of arguments (COMP-5, COMP, COMP-2 and text items as the compiler describes them), the
// call's result form, A's value and the routine's answer. Values are ones a COBOL programmer can
// check by hand; the double-precision functions are also held against the C library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cobgen.h"
#include "cobkrnm.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtinit.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/ifcall.h"
#include "rts/gencode/ifnum.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "rts/gencode/tests/ifvalues.h"
#include "testing/modules/kitfunc.h"

namespace {

using Routine = uint32_t (*)(IntrinsicCallRecord*);

// The high bit marks a call that gave no proper result, and the low byte carries the reason. The
// two are independent: kIfNumTooLarge comes back from FACTORIAL(10001) without the high bit, while
// a text argument to ABS gives the high bit with reason 0.
constexpr uint32_t kFailed = 0x80000000;
constexpr uint32_t kDomain = kFailed | kIfNumDomain;

// An argument item: its bytes and its descriptor type word.
struct Arg {
  // The routine reads the item through a pointer into this vector, so an Arg has to stay alive and
  // unchanged in size until the call returns.
  std::vector<unsigned char> bytes;
  uint32_t type;
};

// A COMP-5 item of 18 digits (8 bytes, little-endian) holding the decimal text's value.
Arg num(const char* text) {
  // The sign is taken off the text and applied to the finished integer, so "-0.001" becomes -1
  // with three decimal places. A two's complement zero has no sign, so "-0" gives the same bytes
  // as "0".
  const bool negative = *text == '-';
  int64_t m = 0;
  // -1 means no decimal point has been met. A point sets it to 0 and later digits count up from
  // there, so "2.25" ends with m = 225 and places = 2, while "3" leaves it at -1.
  int places = -1;
  for (const char* p = text + (negative ? 1 : 0); *p; ++p) {
    if (*p == '.') {
      places = 0;
      continue;
    }
    // The text is not validated: anything but a leading minus, digits and a point would be folded
    // into the value. Up to 18 digits fit both the int64_t and the digit count declared in the
    // type word.
    m = m * 10 + (*p - '0');
    if (places >= 0) ++places;
  }
  if (negative) m = -m;
  // The type word holds the item kind in its low byte, the digit count in the third byte and the
  // scale in the top byte. The bytes themselves are copied in the host's order.
  Arg a{std::vector<unsigned char>(8), 4u | 18u << 16};
  std::memcpy(a.bytes.data(), &m, 8);
  // The scale counts down from kScaleInteger, one for each decimal place: "2.25" gets
  // kScaleInteger - 2. The max turns the "no point" marker -1 into zero places.
  a.type |= static_cast<uint32_t>(kScaleInteger - std::max(places, 0)) << 24;
  return a;
}
// A PIC S9(9) COMP item (4 bytes, big-endian).
Arg comp(int32_t v) {
  Arg a{std::vector<unsigned char>(4), 0u | 9u << 16 | uint32_t{kScaleInteger} << 24};
  // Going through an unsigned value keeps the shifts well defined for negative numbers. The most
  // significant byte goes first: 999999999 is stored as 3B 9A C9 FF.
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) a.bytes[i] = static_cast<unsigned char>(u >> (24 - 8 * i));
  return a;
}
// A COMP-2 item (IEEE: the program is compiled for it).
Arg comp2(double v) {
  // A floating item carries no digit count or scale. The host's double is copied as it is, which
  // matches what the routine expects because the fixture sets kCompileFlagIeee.
  Arg a{std::vector<unsigned char>(8), 0x81};
  std::memcpy(a.bytes.data(), &v, 8);
  return a;
}
// An unsigned display item, or alphanumeric text.
Arg display(const char* digits) {
  // The length doubles as the digit count, so "0012" is a four-digit item. The characters are not
  // checked, which lets the RANDOM death test pass "12X4" as a numeric item.
  const auto n = static_cast<uint32_t>(std::strlen(digits));
  return {std::vector<unsigned char>(digits, digits + n),
          18u | n << 16 | uint32_t{kScaleInteger} << 24};
}
Arg text(const char* t) {
  return {std::vector<unsigned char>(t, t + std::strlen(t)), kKitFnAlphanumeric};
}

// The double sits 16 bytes into the accumulator and is copied out because the bytes are not
// declared as a double there. The value has meaning when is_floating() holds; this function does
// not check that.
double double_of(const DecimalAccumulator& a) {
  double x;
  std::memcpy(&x, reinterpret_cast<const unsigned char*>(&a) + 16, sizeof x);
  return x;
}
bool is_floating(const DecimalAccumulator& a) { return (a.form & kFormFloatMask) == kFormFloat; }
// A's value, "f " before a floating one.
std::string shown(const DecimalAccumulator& a) {
  // The prefix makes one string comparison test the result form as well as the value: a decimal 2
  // shows as "2" and a floating one as "f 2", so a result in the wrong form fails.
  return (is_floating(a) ? "f " : "") + value_text(a);
}

// One call and what it must leave behind. The row owns its arguments, since the call record points
// straight into their bytes.
struct Row {
  const char* name;
  Routine routine;
  uint8_t form;
  std::vector<Arg> args;
  const char* value;  // A's value as shown(); null: not checked
  uint32_t answer;
};

class IfNumTest : public GencodeFixture {
 protected:
  // Set before a test makes its first call, because comp2() writes IEEE doubles.
  IfNumTest() { header_.compile_flags = kCompileFlagIeee; }

  // Calls routine with the arguments in result form form (0: chosen by the arguments).
  uint32_t call(Routine routine, uint8_t form, std::vector<Arg>& args, void* result = nullptr,
                uint32_t result_length = 24) {
    // The first entry describes the result and the arguments follow in order, matching the order
    // in which call_descriptor() fills the record's pointers. Without a result area the 24-byte
    // accumulator is described instead.
    std::vector<std::array<uint32_t, 2>> items{
        {result_length, result ? kKitFnAlphanumeric : kKitFnAccumulator}};
    for (const Arg& a : args) items.push_back({static_cast<uint32_t>(a.bytes.size()), a.type});
    // The finished descriptor is kept in a member because the call record points at its bytes
    // while the routine runs.
    descriptor_ = descriptor(kKitFnTyped | uint32_t{form} << kDescFormShift, items);
    return call_descriptor(routine, args, result);
  }
  // Runs a routine against whatever descriptor_ holds at the moment. It is separate from call() so
  // that a test can lay out a descriptor by hand and use it for several routines in a row.
  uint32_t call_descriptor(Routine routine, std::vector<Arg>& args, void* result = nullptr) {
    record_.descriptor = reinterpret_cast<const IntrinsicDescriptor*>(descriptor_.data());
    record_.frame = frame();
    // Item 0 is the result. It must agree with the first descriptor entry: the caller's area when
    // one was given, otherwise accumulator A.
    record_.items[0] = result ? result : &acc_a();
    for (size_t i = 0; i < args.size(); ++i) record_.items[i + 1] = args[i].bytes.data();
    uint32_t answer = 0;
    run([&] { answer = routine(record_.record()); });
    return answer;
  }
  // A double-precision function of x (a COMP-2 argument).
  double of(Routine routine, double x, uint32_t* answer = nullptr) {
    // Form 0 leaves the form to the arguments, and a COMP-2 argument makes the result floating, so
    // the double can be read from A without a form check.
    std::vector<Arg> args{comp2(x)};
    const uint32_t a = call(routine, 0, args);
    if (answer) *answer = a;
    return double_of(acc_a());
  }

  // The expectations are non-fatal, so one wrong row does not hide the rows after it, and the
  // trace names the row that failed. The rows are not const because the call takes writable
  // pointers to the argument bytes.
  void run_rows(std::vector<Row>& rows) {
    for (Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(call(row.routine, row.form, row.args), row.answer);
      if (row.value) {
        EXPECT_EQ(shown(acc_a()), row.value);
      }
      // The reason must be in A's status as well as in the answer's low byte. A row that expects
      // kFailed alone therefore also demands a status of 0.
      EXPECT_EQ(acc_a().status, row.answer & 0xFF);
    }
  }

  std::vector<unsigned char> descriptor_;
  KitFnCall<16> record_{};
};

// --- Families ------------------------------------------------------------------------------------

TEST_F(IfNumTest, SignsAndParts) {
  // INTEGER rounds down and INTEGER-PART cuts toward zero, so they differ for negative fractions:
  // -1.5 gives -2 and -1. FRACTION-PART keeps the argument's sign, so the two parts add up again:
  // -1 + -0.5 = -1.5.
  std::vector<Row> rows = {
      {"ABS(-12.5)", CBL_FN_ABS, 1, {num("-12.5")}, "12.5", 0},
      {"ABS(COMP-2 -2.5)", CBL_FN_ABS, 0, {comp2(-2.5)}, "f 2.5", 0},
      {"SIGN(-0.001)", CBL_FN_SIGN, 1, {num("-0.001")}, "-1", 0},
      {"SIGN(0)", CBL_FN_SIGN, 1, {num("0")}, "0", 0},
      {"SIGN(-0)", CBL_FN_SIGN, 1, {num("-0")}, "0", 0},
      {"SIGN(7)", CBL_FN_SIGN, 1, {num("7")}, "1", 0},
      {"INTEGER(-1.5)", CBL_FN_INTEGER, 1, {num("-1.5")}, "-2", 0},
      {"INTEGER(1.5)", CBL_FN_INTEGER, 1, {num("1.5")}, "1", 0},
      {"INTEGER(-2)", CBL_FN_INTEGER, 1, {num("-2")}, "-2", 0},
      {"INTEGER(COMP-2 -1.5)", CBL_FN_INTEGER, 0, {comp2(-1.5)}, "f -2", 0},
      {"INTEGER-PART(-1.5)", CBL_FN_INTEGER0PART, 1, {num("-1.5")}, "-1", 0},
      {"FRACTION-PART(-1.5)", CBL_FN_FRACTION0PART, 1, {num("-1.5")}, "-0.5", 0},
      {"FRACTION-PART(3)", CBL_FN_FRACTION0PART, 1, {num("3")}, "0", 0},
      {"FRACTION-PART(0.25)", CBL_FN_FRACTION0PART, 1, {num("0.25")}, "0.25", 0},
      {"ABS(text)", CBL_FN_ABS, 1, {text("12")}, nullptr, kFailed},
  };
  run_rows(rows);
}

TEST_F(IfNumTest, Statistics) {
  // Three of these add up to 2999999997, which is more than a signed 32-bit integer can hold, so
  // the sum has to be kept in something wider than the items.
  const auto c = comp(999999999);
  // Ties go to the first argument: ORD-MAX(3, 7, 7) is 2. An even count makes MEDIAN average the
  // middle pair: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5. VARIANCE divides by the full count: the
  // squared distances from 2.5 add up to 5, and 5 / 4 = 1.25. MEAN of nothing answers a reason
  // without the high bit and sets A to 0.
  std::vector<Row> rows = {
      {"MAX(3, 7, 7)", CBL_FN_MAX, 1, {num("3"), num("7"), num("7")}, "7", 0},
      {"ORD-MAX(3, 7, 7)", CBL_FN_ORD0MAX, 1, {num("3"), num("7"), num("7")}, "2", 0},
      {"MIN(5, 2, 2)", CBL_FN_MIN, 1, {num("5"), num("2"), num("2")}, "2", 0},
      {"ORD-MIN(5, 2, 2)", CBL_FN_ORD0MIN, 1, {num("5"), num("2"), num("2")}, "2", 0},
      {"MAX(COMP-2 1.5, 2.5, 2.0)", CBL_FN_MAX, 0, {comp2(1.5), comp2(2.5), comp2(2.0)}, "f 2.5",
       0},
      {"ORD-MAX(COMP-2 1.5, 2.5, 2.0)", CBL_FN_ORD0MAX, 0, {comp2(1.5), comp2(2.5), comp2(2.0)},
       "f 2", 0},
      {"MAX(3, text)", CBL_FN_MAX, 1, {num("3"), text("7")}, nullptr, kFailed},
      {"RANGE(3, 7, -2)", CBL_FN_RANGE, 1, {num("3"), num("7"), num("-2")}, "9", 0},
      {"MIDRANGE(3, 7, -2)", CBL_FN_MIDRANGE, 1, {num("3"), num("7"), num("-2")}, "2.5", 0},
      {"SUM(1.5, 2.25)", CBL_FN_SUM, 1, {num("1.5"), num("2.25")}, "3.75", 0},
      {"SUM(3 x COMP 999999999)", CBL_FN_SUM, 1, {c, c, c}, "2999999997", 0},
      {"SUM(COMP 999999999, -0.5)", CBL_FN_SUM, 1, {c, num("-0.5")}, "999999998.5", 0},
      {"MEAN(1, 2, 3, 4)", CBL_FN_MEAN, 1, {num("1"), num("2"), num("3"), num("4")}, "2.5", 0},
      {"MEAN()", CBL_FN_MEAN, 1, {}, "0", kIfNumNoArgs},
      {"MEDIAN(4, 1, 3, 2)", CBL_FN_MEDIAN, 1, {num("4"), num("1"), num("3"), num("2")}, "2.5", 0},
      {"MEDIAN(5, 1, 3)", CBL_FN_MEDIAN, 1, {num("5"), num("1"), num("3")}, "3", 0},
      {"MEDIAN(7)", CBL_FN_MEDIAN, 1, {num("7")}, "7", 0},
      {"MEDIAN(7, 8)", CBL_FN_MEDIAN, 1, {num("7"), num("8")}, "7.5", 0},
      {"MEDIAN(9 .. 0)", CBL_FN_MEDIAN, 1,
       {num("9"), num("8"), num("7"), num("6"), num("5"), num("4"), num("3"), num("2"), num("1"),
        num("0")},
       "4.5", 0},
      {"MEDIAN(1, 2, 2, 2, 9)", CBL_FN_MEDIAN, 1,
       {num("1"), num("2"), num("2"), num("2"), num("9")}, "2", 0},
      {"MEAN(COMP-2 1, 2)", CBL_FN_MEAN, 0, {comp2(1), comp2(2)}, "f 1.5", 0},
      {"MEDIAN(COMP-2 3, 1, 2)", CBL_FN_MEDIAN, 0, {comp2(3), comp2(1), comp2(2)}, "f 2", 0},
      {"RANGE(COMP-2 3, -1)", CBL_FN_RANGE, 0, {comp2(3), comp2(-1)}, "f 4", 0},
      {"VARIANCE(COMP-2 1, 2, 3, 4)", CBL_FN_VARIANCE, 0, {comp2(1), comp2(2), comp2(3), comp2(4)},
       "f 1.25", 0},
      {"VARIANCE(1, 2, 3, 4)", CBL_FN_VARIANCE, 1, {num("1"), num("2"), num("3"), num("4")},
       "1.25", 0},
      {"VARIANCE(5)", CBL_FN_VARIANCE, 1, {num("5")}, "0", 0},
      {"STANDARD-DEVIATION(2, 4, 4, 4, 5, 5, 7, 9)", CBL_FN_STANDARD0DEVIATION, 1,
       {num("2"), num("4"), num("4"), num("4"), num("5"), num("5"), num("7"), num("9")}, "2", 0},
  };
  run_rows(rows);
}

TEST_F(IfNumTest, SumOfATableAddsEveryElement) {
  // T(ALL, ALL): 4-byte COMP-5 elements of 9 digits, counts 3 and 2, strides 4 and 16.
  descriptor_ = descriptor(kKitFnTyped | kFormNormal << kDescFormShift | kDescHasAll,
                           {{24, 0x8E}, {4, 0}}, 24 + 16 + 4);
  // The upper half of this word is 24, the offset at which the next four words, the two pairs of
  // count and stride, are written. The element's own type word follows them at offset 40.
  put32(descriptor_, 20, 4 | 0x200 | kTypeAttrRecord | 24u << 16);
  put32(descriptor_, 24, 3);
  put32(descriptor_, 28, 4);
  put32(descriptor_, 32, 2);
  put32(descriptor_, 36, 16);
  // Digits and scale go into bytes 2 and 3 of the element's type word, the same places num() uses.
  descriptor_[40 + 2] = 9;
  descriptor_[40 + 3] = kScaleInteger;
  // The type 0 here is not used: call_descriptor() takes just the bytes, and the type comes from
  // the descriptor built above.
  std::vector<Arg> args{{std::vector<unsigned char>(32), 0}};
  // The strides reach byte offsets 0, 4, 8, 16, 20 and 24. The sum is 6 + 60 = 66, the largest
  // element is the sixth, and the median is (3 + 10) / 2 = 6.5. Reading the -1 between the rows
  // would lower the sum and move the maximum to position 7.
  const int32_t elements[] = {1, 2, 3, -1, 10, 20, 30, -1};  // -1: between the rows, not read
  std::memcpy(args[0].bytes.data(), elements, sizeof elements);
  EXPECT_EQ(call_descriptor(CBL_FN_SUM, args), 0u);
  EXPECT_EQ(value_text(acc_a()), "66");
  EXPECT_EQ(call_descriptor(CBL_FN_ORD0MAX, args), 0u);
  EXPECT_EQ(value_text(acc_a()), "6");
  EXPECT_EQ(call_descriptor(CBL_FN_MEDIAN, args), 0u);
  EXPECT_EQ(value_text(acc_a()), "6.5");
}

TEST_F(IfNumTest, MaxAndMinOfTextCopyTheWinner) {
  // For text the answer is the number of bytes copied, the shorter of the winner and the result
  // item: PLUM into 3 bytes answers 3. The asterisks show that bytes past the copied text are left
  // alone, with no padding by spaces.
  const struct {
    Routine routine;
    uint32_t length;  // the result item's
    const char* result;
    uint32_t answer;
  } rows[] = {
      {CBL_FN_MAX, 10, "PLUM******", 4},
      {CBL_FN_MIN, 10, "APPLE*****", 5},
      {CBL_FN_MAX, 3, "PLU*******", 3},
  };
  for (const auto& row : rows) {
    std::vector<Arg> args{text("PEAR"), text("APPLE"), text("PLUM")};
    char result[11] = "**********";
    EXPECT_EQ(call(row.routine, 0, args, result, row.length), row.answer);
    EXPECT_STREQ(result, row.result);
  }
  std::vector<Arg> args{text("PEAR"), text("APPLE"), text("PLUM"), text("PLUM ")};
  EXPECT_EQ(call(CBL_FN_ORD0MAX, 0, args), 0u);
  EXPECT_EQ(value_text(acc_a()), "3") << "the first of equal values, trailing spaces not counted";
}

TEST_F(IfNumTest, MedianWithoutMemoryFailsWithTooLarge) {
  std::vector<Arg> args{num("1"), num("2"), num("3"), num("4"), num("5")};
  const uint64_t before = mm_total();
  // One byte above the present total leaves no room for the block that MEDIAN needs for five
  // values, so its allocation fails.
  mm_set_limit(mm_total() + 1);  // (a limit of 0 is none)
  const uint32_t answer = call(CBL_FN_MEDIAN, 1, args);
  // The limit is lifted before anything is checked, so a failed expectation cannot leave it in
  // force for later allocations.
  mm_set_limit(0);
  EXPECT_EQ(answer, kFailed | kIfNumTooLarge);
  EXPECT_EQ(acc_a().status, kIfNumTooLarge);
  EXPECT_EQ(mm_total(), before);
  EXPECT_EQ(call(CBL_FN_MEDIAN, 1, args), 0u);
  EXPECT_EQ(value_text(acc_a()), "3");
  EXPECT_EQ(mm_total(), before) << "the block is freed";
}

TEST_F(IfNumTest, Remainders) {
  // MOD takes the sign of the divisor and REM that of the dividend. For -11 and 5, MOD rounds the
  // quotient down to -3 and gives -11 + 15 = 4; REM cuts it to -2 and gives -11 + 10 = -1. MOD
  // also refuses arguments that are not integers, and then A still holds the 1.5 of MOD(1.5, 1).
  std::vector<Row> rows = {
      {"MOD(11, 5)", CBL_FN_MOD, 1, {num("11"), num("5")}, "1", 0},
      {"MOD(-11, 5)", CBL_FN_MOD, 1, {num("-11"), num("5")}, "4", 0},
      {"MOD(11, -5)", CBL_FN_MOD, 1, {num("11"), num("-5")}, "-4", 0},
      {"REM(-11, 5)", CBL_FN_REM, 1, {num("-11"), num("5")}, "-1", 0},
      {"REM(11, -5)", CBL_FN_REM, 1, {num("11"), num("-5")}, "1", 0},
      {"REM(7.5, 2)", CBL_FN_REM, 1, {num("7.5"), num("2")}, "1.5", 0},
      {"REM(1, 0)", CBL_FN_REM, 1, {num("1"), num("0")}, "0", kDomain},
      {"MOD(5, 0)", CBL_FN_MOD, 1, {num("5"), num("0")}, "0", kDomain},
      {"MOD(5, 1.5)", CBL_FN_MOD, 1, {num("5"), num("1.5")}, "0", kDomain},
      {"MOD(1.5, 1)", CBL_FN_MOD, 1, {num("1.5"), num("1")}, "1.5", kDomain},
  };
  run_rows(rows);
}

TEST_F(IfNumTest, Powers) {
  // The factorials straddle the limits of number sizes: 20! fits a 64-bit integer and 21! does
  // not, 34! fills 39 digits, and 171! is beyond the largest double. For 10000 the answer alone is
  // checked, while from 10001 on A must be 0.
  std::vector<Row> rows = {
      {"SQRT(16)", CBL_FN_SQRT, 1, {num("16")}, "4", 0},
      {"SQRT(2.25)", CBL_FN_SQRT, 1, {num("2.25")}, "1.5", 0},
      {"SQRT(0)", CBL_FN_SQRT, 1, {num("0")}, "0", 0},
      {"SQRT(-1)", CBL_FN_SQRT, 1, {num("-1")}, "0", kDomain},
      {"EXP10(3)", CBL_FN_EXP10, 1, {num("3")}, "1000", 0},
      {"EXP10(-2)", CBL_FN_EXP10, 1, {num("-2")}, "0.01", 0},
      {"EXP(0)", CBL_FN_EXP, 1, {num("0")}, "1", 0},
      {"EXP(1)", CBL_FN_EXP, 1, {num("1")}, "2.71828182845904523536028747135266249775", 0},
      {"FACTORIAL(0)", CBL_FN_FACTORIAL, 1, {num("0")}, "1", 0},
      {"FACTORIAL(5)", CBL_FN_FACTORIAL, 1, {num("5")}, "120", 0},
      {"FACTORIAL(20)", CBL_FN_FACTORIAL, 1, {num("20")}, "2432902008176640000", 0},
      {"FACTORIAL(21)", CBL_FN_FACTORIAL, 1, {num("21")}, "51090942171709440000", 0},
      {"FACTORIAL(22)", CBL_FN_FACTORIAL, 1, {num("22")}, "1124000727777607680000", 0},
      {"FACTORIAL(34)", CBL_FN_FACTORIAL, 1, {num("34")},
       "295232799039604140847618609643520000000", 0},
      {"FACTORIAL(-1)", CBL_FN_FACTORIAL, 1, {num("-1")}, "0", kDomain},
      {"FACTORIAL(2.5)", CBL_FN_FACTORIAL, 1, {num("2.5")}, "0", kDomain},
      {"FACTORIAL(10001)", CBL_FN_FACTORIAL, 1, {num("10001")}, "0", kIfNumTooLarge},
      {"FACTORIAL(1234567890)", CBL_FN_FACTORIAL, 1, {num("1234567890")}, "0", kIfNumTooLarge},
      {"FACTORIAL(10000)", CBL_FN_FACTORIAL, 1, {num("10000")}, nullptr, kIfNumTooLarge},
      {"FACTORIAL(COMP-2 5)", CBL_FN_FACTORIAL, 0, {comp2(5)}, "f 120", 0},
      {"FACTORIAL(COMP-2 21)", CBL_FN_FACTORIAL, 0, {comp2(21)}, "f 5.10909421717094e+19", 0},
      {"FACTORIAL(COMP-2 171)", CBL_FN_FACTORIAL, 0, {comp2(171)}, "f 0", kIfNumTooLarge},
      {"FACTORIAL(display 5)", CBL_FN_FACTORIAL, 0, {display("5")}, "120", 0},
      {"EXP(COMP-2 1)", CBL_FN_EXP, 0, {comp2(1)}, "f 2.71828182845905", 0},
      {"EXP10(COMP-2 2)", CBL_FN_EXP10, 0, {comp2(2)}, "f 100", 0},
      {"SQRT(COMP-2 2.25)", CBL_FN_SQRT, 0, {comp2(2.25)}, "f 1.5", 0},
  };
  run_rows(rows);
}

TEST_F(IfNumTest, Money) {
  // A zero rate needs its own path in ANNUITY, since rate / (1 - (1 + rate) ** -n) would be 0 / 0;
  // the result is 1 / 4. PRESENT-VALUE(1, 2, 4) is 2 / 2 + 4 / 4 = 2. A rate of -1 would make the
  // divisor zero and is refused.
  std::vector<Row> rows = {
      {"ANNUITY(0, 4)", CBL_FN_ANNUITY, 1, {num("0"), num("4")}, "0.25", 0},
      {"ANNUITY(1, 1)", CBL_FN_ANNUITY, 1, {num("1"), num("1")}, "2", 0},
      {"ANNUITY(-0.1, 3)", CBL_FN_ANNUITY, 1, {num("-0.1"), num("3")}, "0", kDomain},
      {"ANNUITY(0.1, 0)", CBL_FN_ANNUITY, 1, {num("0.1"), num("0")}, "0", kDomain},
      {"ANNUITY(0.1, 2.5)", CBL_FN_ANNUITY, 1, {num("0.1"), num("2.5")}, "0", kDomain},
      {"PRESENT-VALUE(0.1, 110)", CBL_FN_PRESENT0VALUE, 1, {num("0.1"), num("110")}, "100", 0},
      {"PRESENT-VALUE(0, 5, 7)", CBL_FN_PRESENT0VALUE, 1, {num("0"), num("5"), num("7")}, "12", 0},
      {"PRESENT-VALUE(1, 2, 4)", CBL_FN_PRESENT0VALUE, 1, {num("1"), num("2"), num("4")}, "2", 0},
      {"PRESENT-VALUE(-1, 5)", CBL_FN_PRESENT0VALUE, 1, {num("-1"), num("5")}, "0", kDomain},
  };
  run_rows(rows);
}

TEST_F(IfNumTest, ConstantsInEachForm) {
  // The digits are cut, not rounded: E in kFormNormal32 ends in ...3526 although the next digit is
  // 6. The longer form has 39 digits and the shorter 32.
  std::vector<Row> rows = {
      {"E", CBL_FN_E, 0, {}, "2.71828182845904523536028747135266249775", 0},
      {"E kind 2", CBL_FN_E, kFormNormal32, {}, "2.7182818284590452353602874713526", 0},
      {"PI", CBL_FN_PI, 1, {}, "3.14159265358979323846264338327950288419", 0},
      {"PI kind 2", CBL_FN_PI, kFormNormal32, {}, "3.1415926535897932384626433832795", 0},
  };
  run_rows(rows);
  std::vector<Arg> none;
  EXPECT_EQ(call(CBL_FN_E, kFormFloat, none), 0u);
  EXPECT_EQ(double_of(acc_a()), 2.718281828459045);
  EXPECT_EQ(crtn_float_tag(&acc_a()), kIfNumComputedTag);
  EXPECT_EQ(call(CBL_FN_PI, kFormFloat, none), 0u);
  EXPECT_EQ(double_of(acc_a()), 3.141592653589793);
}

// A NaN argument, first or later, in a floating or a decimal call: every numeric function
// refuses it as an argument that is no number, as SQRT and LOG do.
TEST_F(IfNumTest, ANaNArgumentIsRefusedByEveryNumericFunction) {
  const auto nan = [] { return comp2(std::numeric_limits<double>::quiet_NaN()); };
  // Comparisons with a NaN are false, so a search for the largest value could pass over a later
  // NaN or get stuck on a first one. That is why the NaN appears in different positions. The
  // answer must be kFailed with status 0, not kDomain.
  const struct {
    const char* name;
    Routine routine;
    std::vector<Arg> args;
  } rows[] = {
      {"ABS", CBL_FN_ABS, {nan()}},
      {"SIGN", CBL_FN_SIGN, {nan()}},
      {"INTEGER", CBL_FN_INTEGER, {nan()}},
      {"INTEGER-PART", CBL_FN_INTEGER0PART, {nan()}},
      {"FRACTION-PART", CBL_FN_FRACTION0PART, {nan()}},
      {"MAX", CBL_FN_MAX, {comp2(1), nan()}},
      {"MIN", CBL_FN_MIN, {nan(), comp2(1)}},
      {"ORD-MAX", CBL_FN_ORD0MAX, {comp2(1), nan()}},
      {"ORD-MIN", CBL_FN_ORD0MIN, {nan()}},
      {"RANGE", CBL_FN_RANGE, {comp2(1), nan()}},
      {"MIDRANGE", CBL_FN_MIDRANGE, {nan(), comp2(1)}},
      {"MEDIAN", CBL_FN_MEDIAN, {comp2(1), nan(), comp2(2)}},
      {"SUM", CBL_FN_SUM, {comp2(1), nan()}},
      {"MEAN", CBL_FN_MEAN, {nan()}},
      {"VARIANCE", CBL_FN_VARIANCE, {comp2(1), nan()}},
      {"STANDARD-DEVIATION", CBL_FN_STANDARD0DEVIATION, {nan()}},
      {"REM", CBL_FN_REM, {comp2(1), nan()}},
      {"MOD", CBL_FN_MOD, {nan(), comp2(1)}},
      {"SQRT", CBL_FN_SQRT, {nan()}},
      {"EXP", CBL_FN_EXP, {nan()}},
      {"EXP10", CBL_FN_EXP10, {nan()}},
      {"LOG", CBL_FN_LOG, {nan()}},
      {"LOG10", CBL_FN_LOG10, {nan()}},
      {"SIN", CBL_FN_SIN, {nan()}},
      {"COS", CBL_FN_COS, {nan()}},
      {"TAN", CBL_FN_TAN, {nan()}},
      {"ASIN", CBL_FN_ASIN, {nan()}},
      {"ACOS", CBL_FN_ACOS, {nan()}},
      {"ATAN", CBL_FN_ATAN, {nan()}},
      {"FACTORIAL", CBL_FN_FACTORIAL, {nan()}},
      {"ANNUITY", CBL_FN_ANNUITY, {comp2(0.1), nan()}},
      {"ANNUITY", CBL_FN_ANNUITY, {nan(), comp2(2)}},
      {"PRESENT-VALUE", CBL_FN_PRESENT0VALUE, {comp2(0.1), comp2(1), nan()}},
      {"PRESENT-VALUE", CBL_FN_PRESENT0VALUE, {nan(), comp2(1)}},
  };
  for (const auto& row : rows) {
    for (uint8_t form : {uint8_t{0}, kFormNormal}) {
      SCOPED_TRACE(std::string(row.name) + (form == 0 ? " floating" : " decimal"));
      // The table is const and call() needs writable arguments, so both forms work on a fresh
      // copy.
      std::vector<Arg> args = row.args;
      EXPECT_EQ(call(row.routine, form, args), kFailed);
      EXPECT_EQ(acc_a().status, 0);
    }
  }
}

// An infinite COMP-2 argument of a function that takes an integer is classified from its double:
// +inf answers as a magnitude too large, -inf as a negative argument, in every result form, as
// the largest finite doubles do.
TEST_F(IfNumTest, AnInfiniteIntegerArgumentAnswersAsTooLargeOrNegative) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double x;
    uint32_t answer;
  } rows[] = {
      {"+inf", inf, kIfNumTooLarge},
      {"1e300", 1e300, kIfNumTooLarge},
      {"-inf", -inf, kDomain},
      {"-1e300", -1e300, kDomain},
  };
  for (const auto& row : rows) {
    // The result form must not affect how the argument is judged. Too large is answered without
    // the high bit and negative with it, and A is 0 in both cases.
    for (uint8_t form : {uint8_t{0}, kFormNormal, kFormNormal32, kFormFloat}) {
      SCOPED_TRACE(std::string("FACTORIAL(") + row.name + ") in form " + std::to_string(form));
      std::vector<Arg> args{comp2(row.x)};
      EXPECT_EQ(call(CBL_FN_FACTORIAL, form, args), row.answer);
      EXPECT_EQ(acc_a().status, row.answer & 0xFF);
      EXPECT_EQ(value_text(acc_a()), "0");
    }
  }
}

// --- Double-precision functions ---------------------------------------------------------------

TEST_F(IfNumTest, FloatingFunctionsAtTheirExactPoints) {
  const double big = std::ldexp(1.0, 51);
  // LOG of a negative number reports kDomain but still delivers the logarithm of the magnitude.
  // The expected value comes from the routine itself, so LOG(-10) can be compared with LOG(10)
  // exactly.
  const double log10 = of(CBL_FN_LOG, 10);
  const struct {
    const char* name;
    Routine routine;
    double x;
    double value;
    uint32_t answer;
  } rows[] = {
      {"SIN(0)", CBL_FN_SIN, 0, 0, 0},
      {"COS(0)", CBL_FN_COS, 0, 1, 0},
      {"TAN(0)", CBL_FN_TAN, 0, 0, 0},
      {"ATAN(0)", CBL_FN_ATAN, 0, 0, 0},
      {"ASIN(1)", CBL_FN_ASIN, 1, 1.5707963267948966, 0},
      {"ACOS(1)", CBL_FN_ACOS, 1, 0, 0},
      {"ACOS(-1)", CBL_FN_ACOS, -1, 3.141592653589793, 0},
      {"LOG(1)", CBL_FN_LOG, 1, 0, 0},
      {"SIN(2^51)", CBL_FN_SIN, big, 0, kIfNumTooLarge},
      {"COS(2^51)", CBL_FN_COS, big, 1, kIfNumTooLarge},
      {"TAN(-2^51)", CBL_FN_TAN, -big, 0, kIfNumTooLarge},
      {"LOG(-10)", CBL_FN_LOG, -10, log10, kDomain},
      {"LOG(0)", CBL_FN_LOG, 0, 0, kDomain},
      {"ASIN(2)", CBL_FN_ASIN, 2, 0, kDomain},
      {"ACOS(-1.5)", CBL_FN_ACOS, -1.5, 0, kDomain},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t answer = 0;
    EXPECT_EQ(of(row.routine, row.x, &answer), row.value);
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(acc_a().form & kFormFloatMask, kFormFloat);
    EXPECT_EQ(crtn_float_tag(&acc_a()), kIfNumComputedTag);
  }
  // A decimal argument is rounded to a double first; the result is floating all the same.
  std::vector<Arg> args{num("100")};
  EXPECT_EQ(call(CBL_FN_LOG10, kFormNormal, args), 0u);
  EXPECT_EQ(shown(acc_a()), "f 2");
}

// Units in the last place between two doubles.
double ulps(double got, double want) {
  // Equality is settled first because an expected 0 has a tiny neighbour, which would turn the
  // smallest difference into a huge count. A NaN result makes the quotient NaN, which fails the
  // EXPECT_LE in the callers.
  if (got == want) return 0;
  return std::fabs(got - want) / (std::nextafter(std::fabs(want), INFINITY) - std::fabs(want));
}

TEST_F(IfNumTest, FloatingFunctionsAgreeWithTheCLibrary) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> around(-10, 10), unit(-1, 1), wide(-1000, 1000),
      exponent(-300, 300);
  for (int i = 0; i < 2000; ++i) {
    const double x = around(random);
    EXPECT_NEAR(of(CBL_FN_SIN, x), std::sin(x), 5e-16) << "SIN " << x;
    EXPECT_NEAR(of(CBL_FN_COS, x), std::cos(x), 5e-16) << "COS " << x;
    // Close to its poles TAN magnifies the smallest error in its argument, so those points are
    // skipped. Elsewhere the tolerance grows with the size of the tangent once that is above 1.
    if (std::fabs(std::cos(x)) >= 0.01) {
      EXPECT_NEAR(of(CBL_FN_TAN, x), std::tan(x), 1e-15 * std::max(1.0, std::fabs(std::tan(x))))
          << "TAN " << x;
    }
    // The power of ten spreads the arguments over nearly the whole range of doubles, up to about
    // 1e300. A zero is left out because LOG refuses it.
    const double m = std::fabs(x) * std::pow(10.0, std::floor(exponent(random)));
    if (m > 0) {
      EXPECT_LE(ulps(of(CBL_FN_LOG, m), std::log(m)), 4) << "LOG " << m;
      EXPECT_LE(ulps(of(CBL_FN_LOG10, m), std::log10(m)), 4) << "LOG10 " << m;
    }
    const double u = unit(random);
    EXPECT_LE(ulps(of(CBL_FN_ASIN, u), std::asin(u)), 4) << "ASIN " << u;
    EXPECT_LE(ulps(of(CBL_FN_ACOS, u), std::acos(u)), 4) << "ACOS " << u;
    const double w = wide(random);
    EXPECT_LE(ulps(of(CBL_FN_ATAN, w), std::atan(w)), 4) << "ATAN " << w;
  }
}

TEST_F(IfNumTest, LargeArgumentsReduceByWholePeriods) {
  // Past the first reduction limits, the results still follow the C library closely.
  for (double x : {3.0e8, -7.5e8, 1.0e12, 123456789.25}) {
    EXPECT_NEAR(of(CBL_FN_SIN, x), std::sin(x), 1e-6) << x;
    EXPECT_NEAR(of(CBL_FN_COS, x), std::cos(x), 1e-6) << x;
    if (std::fabs(std::cos(x)) >= 0.01) {
      EXPECT_NEAR(of(CBL_FN_TAN, x), std::tan(x), 1e-6 * std::max(1.0, std::fabs(std::tan(x))))
          << x;
    }
  }
}

// --- RANDOM ------------------------------------------------------------------------------------

class IfRandomTest : public IfNumTest {
 protected:
  // A failed start of the runtime ends the test here, before a call to RANDOM.
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override {
    IfNumTest::TearDown();
    // The runtime is closed just when it is still up, which _zKinit tells.
    if (_zKinit != 0) cobtidy();
  }
  // Without arguments this asks for the next number of the sequence; with one it restarts from
  // that seed. The result must be floating even for a decimal or refused seed.
  double random(std::vector<Arg> args = {}, uint32_t* answer = nullptr) {
    const uint32_t a = call(CBL_FN_RANDOM, 0, args);
    if (answer) *answer = a;
    EXPECT_EQ(acc_a().form & kFormFloatMask, kFormFloat);
    return double_of(acc_a());
  }
};

// Turns a generator state into the number RANDOM returns. The tests compare for exact equality, so
// the product has to be formed the same way as here.
double step(uint64_t seed) { return static_cast<double>(seed) * kRandomScale; }

TEST_F(IfRandomTest, TheSequenceIsPerThreadAndRestartsFromASeed) {
  EXPECT_EQ(random(), step(1315438)) << "100002 x 125 mod 2796203";
  EXPECT_EQ(random(), step(2249976));
  EXPECT_EQ(random(), step(1626700));
  EXPECT_EQ(random(), step(2010884));
  double other = 0;
  // The thread uses the fixture's own call record, so it is joined before anything else touches
  // that record or reads the result.
  std::thread([&] { other = random(); }).join();
  EXPECT_EQ(other, step(1315438)) << "a second thread starts its own sequence";
  // Seed 0 gives the same first number as an unseeded start. Seed 1 gives 1332063, which is 125 x
  // 133 higher, as if the start were 100135 instead of 100002.
  EXPECT_EQ(random({num("0")}), step(1315438));
  EXPECT_EQ(random({num("1")}), step(1332063));
  // The number due after seed 1, state 1531898, is worked out beforehand. It must still come next
  // after the five refused seeds below, which shows that none of them stored or advanced the
  // state.
  const double next = step(1332063 * 125 % 2796203);
  uint32_t answer = 0;
  random({num("-1")}, &answer);
  EXPECT_EQ(answer, kDomain);
  random({num("2.5")}, &answer);
  EXPECT_EQ(answer, kDomain);
  random({comp2(std::numeric_limits<double>::quiet_NaN())}, &answer);
  EXPECT_EQ(answer, kFailed);
  random({comp2(std::numeric_limits<double>::infinity())}, &answer);
  EXPECT_EQ(answer, kIfNumTooLarge) << "no seed stands for an infinity";
  random({comp2(-std::numeric_limits<double>::infinity())}, &answer);
  EXPECT_EQ(answer, kDomain);
  EXPECT_EQ(random(), next) << "a refused seed leaves the sequence";
}

using IfRandomDeathTest = IfRandomTest;

TEST_F(IfRandomDeathTest, ANonNumericSeedRaises163UnderTheNumericCheck) {
  // In this style the child process starts the test program afresh and runs this test from its
  // beginning up to the death statement, instead of going on from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set outside the death statement so that the check is on in the child when it makes the call.
  header_.state = 0x400;
  EXPECT_EXIT(random({display("12X4")}), ::testing::ExitedWithCode(32), "");
  // The child's exit leaves this process as it was, so the flag is taken back here. A seed with
  // leading zeros is then accepted as an ordinary number.
  header_.state = 0;
  uint32_t answer = 0;
  random({display("0012")}, &answer);
  EXPECT_EQ(answer, 0u);
}

}  // namespace
