// The date intrinsic functions on a calling program of our own: descriptors as the compiler lays
// them out, call records as generated code builds them, integer results read back from
// accumulator A. The COBOL clock is always set through CBL_SET_DATETIME; expected dates come from
// std::chrono's proleptic Gregorian calendar.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cobgen.h"
#include "cobtime.h"
#include "rts/core/mmkey.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtnstore.h"
#include "rts/gencode/ifcall.h"
#include "rts/gencode/ifdate.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "testing/modules/kitfunc.h"

namespace {

using Routine = uint32_t (*)(IntrinsicCallRecord*);
namespace chr = std::chrono;

// One argument item: its bytes and its type word.
struct Arg {
  // A string used as a byte buffer: it may hold NULs, and its size is the length put into the
  // descriptor.
  std::string bytes;
  uint32_t type;
};

// An unsigned display item of digits digits, places of them decimal places, holding text.
Arg display(const std::string& text, uint32_t places = 0) {
  // Each character is one digit, so the text's length is the digit count. Decimal places lower the
  // scale code from 20: "200101015" with one place has nine digits, code 19 and the value
  // 20010101.5.
  const auto digits = static_cast<uint32_t>(text.size());
  return {text, 0x12 | digits << 16 | (20 - places) << 24};
}
// An unsigned integer display item of width digits.
Arg num(int64_t v, int width = 8) {
  // Zeros are added on the left up to width, so 10101 becomes 00010101. A longer number keeps its
  // digits. The item is unsigned and a minus would become one of its characters, so negative
  // values go through s32.
  std::string text = std::to_string(v);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return display(text);
}
// A 4-byte little-endian signed binary item of 9 digits (PIC S9(9) COMP-5).
Arg s32(int32_t v) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &v, 4);
  // The top byte 0x14 is the scale code 20 of an integer, as in display, and the byte below it
  // holds the 9 digits.
  return {bytes, 0x14090004};
}
// An item the date routines refuse for its class, even when its characters form a valid date.
Arg alnum(const char* text) { return {text, kKitFnAlphanumeric}; }

// One call of a table: the routine on its arguments, A's value and status after it.
struct Row {
  const char* what;
  Routine routine;
  std::vector<Arg> args;
  int64_t value;
  // Also settles the expected answer of the call, which answers() derives from it.
  uint8_t status;
};

