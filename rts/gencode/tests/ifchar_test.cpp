// The character and national intrinsic functions on a calling program of our own: each call's
// descriptor built as the compiler lays it out, the result item between guard bytes, each
// argument in a block of exactly its length (so that a read past it shows under the address
// checker). Cases whose answer depends on the locale run in child processes under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/crtnclassify.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtnstore.h"
#include "rts/gencode/ifcall.h"
#include "rts/gencode/tests/fenced_item.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "testing/locale_child.h"
#include "testing/modules/kitfunc.h"

namespace {

using gencode_test::bytes_of_hex;
using gencode_test::FencedItem;
using Bytes = std::vector<uint8_t>;
using Routine = uint32_t (*)(IntrinsicCallRecord*);

constexpr uint32_t kAlnum = kKitFnAlphanumeric;
constexpr uint32_t kNational = kKitFnNational;
constexpr uint16_t kBigEndian = kCompileNationalBigEndian;
constexpr uint16_t kEbcdic = kCompileEbcdic;
// The answer for an argument of an accepted class whose value has no result, such as CHAR of 257.
// An argument of a wrong class, or a NaN, answers kCallFailed alone.
constexpr uint32_t kDomainFailed = kCallFailed | 0x02;

// An unsigned display integer of digits digits, scale code 20.
constexpr uint32_t display(uint32_t digits) { return 0x12 | digits << 16 | 20u << 24; }
// The same with one decimal place (scale code 19).
constexpr uint32_t display_tenths(uint32_t digits) { return 0x12 | digits << 16 | 19u << 24; }

// The characters without the closing NUL. A NUL inside a text would end it early, so such
// arguments are built with bytes_of_hex.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Two capital digits for each byte and no separators, the form in which the case tables write
// their expected results: the bytes C3 A9 give "C3A9".
std::string hex(const Bytes& b) {
  std::string out;
  char two[4];
  for (uint8_t c : b) {
    std::snprintf(two, sizeof two, "%02X", c);
    out += two;
  }
  return out;
}

// One argument of a call. Its length in the descriptor is bytes.size(), so an empty vector stands
// for an item of length 0.
struct Arg {
  Bytes bytes;
  uint32_t type;
};

// A COMP-2 item, of a program compiled for IEEE doubles (kIeee).
constexpr uint16_t kIeee = kCompileFlagIeee;
constexpr double kInf = std::numeric_limits<double>::infinity();
Arg comp2(double v) {
  Arg a{Bytes(8), 0x81};
  std::memcpy(a.bytes.data(), &v, 8);
  return a;
}

// A test sets header_.compile_flags (and a collating table if it needs one), then calls a routine
// through call(), which builds the descriptor and the call record. Results come back in the fenced
// item or, for ORD, in accumulator A, which a_value() reads before the next call replaces it.
class IfCharTest : public GencodeFixture {
 protected:
  // The initializer of dbcs_table_ has run before this body, so the two bytes set here stay.
  IfCharTest() {
    // The program's double-byte table: only its space entry matters here.
    dbcs_table_[2 * 0x20] = 0x81;
    dbcs_table_[2 * 0x20 + 1] = 0x40;
    // The record keeps a pointer to the member, which lives as long as the fixture does.
    record_.dbcs_table = dbcs_table_;
  }

  // Calls routine with the result item (its type result_type) and the arguments; checks the
  // guards of the result and of the work area.
  uint32_t call(Routine routine, FencedItem& result, uint32_t result_type,
                const std::vector<Arg>& args, size_t result_length) {
    // Eight bytes of head and eight for each item, the result counted as an item: one argument
    // gives 8 + 8 x 2 = 24 bytes, no argument 16.
    std::vector<unsigned char> d(8 + 8 * (args.size() + 1));
    d[0] = static_cast<unsigned char>(args.size() + 1);
    // The word at offset 4 holds the flags in its low half and the descriptor's size in its high
    // half, 24 << 16 for one argument.
    kitfn_put32(d.data() + 4, kKitFnTyped | static_cast<uint32_t>(d.size()) << 16);
    // Item 0 is the result, with its length at offset 8 and its type at 12. Argument i follows at
    // 16 + 8i and 20 + 8i in the same layout.
    kitfn_put32(d.data() + 8, static_cast<uint32_t>(result_length));
    kitfn_put32(d.data() + 12, result_type);
    // Each argument in its own block of exactly its length.
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < args.size(); ++i) {
      kitfn_put32(d.data() + 16 + 8 * i, static_cast<uint32_t>(args[i].bytes.size()));
      kitfn_put32(d.data() + 20 + 8 * i, args[i].type);
      blocks.push_back(args[i].bytes);
    }
    KitFnCall<4> c{};
    c.descriptor = reinterpret_cast<const IntrinsicDescriptor*>(d.data());
    c.frame = frame();
    c.items[0] = result.start();
    // The pointers follow the descriptor's order, the result first, so argument i is item i + 1.
    // An empty block has no byte to read, and its pointer may be null; only the length 0 in the
    // descriptor tells the routine so.
    for (size_t i = 0; i < blocks.size(); ++i) c.items[i + 1] = blocks[i].data();
    uint32_t answer = 0;
    run([&] { answer = routine(c.record()); });
    // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function
    // that answers one.
    EXPECT_TRUE(result.intact()) << "written outside the result";
    return answer;
  }

