// The intrinsic functions' calling ground and the NUMVAL family, on a calling program of our own:
// descriptors as the compiler lays them out, the call record built here as generated code builds
// it on its stack, the result read from accumulator A.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/core/mmkey.h"
#include "rts/gencode/crtnclassify.h"
#include "rts/gencode/ifcall.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "rts/gencode/tests/ifvalues.h"
#include "testing/modules/kitfunc.h"

namespace {

// Drives the intrinsic-function calls through descriptors and call records built by hand. A test
// lays out descriptor bytes, call() joins them with the frame, accumulator A and the argument
// addresses, and the resulting record goes either to if_call_begin, for the fetch and end helpers
// to work on through an IfCallState, or straight to a CBL_FN_ routine. Decimal results are left in
// accumulator A and read back with value_text. The fixture holds one record, which call()
// overwrites, so a record is used before the next one is built.
class IfCallTest : public GencodeFixture {
 protected:
  IfCallTest() {
    std::memcpy(header_.cr_letters, "CR", 2);
    std::memcpy(header_.db_letters, "DB", 2);
  }
  // A call of a descriptor's bytes with the items' addresses (items[0] is A).
  IntrinsicCallRecord* call(const std::vector<unsigned char>& descriptor,
                            std::initializer_list<void*> arguments) {
    // Only the address of the descriptor's bytes is stored, so the caller's vector has to outlive
    // every use of the record.
    call_.descriptor = reinterpret_cast<const IntrinsicDescriptor*>(descriptor.data());
    call_.frame = frame();
    call_.items[0] = &acc_a();
    // Slot 0 is the result, so arguments start at 1, the same numbering that if_arg_fetch takes.
    size_t i = 1;
    for (void* a : arguments) call_.items[i++] = a;
    return call_.record();
  }
  KitFnCall<4> call_{};
};

// --- Framework ------------------------------------------------------------------------------

TEST_F(IfCallTest, TheCompilersDescriptorReadsAsASevenDigitItem) {
  // From a compiled module: count 2, flags 0x00180001, result (24, 0x8E), argument (7,
  // 0x14070012).
  std::vector<unsigned char> d(24);
  // The count includes the result, so 2 here reads back as an argc of 1.
  d[0] = 2;
  put32(d, 4, 0x00180001);
  put32(d, 8, 24);
  put32(d, 12, 0x8E);
  put32(d, 16, 7);
  // The type word packs three values: 0x0012 in the low half is the type, 0x07 the digits and 0x14
  // the scale code, 20. Code 20 means no decimal places; a later test uses 18 for two.
  put32(d, 20, 0x14070012);
  unsigned char date[] = "2024123";
  IfCallState s;
  EXPECT_EQ(if_call_begin(&s, call(d, {date}), 0), 0u);
  EXPECT_EQ(s.argc, 1);
  EXPECT_EQ(s.form, kFormNormal);
  ASSERT_EQ(if_arg_fetch(&s, 1), 0u);
  EXPECT_EQ(s.item.first, date);
  EXPECT_EQ(s.item.length, 7);
  EXPECT_EQ(s.item.end, date + 7);
  EXPECT_EQ(s.item.digits, 7);
  EXPECT_EQ(s.item.scale, 20);
  EXPECT_EQ(s.item.type, 0x12u);
  const uint32_t word = if_num_fetch_a(&s, 1);
  EXPECT_EQ(word & (kClassValue | kClassMagnitudeMask | kClassFraction), kClassValue | kClassDigits9);
  EXPECT_EQ(value_text(acc_a()), "2024123");
}

// T(ALL, ALL) of 4-byte little-endian items, counts 3 and 2, strides 4 and 16, behind a plain
// second argument; its attribute record gives 9 digits at scale code 20.
std::vector<unsigned char> table_descriptor(uint32_t first_count) {
  // The fixed part takes 8 bytes plus three entries of 8, so the dimensions start at 32. Two pairs
  // of count and stride fill 32 to 47, and the attribute record takes 48 to 51.
  std::vector<unsigned char> d = descriptor(kKitFnTyped | kDescHasAll,
                                            {{24, 0x8E}, {4, 0}, {4, 4}}, 32 + 16 + 4);
  // Offset 20 is the type word of the first argument. Its upper half holds 32, the offset of the
  // dimensions, where a plain item has its digits and scale; those move to the attribute record.
  put32(d, 20, 4 | 0x200 | kTypeAttrRecord | 32u << 16);
  put32(d, 32, first_count);
  put32(d, 36, 4);
  put32(d, 40, 2);
  put32(d, 44, 16);
  d[48 + 2] = 9;
  d[48 + 3] = 20;
  return d;
}

TEST_F(IfCallTest, AllSubscriptsStepTheFirstDimensionFastest) {
  const std::vector<unsigned char> d = table_descriptor(3);
  unsigned char table[32] = {};
  int32_t plain = 7;
  // Each word holds its own index. A stride of 16 spans four words but the first dimension uses
  // three, so words 3 and 7 are gaps that a walk ignoring the strides would pick up.
  for (int32_t k = 0; k < 8; ++k) std::memcpy(table + 4 * k, &k, 4);
  IfCallState s;
  if_call_begin(&s, call(d, {table, &plain}), 0);
  EXPECT_EQ(s.expanded, 7);  // six elements and the plain argument
  std::vector<ptrdiff_t> offsets;
  ASSERT_EQ(if_arg_fetch(&s, 1), 0u);
  offsets.push_back(s.item.first - table);
  while (if_arg_fetch(&s, kFetchNext) == 0 && s.current == 1) offsets.push_back(s.item.first - table);
  EXPECT_EQ(offsets, (std::vector<ptrdiff_t>{0, 4, 8, 16, 20, 24}));
  // The fetch that ended the loop has already moved on to the plain argument, so it is checked
  // here without another fetch.
  EXPECT_EQ(s.current, 2);
  EXPECT_EQ(s.item.first, reinterpret_cast<unsigned char*>(&plain));
  EXPECT_EQ(if_arg_fetch(&s, kFetchNext), kArgUnusable);

  // The same walk through the numeric fetch adds the six elements 0+1+2+4+5+6.
  if_call_begin(&s, call(d, {table, &plain}), 0);
  int sum = 0;
  // The first pass asks for argument 1 by number and later passes ask for the next element.
  // Repeating the number would ask for argument 1 again instead of stepping.
  for (uint32_t index = 1; s.current <= 1 && if_num_fetch_a(&s, index) != kArgUnusable;
       index = kFetchNext) {
    // The fetch that leaves the table also passes the loop condition, with current at 2 and the
    // plain 7 in A. Without this test the sum would be 25.
    if (s.current == 1) sum += std::stoi(value_text(acc_a()));
  }
  EXPECT_EQ(sum, 18);
}

TEST_F(IfCallTest, AnAllDimensionOfCountZeroContributesNothing) {
  const std::vector<unsigned char> d = table_descriptor(0);
  unsigned char table[32] = {};
  int32_t plain = 7;
  IfCallState s;
  if_call_begin(&s, call(d, {table, &plain}), 0);
  // 0 x 2 elements for the table plus 1 for the plain argument.
  EXPECT_EQ(s.expanded, 1);
  // The first fetch may be a "next" one: it passes over the empty table and lands on argument 2.
  ASSERT_EQ(if_arg_fetch(&s, kFetchNext), 0u);
  EXPECT_EQ(s.current, 2);
  EXPECT_EQ(if_arg_fetch(&s, 1), 0u);  // asked by number: the next argument with an element
  EXPECT_EQ(s.current, 2);
}

TEST_F(IfCallTest, AMissingArgumentIsUnusable) {
  const std::vector<unsigned char> d = descriptor(kKitFnTyped, {{24, 0x8E}, {2, 18}, {2, 18}});
  unsigned char one[] = "12", two[] = "34";
  IfCallState s;
  if_call_begin(&s, call(d, {one, two}), 0);
  // Two arguments are described, so 3 lies past the end; 0 would be the result's slot and is no
  // argument either.
  EXPECT_EQ(if_arg_fetch(&s, 3), kArgUnusable);
  EXPECT_EQ(if_arg_fetch(&s, 0), kArgUnusable);
  EXPECT_EQ(if_num_fetch_b(&s, 3), kArgUnusable);
  EXPECT_EQ(if_call_end(&s, kArgUnusable), kCallFailed);
}

TEST_F(IfCallTest, TheResultFormFollowsTheClassifiedArguments) {
  double comp2 = 2.5;
  unsigned char display[] = "25";
  IfCallState s;
  const auto d2 = descriptor(kKitFnTyped, {{24, 0x8E}, {8, 0x81}});
  // Begun with 1, the call answers the class of the arguments and takes its form from it: a double
  // makes the form floating, while the two-digit display item below keeps it normal.
  EXPECT_EQ(if_call_begin(&s, call(d2, {&comp2}), 1) & kClassFloating, kClassFloating);
  EXPECT_EQ(s.form, kFormFloat);
  const auto d18 = descriptor(kKitFnTyped, {{24, 0x8E}, {2, 18 | 2u << 16 | 20u << 24}});
  EXPECT_EQ(if_call_begin(&s, call(d18, {display}), 1),
            kArgDisplay | kClassDigits9);
  EXPECT_EQ(s.form, kFormNormal);
  // The same decimal argument, but the caller asks for a floating result, and that overrides what
  // the argument alone would give.
  if_call_begin(&s, call(d18, {display}), kBeginFloating);
  EXPECT_EQ(s.form, kFormFloat);
  // A form in the descriptor holds.
  const auto given = descriptor(kKitFnTyped | 0x02 << kDescFormShift, {{24, 0x8E}, {8, 0x81}});
  // The argument is a double, yet the form stays as the descriptor states it, so classification
  // only fills in a form that was not given.
  if_call_begin(&s, call(given, {&comp2}), 1);
  EXPECT_EQ(s.form, kFormNormal32);
  // Older codes map through the type classes: 0x18 is the unsigned display code.
  const auto older = descriptor(0, {{24, 0x0F}, {2, 0x18 | 2u << 16 | 20u << 24}});
  if_call_begin(&s, call(older, {display}), 0);
  ASSERT_EQ(if_arg_fetch(&s, 1), 0u);
  EXPECT_EQ(s.item.type, 0x12u);
  // A floating result: the decimal argument arrives as a double unless asked to stay decimal.
  if_call_begin(&s, call(d18, {display}), kBeginFloating);
  if_num_fetch_a(&s, 1);
  EXPECT_EQ(value_text(acc_a()), "25");
  EXPECT_EQ(acc_a().form & kFormFloatMask, kFormFloat);
  // The flag is combined with the argument number in one word. The value would print as 25 either
  // way, so the form of A is what tells the two fetches apart.
  if_num_fetch_a(&s, 1 | kFetchKeepDecimal);
  EXPECT_NE(acc_a().form & kFormFloatMask, kFormFloat);
}

TEST_F(IfCallTest, ANonNumericArgumentIsRefusedWithItsClass) {
  unsigned char text[] = "AB";
  // Both arguments point at the same bytes, so the different answers can come only from the type
  // codes.
  const auto d = descriptor(kKitFnTyped, {{24, 0x8E}, {2, kKitFnAlphanumeric}, {2, 0xE8}});
  IfCallState s;
  if_call_begin(&s, call(d, {text, text}), 0);
  EXPECT_EQ(if_num_fetch_a(&s, 1), kArgAlphanumeric);
  EXPECT_EQ(if_num_fetch_a(&s, 2), kArgCharacter);
  EXPECT_EQ(if_call_end(&s, kArgAlphanumeric), kCallFailed);
}

using IfCallDeathTest = IfCallTest;

TEST_F(IfCallDeathTest, TheNumericCheckRaises163ExceptForSpacesTheProgramAllows) {
  // In this style the child process runs the test again from its start up to the exit statement,
  // so the setup before each EXPECT_EXIT is repeated there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsigned char bad[] = "12X4";
  const auto d = descriptor(kKitFnTyped, {{24, 0x8E}, {4, 18 | 4u << 16 | 20u << 24}});
  header_.state = 0x400;
  IfCallState s;
  if_call_begin(&s, call(d, {bad}), 0);
  if_num_fetch_a(&s, 1);  // the check is off: loaded as it is
  s.numeric_check = true;
  // The X makes the item non-numeric, and the raised error ends the process with code 32. That
  // happens in the child, so the test itself goes on.
  EXPECT_EXIT(if_num_fetch_a(&s, 1), ::testing::ExitedWithCode(32), "");
  // Compile flag 0x8000: an all-space packed item of sign F is not tested.
  unsigned char spaces[] = "   ";
  header_.compile_flags = kCompileSpacesNotTested;
  // Three packed bytes hold five digits and a sign nibble. Spaces are 0x20 each, which leaves 0 in
  // the sign place, and 0 is not a valid sign.
  const auto packed = descriptor(kKitFnTyped, {{24, 0x8E}, {3, 14 | 5u << 16 | 20u << 24}});
  if_call_begin(&s, call(packed, {spaces}), 0);
  s.numeric_check = true;
  // Reaching the next line is the check: a raised error would end the test process here.
  if_num_fetch_a(&s, 1);
  // With the flag cleared, the same item is tested like any other and the error is raised.
  header_.compile_flags = 0;
  if_call_begin(&s, call(packed, {spaces}), 0);
  s.numeric_check = true;
  EXPECT_EXIT(if_num_fetch_a(&s, 1), ::testing::ExitedWithCode(32), "");
}

TEST_F(IfCallTest, SixtyFourBitFetchesCopyBinaryAndStoreTheRest) {
  unsigned char big[4] = {0xFF, 0xFF, 0xFF, 0xFE};  // -2, big-endian signed
  unsigned char display[] = "12345";                // 123.45 truncates to 123
  // Type 0 is the big-endian binary item, with 9 digits and no decimals. The display item has 5
  // digits and scale code 18, which is two decimal places, so 12345 stands for 123.45.
  const auto d = descriptor(kKitFnTyped, {{24, 0x8E},
                                          {4, 0 | 9u << 16 | 20u << 24},
                                          {5, 18 | 5u << 16 | 18u << 24}});
  IfCallState s;
  if_call_begin(&s, call(d, {big, display}), 0);
  int64_t v = 0;
  EXPECT_EQ(if_int64_fetch(&s, 1, reinterpret_cast<unsigned char*>(&v)) &
                (kClassNegative | kClassMagnitudeMask),
            kClassNegative | kClassDigits9);
  EXPECT_EQ(v, -2);
  if_int64_fetch(&s, 2, reinterpret_cast<unsigned char*>(&v));
  EXPECT_EQ(v, 123);
  // Nineteen digits that still fit 64 bits. Doubles of this size lie 1024 apart, so a load that
  // passed through one would lose the final 1.
  const int64_t in = -9000000000000000001;
  if_int64_load(&s, reinterpret_cast<const unsigned char*>(&in));
  EXPECT_EQ(value_text(acc_a()), "-9000000000000000001");
}

TEST_F(IfCallTest, TruncationGoesTowardZeroOrDown) {
  // Negative fractions separate the two roundings: -12.5 gives -12 toward zero and -13 downward,
  // and -0.5 gives 0 and -1. Whole and positive values come out the same both ways.
  const struct {
    const char* value;
    const char* part;   // INTEGER-PART
    const char* floor;  // INTEGER
  } rows[] = {
      {"12.5", "12", "12"},   {"-12.5", "-12", "-13"}, {"-0.5", "0", "-1"},
      {"-99.9", "-99", "-100"}, {"7", "7", "7"},       {"0.25", "0", "0"},
  };
  unsigned char text[16];
  const auto d = descriptor(kKitFnTyped, {{24, 0x8E}, {16, kKitFnAlphanumeric}});
  for (const auto& row : rows) {
    for (int floor = 0; floor < 2; ++floor) {
      for (uint8_t form : {kFormNormal, kFormFloat}) {
        SCOPED_TRACE(std::string(row.value) + (floor ? " floor" : "") + (form == kFormFloat ? " float" : ""));
        // The descriptor always gives 16 bytes, so the blanks must wipe out the rest of a longer
        // earlier row; "7" follows "-99.9".
        std::memset(text, ' ', sizeof text);
        std::memcpy(text, row.value, std::strlen(row.value));
        auto dd = d;
        // This replaces the whole flags word, so the typed flag has to be given again along with
        // the form.
        put32(dd, 4, kKitFnTyped | uint32_t{form} << kDescFormShift | 24u << 16);
        IfCallState s;
        // NUMVAL serves as the loader: it leaves the row's value in A in the chosen form. The call
        // begun next supplies the state for if_truncate, which then changes A in place.
        CBL_FN_NUMVAL(call(dd, {text}));
        if_call_begin(&s, call(dd, {text}), 0);
        if_truncate(&s, floor != 0);
        EXPECT_EQ(value_text(acc_a()), floor ? row.floor : row.part);
      }
    }
  }
}

TEST_F(IfCallTest, FillAndCompareFollowTheProgram) {
  IfCallState s;
  const auto d = descriptor(kKitFnTyped, {{24, 0x8E}});
  if_call_begin(&s, call(d, {}), 0);
  unsigned char out[5];
  if_fill(&s, out, 5, false);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "     ");
  const auto* ab = reinterpret_cast<const unsigned char*>("AB   ");
  const auto* ac = reinterpret_cast<const unsigned char*>("AC");
  // The plain compare and the locale's give the same order for these.
  for (uint16_t flags : {uint16_t{0}, kCompileLocaleCollation}) {
    header_.compile_flags = flags;
    if_call_begin(&s, call(d, {}), 0);
    // Operands of unequal length compare as if the shorter were padded with spaces, so "AB" equals
    // "AB" followed by three blanks.
    EXPECT_EQ(if_alnum_compare(&s, ab, 5, ab, 2), 0) << flags;
    EXPECT_LT(if_alnum_compare(&s, ac, 2, ab, 5), 0) << flags;
    EXPECT_GT(if_alnum_compare(&s, ab, 2, ac, 2), 0) << flags;
  }
  header_.compile_flags = kCompileEbcdic;
  if_call_begin(&s, call(d, {}), 0);
  if_fill(&s, out, 5, false);
  // 0x40 is the space in EBCDIC, so the fill character follows the program's compile flag.
  EXPECT_EQ(out[0], 0x40);
  EXPECT_EQ(out[4], 0x40);
}

