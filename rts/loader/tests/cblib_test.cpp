// The library routines that read their caller's program or call: the type classes, argument
// information, the pointer cells, and x"CB"/x"CD" under the calling program's compile flags. Kit
// programs (KITLIB) stand where a program is the caller; the test itself is a caller without one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "cobgen.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtinit.h"
#include "rts/core/rttune.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The test body stands in as a caller that has no COBOL program behind it. Loading KITLIB in SetUp
// makes the kit's programs callable by name, so a test reaches a routine through a program simply
// by calling that program.
class LibCallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(cobcall("KITLIB", 0, nullptr), 0) << "loads the kit's programs";
  }
  void TearDown() override {
    // TearDown runs even after a fatal failure in SetUp, so the run time may never have started;
    // the flag keeps cobtidy to a run time that is up.
    if (_zKinit != 0) cobtidy();
  }
  template <class... Items>
  int32_t call(const char* name, Items*... items) {
    // Items are passed by address in the order given, and the pack size becomes the argument
    // count. The cast does not remove const, which is why callers const_cast their literals. An
    // empty pack would declare an array of no elements, so a call without arguments goes to
    // cobcall directly.
    void* argv[] = {static_cast<void*>(items)...};
    return cobcall(name, sizeof...(Items), argv);
  }
};

// --- Type classes ------------------------------------------------------------------------------

TEST(TypeClass, ByTheLowByteOfTheCode) {
  struct Case {
    uint32_t code;
    uint32_t want;
  } cases[] = {{0x0F, 0x8E}, {0x3F, 0xBF}, {0x00, 0x00}, {0x1A, 0x90}, {0x3D, 0xAB},
               {0x1230F, 0x8E} /* bits above the low byte do not count */,
               {0x40, 0x00}, {0xFF, 0x00} /* past the table: no class */};
  for (const Case& c : cases) EXPECT_EQ(xe_type_class(c.code), c.want) << std::hex << c.code;
}

// --- Argument information ----------------------------------------------------------------------

CblArgInfoBlock info_block(uint32_t length = sizeof(CblArgInfoBlock)) {
  CblArgInfoBlock b;
  // The 0xEE fill is the pattern untouched() looks for; the length is then stored big-endian over
  // the first 4 bytes.
  std::memset(&b, 0xEE, sizeof b);
  rt_put_be32(b.length, length);
  return b;
}

bool untouched(const CblArgInfoBlock& b) {
  // Starts at 4 because the length word is the caller's own input and never holds the fill.
  for (size_t i = 4; i < sizeof b; ++i) {
    if (reinterpret_cast<const uint8_t*>(&b)[i] != 0xEE) return false;
  }
  return true;
}

// A list of two arguments as the compiler lays it out, with one word of extra attributes after
// the entries.
struct ArgList {
  // Word 0 holds the count in its low half, word 1 the list type, and then come two words per
  // argument: size and descriptor. In list_of, argument 1 is words 2 and 3, argument 2 is words 4
  // and 5, and word 6 is the extra one.
  uint32_t words[7];
};
constexpr uint32_t kExtraWordDescriptor = (3 << 8) | 0x0F;  // attributes in word 6 (offset 24)
ArgList list_of(uint32_t type) {
  // The 0xABCD in the upper half of word 0 is there to be ignored: a reader that took the whole
  // word would not answer a count of 2.
  return ArgList{{0xABCD0002, type, 10, 0x1234000F, 6, kExtraWordDescriptor, 0x56780000}};
}

struct ArgCase {
  const char* name;
  uint32_t type;
  int32_t number;
  uint32_t value, by_value, size;
  uint8_t detail0, detail1;
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const ArgCase& c) { return os << c.name; }

class ArgInfo : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgInfo, ReadsTheArgumentOfTheListGiven) {
  const ArgCase& c = GetParam();
  ArgList list = list_of(c.type);
  CblArgInfoBlock b = info_block();
  ASSERT_EQ(CBL_ARG_GET_INFO(&list, &c.number, &b), 0);
  EXPECT_EQ(rt_get_be32(b.value), c.value);
  // Number 0 asks for the count, which comes back in value; the other expectations of that case
  // are placeholders and are not compared.
  if (c.number == 0) return;
  EXPECT_EQ(rt_get_be32(b.by_value), c.by_value);
  EXPECT_EQ(rt_get_be32(b.size), c.size);
  EXPECT_EQ(b.detail[0], c.detail0);
  EXPECT_EQ(b.detail[1], c.detail1);
}