// invoke() builds descriptor and call record from a list of arguments and runs the routine;
// answers() compares the answer, A's status and A's value with the expected ones; check_rows()
// does so for a table. The time zone and the COBOL clock belong to the process and not to the
// fixture, so they are put in a known state before each test and reset after it.
class IfDateTest : public GencodeFixture {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer that getenv gave.
    saved_tz_ = tz ? tz : "";
    // Tells a variable that was not set from one set to an empty text, so that TearDown can
    // restore either.
    had_tz_ = tz != nullptr;
    set_tz("UTC0");
    ASSERT_EQ(CBL_SET_DATETIME(0, nullptr), 0);
  }
  void TearDown() override {
    CBL_SET_DATETIME(0, nullptr);
    if (had_tz_) {
      set_tz(saved_tz_.c_str());
    } else {
      // Setting an empty TZ would not be the same as having none, so the variable is removed.
      unsetenv("TZ");
      tzset();
    }
    GencodeFixture::TearDown();
  }
  static void set_tz(const char* tz) {
    setenv("TZ", tz, 1);
    // The C library keeps the zone it last worked out; tzset makes it read the variable again.
    tzset();
  }

  // Calls routine on args with result item result (A when null) of result_length bytes in
  // result form form; answers the routine's answer.
  uint32_t invoke(Routine routine, std::vector<Arg> args, uint8_t form = 0,
                  void* result = nullptr, uint32_t result_length = 24) {
    // Kept in the member for the length of the call: the record points at the characters of these
    // strings, and a short string holds them inside the string object itself. The list must not
    // change between taking the pointers and the call.
    args_ = std::move(args);
    // The result counts as an item, so a call without arguments has 16 bytes and one with two
    // arguments 32.
    const size_t size = 8 + 8 * (args_.size() + 1);
    descriptor_.assign(size, 0);
    descriptor_[0] = static_cast<unsigned char>(args_.size() + 1);
    // The result form goes in from bit 4 of the word, above it the size in the high half. Form 0
    // leaves the integer in A in its usual form.
    kitfn_put32(descriptor_.data() + 4,
                kKitFnTyped | uint32_t{form} << 4 | static_cast<uint32_t>(size) << 16);
    kitfn_put32(descriptor_.data() + 8, result_length);
    // Without a result item the type says accumulator and the item pointer below is A itself; the
    // default length of 24 goes with that case.
    kitfn_put32(descriptor_.data() + 12, result ? kKitFnAlphanumeric : kKitFnAccumulator);
    call_.descriptor = reinterpret_cast<const IntrinsicDescriptor*>(descriptor_.data());
    call_.frame = frame();
    call_.items[0] = result ? result : &acc_a();
    for (size_t i = 0; i < args_.size(); ++i) {
      kitfn_put32(descriptor_.data() + 16 + 8 * i, static_cast<uint32_t>(args_[i].bytes.size()));
      kitfn_put32(descriptor_.data() + 20 + 8 * i, args_[i].type);
      call_.items[i + 1] = args_[i].bytes.data();
    }
    uint32_t answer = 0;
    run([&] { answer = routine(call_.record()); });
    return answer;
  }
  // A's value as a 64-bit integer.
  int64_t a_value() {
    unsigned char bytes[8];
    // Stored signed, since the date tests leave -1 in A for an argument that is not an integer.
    crtn_acc_store_binary(bytes, 8, kAccDigits, kScaleInteger, frame(),
                          kBinaryLittleEndian | kBinarySigned);
    int64_t v;
    std::memcpy(&v, bytes, 8);
    return v;
  }
  // Calls routine and checks A's value, its status byte and the answer.
  ::testing::AssertionResult answers(Routine routine, std::vector<Arg> args, int64_t value,
                                     uint8_t status = 0) {
    const uint32_t answer = invoke(routine, std::move(args));
    // A status with either of its two low bits set goes with an answer that has the top bit on as
    // well; status 0 goes with answer 0. A refused argument, which answers the top bit with status
    // 0, does not fit this rule, so its test calls invoke() directly.
    const uint32_t expected = status | (status & 0x03 ? 0x80000000u : 0);
    // All three are compared, as a routine could leave the right value and still report it
    // wrongly, or the reverse.
    if (answer != expected || acc_a().status != status || a_value() != value) {
      return ::testing::AssertionFailure() << "value " << a_value() << " answer 0x" << std::hex
                                           << answer << " status 0x" << int{acc_a().status};
    }
    return ::testing::AssertionSuccess();
  }
  void check_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      // An EXPECT, so that one failing row does not hide those after it; the trace names the row.
      EXPECT_TRUE(answers(row.routine, row.args, row.value, row.status));
    }
  }

  std::vector<Arg> args_;
  std::vector<unsigned char> descriptor_;
  // Points into descriptor_ and args_, so its contents are good only until the next invoke()
  // refills them.
  KitFnCall<4> call_{};
  std::string saved_tz_;
  bool had_tz_ = false;
};

// --- Conversions ------------------------------------------------------------------------------