TEST_F(IfCallTest, TheEndWritesTheStatusAndFlagsFailures) {
  IfCallState s;
  const auto d = descriptor(kKitFnTyped, {{24, 0x8E}});
  if_call_begin(&s, call(d, {}), 0);
  // The status travels in bits 16 to 23 of the word. 0x80 comes back as it is, while 0x01 and 0x02
  // come back with the top bit set, which marks a failed call.
  EXPECT_EQ(if_call_end(&s, 0x80u << 16), 0x80u);
  EXPECT_EQ(acc_a().status, 0x80);
  EXPECT_EQ(if_call_end(&s, 0x01u << 16), 0x80000001u);
  EXPECT_EQ(if_call_end(&s, 0x02u << 16), 0x80000002u);
  EXPECT_EQ(if_call_end(&s, 0), 0u);
  // The status was 2 from an earlier call, so each end overwrites it instead of adding bits.
  EXPECT_EQ(acc_a().status, 0);
}

// --- NUMVAL family ------------------------------------------------------------------------------

using Routine = uint32_t (*)(IntrinsicCallRecord*);

// One call of a NUMVAL routine and what it must leave behind. For a TEST- routine the value is 0
// when the text is valid, otherwise the position, counted from 1, where it stops being valid:
// "12X4" gives 3, and three blanks give 4, one past their end. The low byte of answer is also the
// status expected in A.
struct NumvalRow {
  const char* name;
  Routine routine;
  const char* text;
  const char* currency;  // null: no second argument
  const char* value;     // A's value (the position for a TEST- form)
  uint32_t answer;
};