// Under list type 0 the descriptor's low byte 0x0F is translated to class 0x8E; under type 1 it
// comes back as it stands. The attribute half 0x1234 splits into detail 0x34 and 0x12 + 44 = 62.
// Argument 2 takes its attributes from word 6 instead, giving 0x78 and 0x56 + 44 = 130.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgInfo,
    ::testing::Values(
        ArgCase{"count_low_16_bits", 0, 0, 2, 0, 0, 0, 0},
        ArgCase{"class_of_type_code", 0, 1, 0x8E, 0, 10, 0x34, 0x12 + 44},
        ArgCase{"attributes_in_extra_word", 0, 2, 0x8E, 0, 6, 0x78, 0x56 + 44},
        ArgCase{"class_word_list", 1, 1, 0x0F, 0, 10, 0x34, 0x12 + 44}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArgInfoList, AClassWordGivesItsBit15) {
  // In 0x00008081 the low byte 0x81 is the class and bit 15 (0x8000) is the by-value mark, so the
  // two must come back separately.
  ArgList list{{1, 1, 4, 0x00008081}};
  const int32_t one = 1;
  CblArgInfoBlock b = info_block();
  ASSERT_EQ(CBL_ARG_GET_INFO(&list, &one, &b), 0);
  EXPECT_EQ(rt_get_be32(b.value), 0x81u);
  EXPECT_EQ(rt_get_be32(b.by_value), 1u);
}

// The list ends with its last argument: a number past the count (or negative) must not read on.
TEST(ArgInfoList, ANumberOutsideTheListAnswers1AndWritesNothing) {
  ArgList list = list_of(0);
  // The list holds two arguments, so 3 is the first number past its end; INT32_MIN catches a check
  // that negates or subtracts before comparing.
  for (int32_t number : {3, 100, -1, INT32_MIN}) {
    CblArgInfoBlock b = info_block();
    EXPECT_EQ(CBL_ARG_GET_INFO(&list, &number, &b), 1) << number;
    EXPECT_TRUE(untouched(b)) << number;
  }
}

TEST(ArgInfoList, ABlockLengthOtherThan18Answers3) {
  ArgList list = list_of(0);
  const int32_t zero = 0;
  // 17 and 19 are the neighbours of the accepted length. The list and the number are valid, so the
  // 3 can come from the length alone.
  for (uint32_t length : {17u, 19u, 0u}) {
    CblArgInfoBlock b = info_block(length);
    EXPECT_EQ(CBL_ARG_GET_INFO(&list, &zero, &b), 3) << length;
    EXPECT_TRUE(untouched(b));
  }
}

TEST(ArgInfoList, ACallerWithoutAProgramHasNoCurrentCall) {
  ASSERT_EQ(cobinit(), 0);
  const int32_t zero = 0;
  CblArgInfoBlock b = info_block();
  // A null list asks about the call that entered the current program, and here no program is
  // running.
  EXPECT_EQ(CBL_ARG_GET_INFO(nullptr, &zero, &b), 1);
  EXPECT_TRUE(untouched(b));
  cobtidy();
}

// The call described is not the test's own: the test passes two arguments, yet the count read is
// 3, with sizes 4, 18 and 7.
TEST_F(LibCallerTest, AProgramReadsTheCallThatEnteredIt) {
  struct Case {
    int32_t number;
    uint32_t value, size;
  } cases[] = {{0, 3, 0}, {1, 0, 4}, {2, 0, sizeof(CblArgInfoBlock)}, {3, 0, 7}};
  for (const Case& c : cases) {
    int32_t number = c.number;
    CblArgInfoBlock b = info_block();
    ASSERT_EQ(call("KITARGQ", &number, &b), 0) << c.number;
    EXPECT_EQ(rt_get_be32(b.value), c.value) << c.number;
    if (c.number) {
      EXPECT_EQ(rt_get_be32(b.size), c.size) << c.number;
    }
  }
  int32_t past = 4;
  CblArgInfoBlock b = info_block();
  EXPECT_EQ(call("KITARGQ", &past, &b), 1);
  EXPECT_TRUE(untouched(b));
}

TEST_F(LibCallerTest, AProgramCalledFromCHasNoCurrentCall) {
  int32_t zero = 0;
  CblArgInfoBlock b = info_block();
  EXPECT_EQ(call("KITARGP", &zero, &b, &zero), 1);
  EXPECT_TRUE(untouched(b));
}

// --- Pointer cells -----------------------------------------------------------------------------

class PointerCell : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
  // The setting is process-wide and TearDown does not put it back, so each test sets it before
  // touching a cell.
  static void check(bool on) { rt_config_block.bll_cell_address_check = on ? 1 : 0; }
  static void* read(const Bytes& cell) {
    // A preset of 0xDEAD means that a null result was really stored and not just left over.
    void* pointer = reinterpret_cast<void*>(0xDEAD);
    EXPECT_EQ(_PTRFN1(cell.data(), &pointer), 0);
    return pointer;
  }
  static Bytes write(uintptr_t address) {
    Bytes cell{0xEE, 0xEE, 0xEE, 0xEE};
    void* pointer = reinterpret_cast<void*>(address);
    EXPECT_EQ(_PTRFN2(cell.data(), &pointer), 0);
    return cell;
  }
};