  // A as a 64-bit integer.
  int64_t a_value() {
    // A is stored as a signed little-endian integer of eight bytes, which is the layout of int64_t
    // on a little-endian host, so the bytes can be copied straight into v.
    unsigned char out[8];
    crtn_acc_store_binary(out, 8, kAccDigits, kScaleInteger, frame(),
                          kBinaryLittleEndian | kBinarySigned);
    int64_t v;
    std::memcpy(&v, out, sizeof v);
    return v;
  }

  // Two bytes for each of 256 characters, found at twice the character's code: the space 0x20 has
  // its pair at offsets 64 and 65.
  unsigned char dbcs_table_[512] = {};
};

// --- REVERSE, UPPER-CASE, LOWER-CASE -------------------------------------------------------------

struct TextCase {
  const char* name;
  Routine routine;
  uint16_t flags;
  Bytes argument;
  // Serves both the argument and the result; the conversions, whose two types differ, have a case
  // type of their own.
  uint32_t type;
  // Independent of the argument's length: a shorter result cuts the text, a longer one is padded.
  size_t result_length;
  const char* expected;  // hexadecimal
};

// The function is applied first and its text then fitted to the item. ABC reversed is CBA, so two
// bytes keep CB (43 42) and five bytes add two spaces. The DBCS form turns the order of two-byte
// units and not of bytes: 82A0 82A2 becomes 82A2 82A0. Padding follows the class and the code set:
// 20, EBCDIC 40, the table's 8140, or a national space in the program's byte order.
TEST_F(IfCharTest, TextFunctionsCutOrPadTheirResult) {
  const TextCase cases[] = {
      {"reverse padded", CBL_FN_REVERSE, 0, text("ABC"), kAlnum, 5, "4342412020"},
      {"reverse cut keeps the last characters", CBL_FN_REVERSE, 0, text("ABC"), kAlnum, 2, "4342"},
      {"reverse EBCDIC pad", CBL_FN_REVERSE, kEbcdic, bytes_of_hex("C1 C2"), kAlnum, 3, "C2C140"},
      {"reverse DBCS padded with the table's space", CBL_FN_REVERSE_DBCS, 0,
       bytes_of_hex("82 A0 82 A2"), kAlnum, 6, "82A282A08140"},
      {"reverse DBCS odd result cuts the space", CBL_FN_REVERSE_DBCS, 0,
       bytes_of_hex("82 A0 82 A2"), kAlnum, 5, "82A282A081"},
      {"reverse DBCS odd result cuts a unit", CBL_FN_REVERSE_DBCS, 0,
       bytes_of_hex("82 A0 82 A2 82 A4"), kAlnum, 3, "82A482"},
      {"reverse DBCS drops a lone last byte", CBL_FN_REVERSE_DBCS, 0,
       bytes_of_hex("82 A0 82 A2 41"), kAlnum, 4, "82A282A0"},
      {"upper", CBL_FN_UPPER0CASE, 0, text("aBc1"), kAlnum, 4, "41424331"},
      {"upper padded", CBL_FN_UPPER0CASE, 0, text("ab"), kAlnum, 4, "41422020"},
      {"lower", CBL_FN_LOWER0CASE, 0, text("ABC"), kAlnum, 3, "616263"},
      {"lower cut", CBL_FN_LOWER0CASE, 0, text("ABC"), kAlnum, 1, "61"},
      {"upper EBCDIC maps 0x81, keeps 0xC1", CBL_FN_UPPER0CASE, kEbcdic,
       bytes_of_hex("81 C1 A9"), kAlnum, 4, "C1C1E940"},
      {"lower EBCDIC maps 0xC1, keeps 0x81", CBL_FN_LOWER0CASE, kEbcdic,
       bytes_of_hex("C1 81 E9"), kAlnum, 3, "8181A9"},
      {"upper national padded with national spaces", CBL_FN_UPPER0CASE, kBigEndian,
       bytes_of_hex("00 61"), kNational, 6, "004100200020"},
      // The cut unit's byte is copied as it stands: half a unit is no character to case.
      {"upper national little-endian, odd result", CBL_FN_UPPER0CASE, 0,
       bytes_of_hex("61 00 62 00"), kNational, 3, "410062"},
      {"lower national", CBL_FN_LOWER0CASE, kBigEndian, bytes_of_hex("00 41 00 42"), kNational,
       4, "00610062"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all the rows, so each row sets the flags anew, also when they are
    // 0.
    header_.compile_flags = c.flags;
    // The item starts as 0xEE throughout, so a byte that the routine leaves out shows up in the
    // comparison.
    FencedItem result(c.result_length, 0xEE);
    // The answer is 0 for cut and padded results alike: a result of another length is no failure.
    EXPECT_EQ(call(c.routine, result, c.type, {{c.argument, c.type}}, c.result_length), 0u);
    EXPECT_EQ(hex(result.item()), c.expected);
  }
}

// National text need not lie on a 16-bit boundary.
TEST_F(IfCharTest, NationalCaseAtAnOddAddress) {
  header_.compile_flags = kBigEndian;
  // One guard byte, 600 bytes of result and 16 bytes behind it. The vector's storage starts at an
  // even address, so the result at offset 1 starts at an odd one.
  std::vector<uint8_t> block(1 + 600 + 16, 0xEE);
  unsigned char* odd = block.data() + 1;
  Bytes argument;
  // 300 big-endian units of the letter a, 600 bytes in all. The argument has a block of its own;
  // only the result lies at the odd address.
  for (int i = 0; i < 300; ++i) argument.insert(argument.end(), {0x00, 0x61});
  // The descriptor is built by hand because call() takes its result from a FencedItem, whose start
  // cannot be chosen here. It has the layout used there: two items, 8 + 16 = 24 bytes.
  std::vector<unsigned char> d(8 + 16);
  d[0] = 2;
  kitfn_put32(d.data() + 4, kKitFnTyped | 24u << 16);
  kitfn_put32(d.data() + 8, 600);
  kitfn_put32(d.data() + 12, kNational);
  kitfn_put32(d.data() + 16, 600);
  kitfn_put32(d.data() + 20, kNational);
  KitFnCall<2> c{reinterpret_cast<const IntrinsicDescriptor*>(d.data()), frame(),
                 {odd, argument.data()}};
  EXPECT_EQ(CBL_FN_UPPER0CASE(c.record()), 0u);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(odd[2 * i], 0x00) << i;
    ASSERT_EQ(odd[2 * i + 1], 0x41) << i;
  }
  // The bytes directly before and directly after the 600 must still be 0xEE.
  EXPECT_EQ(block[0], 0xEE);
  EXPECT_EQ(odd[600], 0xEE);
}