TEST_F(IfDateTest, ConversionsBetweenDatesAndIntegerDates) {
  const auto of_date = CBL_FN_INTEGER0OF0DATE;
  const auto of_day = CBL_FN_INTEGER0OF0DAY;
  const auto date_of = CBL_FN_DATE0OF0INTEGER;
  const auto day_of = CBL_FN_DAY0OF0INTEGER;
  // Day 1 is 1601-01-01. 1604-02-29 is 3 x 365 + 31 + 29 = 1155, and 400 years end at 146097. The
  // offset is added on the way to an integer and subtracted on the way back: 1600-12-31 with
  // offset 1 is 0 + 1 = 1, and DATE-OF-INTEGER(1, 1) is day 0, the same date. With 584388, four
  // times 146097, day 1 moves by 1600 years, to 3201 or to 0001-01-01; one day further back is out
  // of range. Failures leave 0.
  const std::vector<Row> rows = {
      {"INTEGER-OF-DATE 16010101", of_date, {num(16010101)}, 1, 0},
      {"INTEGER-OF-DATE 16011231", of_date, {num(16011231)}, 365, 0},
      {"INTEGER-OF-DATE 16040229", of_date, {num(16040229)}, 1155, 0},
      {"INTEGER-OF-DATE 17000228", of_date, {num(17000228)}, 36218, 0},
      {"INTEGER-OF-DATE 19000228", of_date, {num(19000228)}, 109266, 0},
      {"INTEGER-OF-DATE 20000229", of_date, {num(20000229)}, 145791, 0},
      {"INTEGER-OF-DATE 20001231", of_date, {num(20001231)}, 146097, 0},
      {"INTEGER-OF-DATE 99991231", of_date, {num(99991231)}, 3067671, 0},
      {"INTEGER-OF-DATE 17000229", of_date, {num(17000229)}, 0, kIfDomain},
      {"INTEGER-OF-DATE 19000229", of_date, {num(19000229)}, 0, kIfDomain},
      {"INTEGER-OF-DATE 20010230", of_date, {num(20010230)}, 0, kIfDomain},
      {"INTEGER-OF-DATE 20011301", of_date, {num(20011301)}, 0, kIfDomain},
      {"INTEGER-OF-DATE 20010100", of_date, {num(20010100)}, 0, kIfDomain},
      {"INTEGER-OF-DATE 15991231", of_date, {num(15991231)}, 0, kIfDomain},
      {"INTEGER-OF-DATE 0", of_date, {num(0)}, 0, kIfDomain},
      {"INTEGER-OF-DATE 100000101", of_date, {num(100000101, 9)}, 0, kIfDomain},
      {"INTEGER-OF-DATE 20010101.5", of_date, {display("200101015", 1)}, 0, kIfDomain},
      {"INTEGER-OF-DATE(16001231, 1)", of_date, {num(16001231), s32(1)}, 1, 0},
      {"INTEGER-OF-DATE(16010101, -1)", of_date, {num(16010101), s32(-1)}, 0, kIfDomain},
      {"INTEGER-OF-DATE(20001231, 1.5)", of_date, {num(20001231), display("15", 1)}, 0,
       kIfDomain},
      {"INTEGER-OF-DATE(20001231, 10 digits)", of_date, {num(20001231), num(1000000000, 10)}, 0,
       kIfDomain},
      {"INTEGER-OF-DAY 1601001", of_day, {num(1601001, 7)}, 1, 0},
      {"INTEGER-OF-DAY 1604366", of_day, {num(1604366, 7)}, 1461, 0},
      {"INTEGER-OF-DAY 2000366", of_day, {num(2000366, 7)}, 146097, 0},
      {"INTEGER-OF-DAY 2004366", of_day, {num(2004366, 7)}, 147558, 0},
      {"INTEGER-OF-DAY 2003366", of_day, {num(2003366, 7)}, 0, kIfDomain},
      {"INTEGER-OF-DAY 2003000", of_day, {num(2003000, 7)}, 0, kIfDomain},
      {"DATE-OF-INTEGER 1", date_of, {s32(1)}, 16010101, 0},
      {"DATE-OF-INTEGER 366", date_of, {s32(366)}, 16020101, 0},
      {"DATE-OF-INTEGER 146097", date_of, {num(146097)}, 20001231, 0},
      {"DATE-OF-INTEGER 3067671", date_of, {s32(3067671)}, 99991231, 0},
      {"DATE-OF-INTEGER 0", date_of, {s32(0)}, 0, kIfDomain},
      {"DATE-OF-INTEGER -5", date_of, {s32(-5)}, 0, kIfDomain},
      {"DATE-OF-INTEGER 3067672", date_of, {s32(3067672)}, 0, kIfDomain},
      {"DATE-OF-INTEGER(1, 1)", date_of, {s32(1), s32(1)}, 16001231, 0},
      {"DATE-OF-INTEGER(1, -584388)", date_of, {s32(1), s32(-584388)}, 32010101, 0},
      {"DATE-OF-INTEGER(1, 584388)", date_of, {s32(1), s32(584388)}, 10101, 0},
      {"DATE-OF-INTEGER(1, 584389)", date_of, {s32(1), s32(584389)}, 0, kIfDomain},
      {"DAY-OF-INTEGER 366", day_of, {s32(366)}, 1602001, 0},
      {"DAY-OF-INTEGER 146097", day_of, {s32(146097)}, 2000366, 0},
      {"DAY-OF-INTEGER 3067671", day_of, {s32(3067671)}, 9999365, 0},
  };
  check_rows(rows);
}