// UTF-16 in host order of an ASCII text.
std::vector<uint16_t> national(const char* text) {
  // The result has no terminator, so its length must come from size(). Going through unsigned char
  // keeps a byte above 0x7F from being sign-extended.
  std::vector<uint16_t> out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

TEST_F(IfCallTest, NumvalFamilyTable) {
  // Neighbouring rows often differ in one point only. "1.5E3" is refused by NUMVAL-F, which wants
  // a sign at position 5, but gives 1500 in NUMVAL-G. A bad currency text such as "1$" answers
  // failure 2 and still leaves 12.5 in A.
  const NumvalRow rows[] = {
      {"NUMVAL", CBL_FN_NUMVAL, " 12.5CR", nullptr, "-12.5", 0},
      {"NUMVAL", CBL_FN_NUMVAL, " 12.5cr", nullptr, "-12.5", 0},
      {"NUMVAL-IBM", CBL_FN_NUMVAL_IBM, " 12.5CR", nullptr, "12.5", 0},
      {"NUMVAL-IBM", CBL_FN_NUMVAL_IBM, " 12.5cr", nullptr, "0", 0x80000001},
      {"NUMVAL", CBL_FN_NUMVAL, "  -12.50 ", nullptr, "-12.5", 0},
      {"NUMVAL", CBL_FN_NUMVAL, "12.5-", nullptr, "-12.5", 0},
      {"NUMVAL", CBL_FN_NUMVAL, "+ 12", nullptr, "12", 0},
      {"NUMVAL", CBL_FN_NUMVAL, "1,234", nullptr, "0", 0x80000001},
      {"NUMVAL-C", CBL_FN_NUMVAL0C, "1,234", nullptr, "1234", 0},
      {"NUMVAL-C", CBL_FN_NUMVAL0C, "$1,234.50", nullptr, "1234.5", 0},
      {"NUMVAL-C", CBL_FN_NUMVAL0C, "1,234.50DB", nullptr, "-1234.5", 0},
      {"NUMVAL-C", CBL_FN_NUMVAL0C, "USD12.50", "  USD  ", "12.5", 0},
      {"NUMVAL-C", CBL_FN_NUMVAL0C, "12.50", "1$", "12.5", 0x80000002},
      {"NUMVAL-C-IBM", CBL_FN_NUMVAL0C_IBM, "$12.50CR", nullptr, "12.5", 0},
      {"TEST-NUMVAL-C", CBL_FN_TEST0NUMVAL0C, "12.50$", nullptr, "6", 0},
      {"NUMVAL-F", CBL_FN_NUMVAL0F, "1.5E+3", nullptr, "1500", 0},
      {"NUMVAL-F", CBL_FN_NUMVAL0F, "-1.5E-2", nullptr, "-0.015", 0},
      {"NUMVAL-F", CBL_FN_NUMVAL0F, "1.5E3", nullptr, "0", 0x80000001},
      {"TEST-NUMVAL-F", CBL_FN_TEST0NUMVAL0F, "1.5E3", nullptr, "5", 0},
      {"NUMVAL-G", CBL_FN_NUMVAL0G, "1.5E3", nullptr, "1500", 0},
      {"NUMVAL-G", CBL_FN_NUMVAL0G, "1 234", nullptr, "1234", 0},
      {"TEST-NUMVAL-G", CBL_FN_TEST0NUMVAL0G, "1 234", nullptr, "0", 0},
      {"TEST-NUMVAL", CBL_FN_TEST0NUMVAL, "12X4", nullptr, "3", 0},
      {"TEST-NUMVAL", CBL_FN_TEST0NUMVAL, "1 2", nullptr, "3", 0},
      {"TEST-NUMVAL", CBL_FN_TEST0NUMVAL, "", nullptr, "1", 0},
      {"TEST-NUMVAL", CBL_FN_TEST0NUMVAL, "   ", nullptr, "4", 0},
      {"TEST-NUMVAL", CBL_FN_TEST0NUMVAL, " 12.5", nullptr, "0", 0},
  };
  for (const NumvalRow& row : rows) {
    // Both encodings share one expected value, so positions count characters and not bytes: the X
    // of "12X4" is at 3 in the national text too.
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + "(\"" + row.text + "\"" +
                   (row.currency ? std::string(", \"") + row.currency + "\"" : "") + ")" +
                   (wide ? " national" : ""));
      // These vectors stay in scope until the checks are done, because the call record keeps only
      // their addresses.
      const auto n_text = national(row.text);
      const auto n_currency = national(row.currency ? row.currency : "");
      const uint32_t code = wide ? kKitFnNational : kKitFnAlphanumeric;
      // Item lengths are in bytes, so a national text counts two for each character: "12X4" is 4
      // or 8.
      const auto text_length = static_cast<uint32_t>(wide ? 2 * n_text.size() : std::strlen(row.text));
      const auto cur_length =
          static_cast<uint32_t>(wide ? 2 * n_currency.size() : n_currency.size());
      std::vector<std::array<uint32_t, 2>> items = {{24, 0x8E}, {text_length, code}};
      // The number of entries tells the routine whether a currency was passed. Without this entry
      // the address given to call() below is not described as an argument.
      if (row.currency) items.push_back({cur_length, code});
      const auto d = descriptor(kKitFnTyped | kFormNormal << kDescFormShift, items);
      void* text = wide ? static_cast<void*>(const_cast<uint16_t*>(n_text.data()))
                        : const_cast<char*>(row.text);
      void* currency = wide ? static_cast<void*>(const_cast<uint16_t*>(n_currency.data()))
                            : const_cast<char*>(row.currency);
      uint32_t answer = 0;
      run([&] { answer = row.routine(call(d, {text, currency})); });
      EXPECT_EQ(answer, row.answer);
      EXPECT_EQ(value_text(acc_a()), row.value);
      EXPECT_EQ(acc_a().status, row.answer & 0xFF);
    }
  }
}