// --- CHAR, CHAR2, CHAR-NATIONAL, ORD ------------------------------------------------------------

struct CharCase {
  const char* name;
  Routine routine;
  uint16_t flags;
  Arg n;
  // The first byte of the result: the character, the program's space when the number is out of
  // range, or the untouched 0xEE when the argument is no number.
  uint8_t expected;
  uint32_t answer;
};

// CHAR(n) is the character of code n - 1, for n from 1 to 256: 66 gives 0x41, 1 gives 0x00 and 256
// gives 0xFF. Any other number answers kDomainFailed and writes a space, 0x20 or in EBCDIC 0x40. A
// decimal place matters only if it is not zero: with scale code 19 the digits 065 are 6.5 and
// fail, while 060 is 6.0 and gives character 5.
TEST_F(IfCharTest, CharWithoutACollatingTable) {
  const CharCase cases[] = {
      {"66", CBL_FN_CHAR, 0, {text("066"), display(3)}, 0x41, 0},
      {"1", CBL_FN_CHAR, 0, {text("1"), display(1)}, 0x00, 0},
      {"256", CBL_FN_CHAR, 0, {text("256"), display(3)}, 0xFF, 0},
      {"0", CBL_FN_CHAR, 0, {text("0"), display(1)}, 0x20, kDomainFailed},
      {"257", CBL_FN_CHAR, 0, {text("257"), display(3)}, 0x20, kDomainFailed},
      {"0 in EBCDIC", CBL_FN_CHAR, kEbcdic, {bytes_of_hex("F0"), display(1)}, 0x40, kDomainFailed},
      {"6.5 has a fraction", CBL_FN_CHAR, 0, {text("065"), display_tenths(3)}, 0x20, kDomainFailed},
      {"6.0 is an integer", CBL_FN_CHAR, 0, {text("060"), display_tenths(3)}, 0x05, 0},
      {"a large number", CBL_FN_CHAR, 0, {text("1000000000066"), display(13)}, 0x20,
       kDomainFailed},
      {"COMP-2 66", CBL_FN_CHAR, kIeee, comp2(66), 0x41, 0},
      {"COMP-2 +inf", CBL_FN_CHAR, kIeee, comp2(kInf), 0x20, kDomainFailed},
      {"COMP-2 -inf", CBL_FN_CHAR, kIeee, comp2(-kInf), 0x20, kDomainFailed},
      {"COMP-2 NaN is no number", CBL_FN_CHAR, kIeee,
       comp2(std::numeric_limits<double>::quiet_NaN()), 0xEE, kCallFailed},
      {"CHAR2 without a table", CBL_FN_CHAR2, 0, {text("66"), display(2)}, 0x41, 0},
      {"CHAR-NATIONAL without a table", CBL_FN_CHAR0NATIONAL, 0, {text("66"), display(2)}, 0x41, 0},
  };
  for (const CharCase& c : cases) {
    SCOPED_TRACE(c.name);
    header_.compile_flags = c.flags;
    // Three bytes for a function that writes one, so that padding or clearing the rest of the item
    // would be seen.
    FencedItem result(bytes_of_hex("EE EE EE"));
    EXPECT_EQ(call(c.routine, result, kAlnum, {c.n}, 3), c.answer);
    // Only the first byte is written (none for a refused argument).
    EXPECT_EQ(result.item(), (Bytes{c.expected, 0xEE, 0xEE}));
  }
}