TEST_F(IfDateTest, TestsOfDates) {
  const auto date = CBL_FN_TEST0DATE0YYYYMMDD;
  const auto day = CBL_FN_TEST0DAY0YYYYDDD;
  // The answer names the first part that is wrong: 1 the year or the range, 2 the month or the day
  // of the year, 3 the day of the month, 0 none. So 20010030, with month 00, gives 2, and
  // 100000101, with year 10000, gives 1. These are results and not failures, with status 0; only
  // an argument that is not an integer fails, and it leaves -1.
  const std::vector<Row> rows = {
      {"TEST-DATE 20011301", date, {num(20011301)}, 2, 0},
      {"TEST-DATE 20010030", date, {num(20010030)}, 2, 0},
      {"TEST-DATE 20010230", date, {num(20010230)}, 3, 0},
      {"TEST-DATE 20010100", date, {num(20010100)}, 3, 0},
      {"TEST-DATE 15991231", date, {num(15991231)}, 1, 0},
      {"TEST-DATE 100000101", date, {num(100000101, 9)}, 1, 0},
      {"TEST-DATE 20000229", date, {num(20000229)}, 0, 0},
      {"TEST-DATE 16010101", date, {num(16010101)}, 0, 0},
      {"TEST-DATE 20010101.5", date, {display("200101015", 1)}, -1, kIfDomain},
      {"TEST-DATE(20000229, 1.5)", date, {num(20000229), display("15", 1)}, -1, kIfDomain},
      // An offset of 1 moves the epoch to 1600-12-31: it is valid, the day before is not.
      {"TEST-DATE(16001231, 1)", date, {num(16001231), s32(1)}, 0, 0},
      {"TEST-DATE(16001230, 1)", date, {num(16001230), s32(1)}, 1, 0},
      // A date that does not exist in a year before the moved epoch is out of range first.
      {"TEST-DATE(16001301, 1)", date, {num(16001301), s32(1)}, 1, 0},
      {"TEST-DATE(16011301, 1)", date, {num(16011301), s32(1)}, 2, 0},
      {"TEST-DATE(00010101, 584388)", date, {num(10101), s32(584388)}, 0, 0},
      {"TEST-DAY 2003366", day, {num(2003366, 7)}, 2, 0},
      {"TEST-DAY 1600365", day, {num(1600365, 7)}, 1, 0},
      {"TEST-DAY 2004366", day, {num(2004366, 7)}, 0, 0},
      {"TEST-DAY 1601000", day, {num(1601000, 7)}, 2, 0},
      {"TEST-DAY 10000001", day, {num(10000001, 8)}, 1, 0},
      {"TEST-DAY(1600366, 1)", day, {num(1600366, 7), s32(1)}, 0, 0},
  };
  check_rows(rows);
}

// INTEGER-OF-DATE and INTEGER-OF-DAY of the chrono date and the answers of DATE-OF-INTEGER and
// DAY-OF-INTEGER, compared for 100,000 random integer dates.
TEST_F(IfDateTest, RoundTripsAgreeWithTheGregorianCalendar) {
  // The fixed seed makes a failing date come up again on the next run with the same library.
  std::mt19937_64 random(20261214);
  std::uniform_int_distribution<int32_t> integer_date(1, 3067671);
  // The day before day 1, so that adding n days gives integer date n without a correction.
  const chr::sys_days epoch = chr::sys_days{chr::year{1600} / 12 / 31};
  for (int i = 0; i < 100000; ++i) {
    const int32_t n = integer_date(random);
    const chr::sys_days day = epoch + chr::days{n};
    const chr::year_month_day ymd{day};
    const int64_t year = int{ymd.year()};
    const int64_t yyyymmdd = year * 10000 + unsigned{ymd.month()} * 100 + unsigned{ymd.day()};
    // The distance from the first of January is 0 on that day, hence the 1 added to get a day of
    // the year.
    const int64_t yyyyddd =
        year * 1000 + (day - chr::sys_days{ymd.year() / 1 / 1}).count() + 1;
    // Both directions are checked against chrono and not only against each other, since two
    // routines with the same error would still agree in a round trip.
    ASSERT_TRUE(answers(CBL_FN_DATE0OF0INTEGER, {s32(n)}, yyyymmdd)) << n;
    ASSERT_TRUE(answers(CBL_FN_INTEGER0OF0DATE, {num(yyyymmdd)}, n)) << yyyymmdd;
    ASSERT_TRUE(answers(CBL_FN_DAY0OF0INTEGER, {s32(n)}, yyyyddd)) << n;
    ASSERT_TRUE(answers(CBL_FN_INTEGER0OF0DAY, {num(yyyyddd, 7)}, n)) << yyyyddd;
  }
  // The second part starts from dates: a year, a month, and a day up to that month's last, which
  // chrono supplies, so that each date exists and February 29 comes up in leap years only.
  std::uniform_int_distribution<int> years(1601, 9999), months(1, 12);
  for (int i = 0; i < 10000; ++i) {
    const chr::year_month_day_last last{chr::year{years(random)} / chr::month(months(random)) /
                                        chr::last};
    std::uniform_int_distribution<unsigned> days(1, unsigned{last.day()});
    const int64_t d = int64_t{int{last.year()}} * 10000 + unsigned{last.month()} * 100 + days(random);
    ASSERT_EQ(invoke(CBL_FN_INTEGER0OF0DATE, {num(d)}), 0u) << d;
    // The argument is built from A before the next call overwrites it, so the integer date just
    // computed goes back through DATE-OF-INTEGER.
    ASSERT_TRUE(answers(CBL_FN_DATE0OF0INTEGER, {num(a_value())}, d)) << d;
  }
}