// More than 31 digits is the parser's error of too many digits (status 0x80) in the 31-digit
// and the floating forms.
TEST_F(IfCallTest, ThirtyTwoDigitsFitOnlyTheLongForm) {
  const char* text = "12345678901234567890123456789012";
  const struct {
    uint8_t form;
    uint32_t answer;
  } rows[] = {{kFormNormal, 0}, {kFormFloat, 0x80}, {kFormNormal32, 0x80}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.form));
    // The length is exactly the 32 digits, so no blanks take part and the digit count alone
    // decides the answer.
    const auto d = descriptor(kKitFnTyped | uint32_t{row.form} << kDescFormShift,
                              {{24, 0x8E}, {32, kKitFnAlphanumeric}});
    EXPECT_EQ(CBL_FN_NUMVAL(call(d, {const_cast<char*>(text)})), row.answer);
    // Where the text is refused, only the answer is checked and the contents of A are left open.
    if (row.answer == 0) {
      EXPECT_EQ(value_text(acc_a()), text);
    }
  }
}

// A floating result past the double's range carries the conversion's range bit (0x80 above, 0x40
// below) in the answer and in A's status.
TEST_F(IfCallTest, AFloatingResultOutOfRangeAnswersItsRangeBit) {
  // A double reaches about 1.8E+308, so 1E+400 is too large and 1E-400 too small, while 1E+300
  // fits. -1E+400 answers 0x80 like its positive twin: the bit follows the magnitude, not the
  // sign.
  const struct {
    const char* name;
    Routine routine;
    const char* text;
    uint32_t answer;
  } rows[] = {
      {"NUMVAL-F", CBL_FN_NUMVAL0F, "1E+400", 0x80},   {"NUMVAL-F", CBL_FN_NUMVAL0F, "1E-400", 0x40},
      {"NUMVAL-F", CBL_FN_NUMVAL0F, "-1E+400", 0x80},  {"NUMVAL-G", CBL_FN_NUMVAL0G, "1E+400", 0x80},
      {"NUMVAL-G", CBL_FN_NUMVAL0G, "1E-400", 0x40},   {"NUMVAL-F", CBL_FN_NUMVAL0F, "1E+300", 0},
      {"NUMVAL", CBL_FN_NUMVAL, "1", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "(\"" + row.text + "\")");
    const auto d = descriptor(kKitFnTyped | uint32_t{kFormFloat} << kDescFormShift,
                              {{24, 0x8E}, {static_cast<uint32_t>(std::strlen(row.text)),
                                            kKitFnAlphanumeric}});
    EXPECT_EQ(row.routine(call(d, {const_cast<char*>(row.text)})), row.answer);
    // These answers carry no failure bit, so the status equals the whole answer and needs no mask.
    EXPECT_EQ(acc_a().status, row.answer);
  }
}

TEST_F(IfCallTest, NumvalOfAnAlphanumericTextTakesNoHeap) {
  const auto d = descriptor(kKitFnTyped | kFormNormal << kDescFormShift,
                            {{24, 0x8E}, {12, kKitFnAlphanumeric}});
  const uint64_t before = mm_total();
  // With the limit set to what is already in use, the call has no room to allocate. The descriptor
  // is built before this point.
  mm_set_limit(mm_total());
  const uint32_t answer = CBL_FN_NUMVAL(call(d, {const_cast<char*>("  -1234.5678")}));
  // The limit is reset right after the call, so that it covers nothing else.
  mm_set_limit(0);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(value_text(acc_a()), "-1234.5678");
  EXPECT_EQ(mm_total(), before);
}

}  // namespace