TEST_F(IfCharTest, CharRefusesANonNumericArgument) {
  FencedItem result(bytes_of_hex("EE"));
  // The letter A is refused for its class before any value is taken, so the item keeps its 0xEE;
  // compare the space written for a number out of range.
  EXPECT_EQ(call(CBL_FN_CHAR, result, kAlnum, {{text("A"), kAlnum}}, 1), kCallFailed);
  EXPECT_EQ(result.item(), bytes_of_hex("EE"));
  // The descriptor now counts one item, the result. The routine has to see this from the count, as
  // there is no argument entry to read.
  EXPECT_EQ(call(CBL_FN_CHAR, result, kAlnum, {}, 1), kCallFailed) << "no argument";
}

// ORD is the code of the first character plus one: A is 66, and the national U+FFFF is 65536, so
// the result needs more than 16 bits. A national character is read in the program's byte order. An
// item too short for one character, empty or half a national unit, has no ordinal and leaves 0 in
// A.
TEST_F(IfCharTest, OrdOfTheFirstCharacter) {
  const struct {
    const char* name;
    uint16_t flags;
    Arg x;
    int64_t expected;
    uint32_t answer;
  } cases[] = {
      {"A", 0, {text("AB"), kAlnum}, 66, 0},
      {"0xFF", 0, {bytes_of_hex("FF"), kAlnum}, 256, 0},
      {"0x00", 0, {bytes_of_hex("00"), kAlnum}, 1, 0},
      {"national A big-endian", kBigEndian, {bytes_of_hex("00 41"), kNational}, 66, 0},
      {"national A little-endian", 0, {bytes_of_hex("41 00"), kNational}, 66, 0},
      {"national U+FFFF", 0, {bytes_of_hex("FF FF"), kNational}, 65536, 0},
      {"an empty item", 0, {{}, kAlnum}, 0, kDomainFailed},
      {"national of one byte", kBigEndian, {bytes_of_hex("00"), kNational}, 0, kDomainFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    header_.compile_flags = c.flags;
    // The result goes to A, so the item has no bytes at all, and a routine that wrote to it would
    // hit the guards that call() checks. The length of 24 passed below goes with the accumulator
    // type.
    FencedItem result(0, 0);
    EXPECT_EQ(call(CBL_FN_ORD, result, kKitFnAccumulator, {c.x}, 24), c.answer);
    EXPECT_EQ(a_value(), c.expected);
  }
}

TEST_F(IfCharTest, CharIsTheInverseOfOrdUnderACollatingTable) {
  // Weights 7c + 3 (mod 256), all different; the pair list holds (0x41, 0x81).
  unsigned char table[256 + 4];
  // 7 is odd, so multiplying by it modulo 256 gives no value twice, and each weight names exactly
  // one character. Without that CHAR could not lead back to every c.
  for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(7 * c + 3);
  // The pairs start right after the 256 weights, the weight first and then its character.
  table[256] = 0x41;
  table[257] = 0x81;
  // 0xFF in the place of a weight ends the list.
  table[258] = 0xFF;
  // The header keeps only the pointer, so the table must outlive the calls made with it.
  header_.collating = table;
  for (int c = 0; c < 256; ++c) {
    FencedItem ord(0, 0);
    ASSERT_EQ(call(CBL_FN_ORD, ord, kKitFnAccumulator, {{Bytes{static_cast<uint8_t>(c)}, kAlnum}},
                   24),
              0u);
    // Read here because the CHAR call below runs on the same frame and A.
    const int64_t position = a_value();
    // Under a table the ordinal is the weight plus one: character 0 weighs 3, so its ordinal is 4,
    // and CHAR(4) must give 0 again.
    ASSERT_EQ(position, table[c] + 1) << c;
    // Written without leading zeros, so the argument is one to three digits wide and its type word
    // is made from the actual width.
    const std::string digits = std::to_string(position);
    FencedItem result(bytes_of_hex("EE"));
    ASSERT_EQ(call(CBL_FN_CHAR, result, kAlnum,
                   {{text(digits.c_str()), display(static_cast<uint32_t>(digits.size()))}}, 1),
              0u);
    ASSERT_EQ(result.item()[0], c) << "CHAR(ORD(c)) for c " << c;
  }
  // The pair list first: weight 0x41 + 1 = 66 names 0x81 for CHAR2 and CHAR-NATIONAL; CHAR
  // itself finds the character of weight 0x41 in the table (0x41 = 7 x 0x52 + 3 mod 256).
  for (Routine r : {CBL_FN_CHAR2, CBL_FN_CHAR0NATIONAL}) {
    FencedItem result(bytes_of_hex("EE"));
    EXPECT_EQ(call(r, result, kAlnum, {{text("66"), display(2)}}, 1), 0u);
    EXPECT_EQ(result.item(), bytes_of_hex("81"));
  }
  FencedItem result(bytes_of_hex("EE"));
  EXPECT_EQ(call(CBL_FN_CHAR, result, kAlnum, {{text("66"), display(2)}}, 1), 0u);
  EXPECT_EQ(result.item(), bytes_of_hex("52"));
}

TEST_F(IfCharTest, CharFindsNoCharacterOfAnUnusedWeight) {
  unsigned char table[256 + 1] = {};  // every character weighs 0; no pairs
  // The end mark stands in the first pair's place, so the search goes on to the weights.
  table[256] = 0xFF;
  header_.collating = table;
  FencedItem result(bytes_of_hex("EE"));
  // Position 2 asks for weight 1, which no character has. The number itself is in range, yet the
  // call fails as for one outside it and writes a space.
  EXPECT_EQ(call(CBL_FN_CHAR2, result, kAlnum, {{text("2"), display(1)}}, 1), kDomainFailed);
  EXPECT_EQ(result.item(), bytes_of_hex("20"));
  // Position 1 asks for weight 0, which all 256 characters share; the lowest of them, 0x00, is the
  // answer.
  EXPECT_EQ(call(CBL_FN_CHAR2, result, kAlnum, {{text("1"), display(1)}}, 1), 0u);
  EXPECT_EQ(result.item(), bytes_of_hex("00"));
}

// --- NATIONAL-OF, DISPLAY-OF ---------------------------------------------------------------------

struct ConversionCase {
  const char* name;
  Routine routine;
  uint16_t flags;
  std::vector<Arg> args;
  // Given apart from the arguments, since a conversion's result is of the other class than its
  // text.
  uint32_t result_type;
  size_t result_length;
  const char* expected;
  uint32_t answer;  // the length written
};

// Text of ASCII characters only, or UTF-8 by its CCSID: the same in every locale.
TEST_F(IfCharTest, ConversionsAnswerTheLengthWritten) {
  const ConversionCase cases[] = {
      {"national-of big-endian", CBL_FN_NATIONAL0OF, kBigEndian, {{text("AB"), kAlnum}}, kNational,
       8, "0041004200200020", 4},
      {"national-of little-endian", CBL_FN_NATIONAL0OF, 0, {{text("AB"), kAlnum}}, kNational, 8,
       "4100420020002000", 4},
      {"national-of cut", CBL_FN_NATIONAL0OF, kBigEndian, {{text("ABC"), kAlnum}}, kNational, 4,
       "00410042", 4},
      {"national-of UTF-8", CBL_FN_NATIONAL0OF, kBigEndian,
       {{bytes_of_hex("C3 A9"), kAlnum}, {text("1208"), display(4)}}, kNational, 2, "00E9", 2},
      {"national-of with a fill character", CBL_FN_NATIONAL0OF, kBigEndian,
       {{text("A"), kAlnum}, {bytes_of_hex("00 2A"), kNational}}, kNational, 6, "0041002A002A", 2},
      {"display-of padded", CBL_FN_DISPLAY0OF, kBigEndian, {{bytes_of_hex("00 41 00 42"), kNational}},
       kAlnum, 5, "4142202020", 2},
      {"display-of little-endian cut", CBL_FN_DISPLAY0OF, 0,
       {{bytes_of_hex("41 00 42 00 43 00"), kNational}}, kAlnum, 2, "4142", 2},
      {"display-of a text ending in NUL", CBL_FN_DISPLAY0OF, kBigEndian,
       {{bytes_of_hex("00 41 00 00"), kNational}}, kAlnum, 4, "41002020", 2},
      {"display-of UTF-8", CBL_FN_DISPLAY0OF, kBigEndian,
       {{bytes_of_hex("00 E9 00 41"), kNational}, {text("1208"), display(4)}}, kAlnum, 5,
       "C3A9412020", 3},
      {"display-of into nothing", CBL_FN_DISPLAY0OF, kBigEndian,
       {{bytes_of_hex("00 41"), kNational}}, kAlnum, 0, "", 0},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    header_.compile_flags = c.flags;
    FencedItem result(c.result_length, 0xEE);
    EXPECT_EQ(call(c.routine, result, c.result_type, c.args, c.result_length), c.answer);
    EXPECT_EQ(hex(result.item()), c.expected);
  }
}

// NATIONAL-OF takes a number or a national character as its second argument, DISPLAY-OF a number
// or an alphanumeric one. Each is given the opposite class here. Both calls share one item, which
// must still be untouched after the second.
TEST_F(IfCharTest, ASecondArgumentOfTheWrongClassIsRefused) {
  header_.compile_flags = kBigEndian;
  FencedItem result(4, 0xEE);
  EXPECT_EQ(call(CBL_FN_NATIONAL0OF, result, kNational,
                 {{text("AB"), kAlnum}, {text("x"), kAlnum}}, 4),
            kCallFailed);
  EXPECT_EQ(call(CBL_FN_DISPLAY0OF, result, kAlnum,
                 {{bytes_of_hex("00 41"), kNational}, {bytes_of_hex("00 41"), kNational}}, 4),
            kCallFailed);
  EXPECT_EQ(hex(result.item()), "EEEEEEEE");
}

// The locale's case rules and code set, in child processes.
TEST_F(IfCharTest, NationalUpperCaseUnderUtf8) { EXPECT_CHILD_PASSES("C.UTF-8", "UpperUtf8"); }

// The DISABLED_ prefix keeps googletest from running this body in the ordinary run, where the
// locale would be whatever the parent has. The test above names it without the prefix and runs it
// in the child.
TEST_F(IfCharTest, DISABLED_UpperUtf8) {
  CHILD_LOCALE_OR_SKIP("C.UTF-8");
  header_.compile_flags = kBigEndian;
  FencedItem result(4, 0xEE);
  EXPECT_EQ(call(CBL_FN_UPPER0CASE, result, kNational, {{bytes_of_hex("00 61 00 E9"), kNational}},
                 4),
            0u);
  // U+0061 becomes U+0041 and U+00E9 becomes U+00C9; the second is the one that needs the locale's
  // rules.
  EXPECT_EQ(hex(result.item()), "004100C9");
}

TEST_F(IfCharTest, DisplayOfReplacesWhatTheCLocaleLacks) {
  EXPECT_CHILD_PASSES("C", "ReplacementInC");
}

// The C locale has no character for U+00E9. A space takes its place, or the character given as
// second argument; one of length 0 counts as not given. The replacement is converted text, so it
// is counted in the answer of 1, unlike fill.
TEST_F(IfCharTest, DISABLED_ReplacementInC) {
  CHILD_LOCALE_OR_SKIP("C");
  header_.compile_flags = kBigEndian;
  const Arg e_acute{bytes_of_hex("00 E9"), kNational};
  FencedItem result(1, 0xEE);
  EXPECT_EQ(call(CBL_FN_DISPLAY0OF, result, kAlnum, {e_acute}, 1), 1u);
  EXPECT_EQ(hex(result.item()), "20");
  EXPECT_EQ(call(CBL_FN_DISPLAY0OF, result, kAlnum, {e_acute, {text("?"), kAlnum}}, 1), 1u);
  EXPECT_EQ(hex(result.item()), "3F");
  EXPECT_EQ(call(CBL_FN_DISPLAY0OF, result, kAlnum, {e_acute, {{}, kAlnum}}, 1), 1u);
  EXPECT_EQ(hex(result.item()), "20") << "a second argument of length 0";
}

}  // namespace