TEST_F(PointerCell, BigEndianCellsOfACallerWithoutAProgram) {
  check(true);
  // 0xFF000000 is the null cell: it reads as null even with the check on, although its top bit is
  // set.
  EXPECT_EQ(read({0xFF, 0x00, 0x00, 0x00}), nullptr);
  EXPECT_EQ(read({0x12, 0x34, 0x56, 0x78}), reinterpret_cast<void*>(0x12345678));
  EXPECT_EQ(write(0), (Bytes{0xFF, 0x00, 0x00, 0x00}));
  EXPECT_EQ(write(0x12345678), (Bytes{0x12, 0x34, 0x56, 0x78}));
  check(false);
  // Sign extension would give 0xFFFFFFFF80000000 here, a different 64-bit address.
  EXPECT_EQ(read({0x80, 0x00, 0x00, 0x00}), reinterpret_cast<void*>(0x80000000u))
      << "zero-extended";
  EXPECT_EQ(read({0xFF, 0xFF, 0xFF, 0xFF}), reinterpret_cast<void*>(0xFFFFFFFFu));
  EXPECT_EQ(write(0x80000000u), (Bytes{0x80, 0x00, 0x00, 0x00}));
}

TEST_F(PointerCell, ANegativeAddressWithTheCheckOnIsError181) {
  check(true);
  // The error ends the process, so the read runs in a child and the test's own run time stays up.
  EXPECT_EXIT(read({0x80, 0x00, 0x00, 0x00}), testing::ExitedWithCode(32), "error code: 181");
  EXPECT_EXIT(write(0x80000000u), testing::ExitedWithCode(32), "error code: 181");
}

// A cell holds 4 bytes: an address above them is refused rather than cut down to another one.
TEST_F(PointerCell, AnAddressAt4GBOrAboveIsError181WithTheCheckOff) {
  check(false);
  // 0x100000000 is the lowest address that needs a 33rd bit; cut to 4 bytes it would become 0.
  EXPECT_EXIT(write(0x100000000u), testing::ExitedWithCode(32), "error code: 181");
  EXPECT_EXIT(write(0x123456789ABCu), testing::ExitedWithCode(32), "error code: 181");
}

TEST_F(LibCallerTest, ANativeOrderProgramCopiesItsCells) {
  // Operation 1 loads the pointer from the cell and operation 2 stores it into the cell. The
  // expected bytes are low byte first, the order of a little-endian machine.
  int32_t op = 1;
  uint8_t cell[4] = {0x78, 0x56, 0x34, 0x12};
  void* pointer = nullptr;
  ASSERT_EQ(call("KITPTR", &op, cell, &pointer), 0);
  EXPECT_EQ(pointer, reinterpret_cast<void*>(0x12345678));
  op = 2;
  pointer = reinterpret_cast<void*>(0x0A0B0C0D);
  ASSERT_EQ(call("KITPTR", &op, cell, &pointer), 0);
  EXPECT_EQ(Bytes(cell, cell + 4), (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
  pointer = nullptr;
  ASSERT_EQ(call("KITPTR", &op, cell, &pointer), 0);
  uint32_t stored;
  std::memcpy(&stored, cell, 4);
  EXPECT_EQ(stored, 0xFF000000u) << "null, in the program's own order";
}

// --- Conversions under the program's compile flags ---------------------------------------------

TEST_F(LibCallerTest, SignLettersOfAProgramCompiledForThem) {
  struct Case {
    const char* display;
    // K and r both stand for a negative 2, so the value is -12 = 0xFFF4. The left brace is a
    // positive 0, giving 10, and A a positive 1, giving 11.
    Bytes want;
  } cases[] = {{"1K", {0xFF, 0xF4}}, {"1r", {0xFF, 0xF4}}, {"1{", {0x00, 0x0A}},
               {"1A", {0x00, 0x0B}}};
  for (const Case& c : cases) {
    uint8_t digits = 2, bytes = 2;
    uint8_t binary[2] = {};
    ASSERT_EQ(call("KITCB", const_cast<char*>(c.display), binary, &digits, &bytes), 0);
    EXPECT_EQ(Bytes(binary, binary + 2), c.want) << c.display;
  }
  uint8_t digits = 2, bytes = 2;
  uint8_t binary[2] = {};
  ASSERT_EQ(_zKiD7CB("1K", binary, &digits, &bytes), 0);
  // The result is -21 = 0xFFEB: 10 from the first digit plus 11, the low half of K (0x4B),
  // negated.
  EXPECT_EQ(Bytes(binary, binary + 2), (Bytes{0xFF, 0xEB})) << "no letters without a program";
  uint8_t sign = 1;
  uint8_t packed[2] = {};
  ASSERT_EQ(call("KITCD", &sign, const_cast<char*>("1J"), packed, &digits, &bytes), 0);
  // J is a negative 1, so -11 is packed as digits 0, 1, 1 and the sign D.
  EXPECT_EQ(Bytes(packed, packed + 2), (Bytes{0x01, 0x1D}));
}

}  // namespace