TEST_F(IfDateTest, WindowingAroundTheCurrentYear) {
  // The year the windows count from is fixed at 2026, so the expected centuries do not depend on
  // the day of the run.
  const CblDateTime date{2026, 12, 14, 0, 0, 0, 0};
  ASSERT_EQ(CBL_SET_DATETIME(CBL_DATETIME_DATE, &date), 0);
  const auto year = CBL_FN_YEAR0TO0YYYY;
  // The window moves the last year of a hundred-year span, 50 years ahead if not given: 2026 + 50
  // = 2076, so 76 is 2076 and 77 is 1977. With 10 the span ends in 2036, so 30 is 2030 but 40 is
  // 1940; with -100 it ends in 1926. A window that is refused still leaves the year of the default
  // span, 2005 for 5, beside the failure. A year or date with too many digits comes back
  // unchanged, and a negative or fractional one gives 0.
  const std::vector<Row> rows = {
      {"YEAR-TO-YYYY 5", year, {num(5, 2)}, 2005, 0},
      {"YEAR-TO-YYYY 99", year, {num(99, 2)}, 1999, 0},
      {"YEAR-TO-YYYY 76", year, {num(76, 2)}, 2076, 0},
      {"YEAR-TO-YYYY 1999", year, {num(1999, 4)}, 1999, kIfDomain},
      {"YEAR-TO-YYYY(30, 10)", year, {num(30, 2), s32(10)}, 2030, 0},
      {"YEAR-TO-YYYY(40, 10)", year, {num(40, 2), s32(10)}, 1940, 0},
      {"YEAR-TO-YYYY(26, -100)", year, {num(26, 2), s32(-100)}, 1926, 0},
      {"YEAR-TO-YYYY(5, 8000)", year, {num(5, 2), s32(8000)}, 2005, kIfDomain},
      {"YEAR-TO-YYYY(5, -400)", year, {num(5, 2), s32(-400)}, 2005, kIfDomain},
      {"YEAR-TO-YYYY(5, 1.5)", year, {num(5, 2), display("15", 1)}, 2005, kIfDomain},
      {"YEAR-TO-YYYY(5, 10 digits)", year, {num(5, 2), num(1000000000, 10)}, 2005, kIfDomain},
      {"YEAR-TO-YYYY -5", year, {s32(-5)}, 0, kIfDomain},
      {"YEAR-TO-YYYY 5.5", year, {display("055", 1)}, 0, kIfDomain},
      {"DATE-TO-YYYYMMDD 991231", CBL_FN_DATE0TO0YYYYMMDD, {num(991231, 6)}, 19991231, 0},
      {"DATE-TO-YYYYMMDD 250101", CBL_FN_DATE0TO0YYYYMMDD, {num(250101, 6)}, 20250101, 0},
      {"DATE-TO-YYYYMMDD 1991231", CBL_FN_DATE0TO0YYYYMMDD, {num(1991231, 7)}, 1991231,
       kIfDomain},
      {"DAY-TO-YYYYDDD 76001", CBL_FN_DAY0TO0YYYYDDD, {num(76001, 5)}, 2076001, 0},
      {"DAY-TO-YYYYDDD 77001", CBL_FN_DAY0TO0YYYYDDD, {num(77001, 5)}, 1977001, 0},
  };
  check_rows(rows);
}