namespace {

// A big-endian unsigned binary item of two bytes and 4 digits.
constexpr uint32_t kBinary16 = 0x02 | 4u << 16 | 20u << 24;

// An EBCDIC program converts through the host code set, by the code-set program found along
// COBPATH: its replacement and fill are EBCDIC characters in the result.
TEST_F(IfCharTest, EbcdicProgramsConvertThroughTheHostCodeSet) {
  // The child gets the directory of the code-set program in COBPATH. An outcome other than kPassed
  // fails the test.
  EXPECT_EQ(run_in_locale("C.UTF-8", "HostCodeSet", {{"COBPATH", ZK_CODESET_DIR}}),
            ChildCase::kPassed);
}

TEST_F(IfCharTest, DISABLED_HostCodeSet) {
  // Set once for all the rows; the loop below does not use their flags field, which is 0
  // throughout.
  header_.compile_flags = kEbcdic | kBigEndian;
  // U+4E00 has no host character: one replacement (40, or the given 6F) is written and counted,
  // and one EBCDIC space of fill follows uncounted. In the last row 04 B8 is 1208 in binary, so
  // the result is UTF-8, and its fill is 20 and not 40.
  const ConversionCase cases[] = {
      {"national-of", CBL_FN_NATIONAL0OF, 0, {{bytes_of_hex("C1 C2"), kAlnum}}, kNational, 8,
       "0041004200200020", 4},
      {"display-of", CBL_FN_DISPLAY0OF, 0, {{bytes_of_hex("00 41 00 42"), kNational}}, kAlnum, 4,
       "C1C24040", 2},
      {"display-of replaces by the EBCDIC space", CBL_FN_DISPLAY0OF, 0,
       {{bytes_of_hex("4E 00"), kNational}}, kAlnum, 2, "4040", 1},
      {"display-of replaces by the given EBCDIC character", CBL_FN_DISPLAY0OF, 0,
       {{bytes_of_hex("4E 00"), kNational}, {bytes_of_hex("6F"), kAlnum}}, kAlnum, 2, "6F40", 1},
      {"display-of UTF-8 by its CCSID", CBL_FN_DISPLAY0OF, 0,
       {{bytes_of_hex("00 E9"), kNational}, {bytes_of_hex("04 B8"), kBinary16}},
       kAlnum, 3, "C3A920", 2},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FencedItem result(c.result_length, 0xEE);
    EXPECT_EQ(call(c.routine, result, c.result_type, c.args, c.result_length), c.answer);
    EXPECT_EQ(hex(result.item()), c.expected);
  }
}

}  // namespace