// --- CURRENT-DATE ---------------------------------------------------------------------------

class CurrentDateTest : public IfDateTest {
 protected:
  void SetUp() override {
    // The base comes first, because it resets the clock that is set here.
    IfDateTest::SetUp();
    const CblDateTime when{2026, 12, 14, 10, 20, 30, 0};
    ASSERT_EQ(CBL_SET_DATETIME(CBL_DATETIME_DATE | CBL_DATETIME_TIME, &when), 0);
  }
  // CURRENT-DATE into an item of length bytes, with guard bytes after it.
  std::string current_date(uint32_t length) {
    // Eight bytes more than the routine is told of; they must keep 0x5A.
    std::string item(length + 8, '\x5A');
    EXPECT_EQ(invoke(CBL_FN_CURRENT0DATE, {}, 0, item.data(), length), 0u);
    EXPECT_EQ(item.substr(length), std::string(8, '\x5A')) << "bytes after the item";
    return item.substr(0, length);
  }
};

TEST_F(CurrentDateTest, TheTextIsCutOrFilledToTheItem) {
  // Eight characters of date, six of time, two of hundredths and five of zone offset make the full
  // 21. Ten characters end after the hour, and four more than 21 are filled with spaces.
  EXPECT_EQ(current_date(21), "2026121410203000+0000");
  EXPECT_EQ(current_date(10), "2026121410");
  EXPECT_EQ(current_date(25), "2026121410203000+0000    ");
  set_tz("EST5");
  // Only the offset changes: the time set through CBL_SET_DATETIME is taken as local time and not
  // shifted to the zone.
  EXPECT_EQ(current_date(21), "2026121410203000-0500");
}

TEST_F(CurrentDateTest, AnEbcdicProgramGetsEbcdicCharacters) {
  header_.compile_flags |= kCompileEbcdic;
  std::string expected;
  // The EBCDIC digits run from F0 to F9, so a digit's value is added to F0.
  for (char c : std::string("2026121410203000")) expected += static_cast<char>(c - '0' + 0xF0);
  const std::string zone = "\xF0\xF0\xF0\xF0", fill = "\x40\x40\x40\x40";
  // 4E is the EBCDIC plus sign, and the 60 expected below is the minus sign.
  EXPECT_EQ(current_date(25), expected + "\x4E" + zone + fill);
  set_tz("EST5");
  EXPECT_EQ(current_date(21), expected + "\x60\xF0\xF5\xF0\xF0");
}

// --- Arguments and answers ------------------------------------------------------------------

// A non-numeric or missing argument fails the call with status 0 and leaves A at 0, not at
// whatever an earlier operation left there.
TEST_F(IfDateTest, ARefusedArgumentFailsTheCallWithAZeroResult) {
  const struct {
    const char* what;
    Routine routine;
    std::vector<Arg> args;
  } rows[] = {
      {"alphanumeric date", CBL_FN_INTEGER0OF0DATE, {alnum("20001231")}},
      {"no argument", CBL_FN_DATE0OF0INTEGER, {}},
      {"alphanumeric offset", CBL_FN_DATE0OF0INTEGER, {s32(1), alnum("1")}},
      {"alphanumeric window", CBL_FN_YEAR0TO0YYYY, {num(5, 2), alnum("1")}},
      {"alphanumeric test", CBL_FN_TEST0DATE0YYYYMMDD, {alnum("20001231")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Puts 146097 into A first, so that the 0 checked below must come from the refused call.
    EXPECT_TRUE(answers(CBL_FN_INTEGER0OF0DATE, {num(20001231)}, 146097));
    // The top bit alone: no status bit goes with it, in contrast to a date that is out of range.
    EXPECT_EQ(invoke(row.routine, row.args), 0x80000000u);
    EXPECT_EQ(acc_a().status, 0);
    EXPECT_EQ(a_value(), 0);
  }
}

// A COMP-2 argument taken as an integer: an infinity answers as the largest finite double of its
// sign does, whichever argument it is; a NaN is refused as no number.
TEST_F(IfDateTest, AnInfiniteArgumentAnswersAsTheLargestFiniteOneAndANaNIsRefused) {
  // Makes the eight bytes of the COMP-2 items count as IEEE doubles.
  header_.compile_flags = kCompileFlagIeee;
  const auto comp2 = [](double v) {
    Arg a{std::string(8, '\0'), 0x81};
    std::memcpy(a.bytes.data(), &v, 8);
    return a;
  };
  const struct {
    const char* what;
    Routine routine;
    // Places the floating item: with an empty list it is the date or number itself, otherwise it
    // follows a valid first argument as the offset or the window.
    std::vector<Arg> before;  // the arguments before the floating one
  } rows[] = {
      {"INTEGER-OF-DATE", CBL_FN_INTEGER0OF0DATE, {}},
      {"INTEGER-OF-DATE offset", CBL_FN_INTEGER0OF0DATE, {num(20001231)}},
      {"INTEGER-OF-DAY", CBL_FN_INTEGER0OF0DAY, {}},
      {"DATE-OF-INTEGER", CBL_FN_DATE0OF0INTEGER, {}},
      {"DATE-OF-INTEGER offset", CBL_FN_DATE0OF0INTEGER, {s32(1)}},
      {"DAY-OF-INTEGER", CBL_FN_DAY0OF0INTEGER, {}},
      {"TEST-DATE-YYYYMMDD", CBL_FN_TEST0DATE0YYYYMMDD, {}},
      {"TEST-DAY-YYYYDDD", CBL_FN_TEST0DAY0YYYYDDD, {}},
      {"YEAR-TO-YYYY", CBL_FN_YEAR0TO0YYYY, {}},
      {"YEAR-TO-YYYY window", CBL_FN_YEAR0TO0YYYY, {num(5, 2)}},
      {"DATE-TO-YYYYMMDD", CBL_FN_DATE0TO0YYYYMMDD, {}},
      {"DATE-TO-YYYYMMDD window", CBL_FN_DATE0TO0YYYYMMDD, {num(50101, 6)}},
      {"DAY-TO-YYYYDDD", CBL_FN_DAY0TO0YYYYDDD, {}},
      {"DAY-TO-YYYYDDD window", CBL_FN_DAY0TO0YYYYDDD, {num(5001, 5)}},
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Joins answer, status and value into one text, so that a single comparison covers all three
    // and a mismatch prints them.
    const auto outcome = [&](double x) {
      std::vector<Arg> args = row.before;
      args.push_back(comp2(x));
      const uint32_t answer = invoke(row.routine, args);
      return std::to_string(answer) + " status " + std::to_string(acc_a().status) + " value " +
             std::to_string(a_value());
    };
    // 1e300 stands in for the largest finite double; like it, it is far beyond any date, offset or
    // window. The test fixes only that both outcomes agree and leaves the outcome itself to the
    // other tests.
    EXPECT_EQ(outcome(inf), outcome(1e300));
    EXPECT_EQ(outcome(-inf), outcome(-1e300));
    EXPECT_EQ(outcome(std::numeric_limits<double>::quiet_NaN()),
              std::to_string(0x80000000u) + " status 0 value 0");
  }
}

TEST_F(IfDateTest, AFloatingResultFormGetsTheIntegerAsADouble) {
  // The form is passed through the descriptor and not as an item type: the result still goes to A,
  // but as a double.
  EXPECT_EQ(invoke(CBL_FN_INTEGER0OF0DATE, {num(20001231)}, kFormFloat), 0u);
  ASSERT_EQ(acc_a().form & kFormFloatMask, kFormFloat);
  double x;
  // In this form the double lies at offset 16 of the accumulator.
  std::memcpy(&x, reinterpret_cast<unsigned char*>(&acc_a()) + 16, sizeof x);
  // Compared exactly, as a double holds an integer of this size without rounding.
  EXPECT_EQ(x, 146097.0);
}

TEST_F(IfDateTest, IntegerOfDateTakesNoHeap) {
  // The limit becomes what is already in use, so a further request to that heap would go over it.
  mm_set_limit(mm_total());
  // The outcome is kept in a plain bool so that the limit can be lifted before anything is
  // reported, and also when the call failed.
  const bool answered = answers(CBL_FN_INTEGER0OF0DATE, {num(20001231)}, 146097);
  mm_set_limit(0);
  EXPECT_TRUE(answered);
}

}  // namespace
