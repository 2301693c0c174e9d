// The date intrinsics through the binding layer: KITDATE, CALLed by name through the loader,
// binds INTEGER-OF-DATE, DATE-OF-INTEGER, CURRENT-DATE and UPPER-CASE through its module's stubs
// and calls them with call records on its stack. Its answers must equal the same calls made here
// on a work area of our own. A routine the library does not export ends the process at the first
// call through its stub, so the test fails there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cobgen.h"
#include "cobkrnm.h"
#include "rts/gencode/crtnacc.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"
#include "testing/kit_runtime_fixture.h"
#include "testing/modules/kitfunc.h"

namespace {

// A calling program of our own: a header as KITFUNC's programs carry, a frame and a work area.
struct Program {
  ProgramHeader header{};
  ProgramFrame frame{};
  alignas(16) unsigned char work[kWorkBelow + kWorkSlotsEnd] = {};
  Program() {
    frame.header = &header;
    frame.work_area = frame.work_area2 = work + kWorkBelow;
  }
  void* acc_a() { return work + kWorkBelow + kWorkAccA; }
  int32_t stored() {
    int32_t v = 0;
    _zK3633(reinterpret_cast<unsigned char*>(&v), 4, &frame);
    return v;
  }
};

class KitDateTest : public KitRunTimeTest {
 protected:
  void SetUp() override {
    KitRunTimeTest::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
    const CblDateTime when{2026, 12, 14, 10, 20, 30, 0};
    ASSERT_EQ(CBL_SET_DATETIME(CBL_DATETIME_DATE | CBL_DATETIME_TIME, &when), 0);
    ASSERT_EQ(cobcall("KITFUNC", 0, nullptr), 0) << "loads the kit's programs";
  }
  void TearDown() override {
    CBL_SET_DATETIME(0, nullptr);
    KitRunTimeTest::TearDown();
  }
};

TEST_F(KitDateTest, DatesThroughTheBindingEqualTheDirectCalls) {
  char date[] = "20001231";
  char text[] = "Date 2000-x ";
  KitDateAnswers answers{};
  std::memset(answers.answer, 0x77, sizeof answers.answer);
  void* argv[] = {date, text, &answers};
  ASSERT_EQ(cobcall("KITDATE", 3, argv), 0);
  EXPECT_EQ(answers.integer, 146097);
  EXPECT_EQ(answers.date, 20001231);
  EXPECT_EQ(std::string(answers.now, kKitDateNow), "2026121410203000+0000");
  EXPECT_EQ(std::string(answers.upper, kKitDateText), "DATE 2000-X ");
  for (uint32_t answer : answers.answer) EXPECT_EQ(answer, 0u);

  Program p;
  const KitFnDescriptor<2> of_date =
      kitfn_descriptor<2>(0, {{{24, kKitFnAccumulator}}, {{kKitDateDigits, 0x14080012}}});
  KitFnCall<2> i{of_date.get(), &p.frame, {p.acc_a(), date}};
  EXPECT_EQ(CBL_FN_INTEGER0OF0DATE(i.record()), answers.answer[0]);
  EXPECT_EQ(p.stored(), answers.integer);
  const KitFnDescriptor<2> date_of =
      kitfn_descriptor<2>(0, {{{24, kKitFnAccumulator}}, {{4, 0x14090004}}});
  KitFnCall<2> d{date_of.get(), &p.frame, {p.acc_a(), &answers.integer}};
  EXPECT_EQ(CBL_FN_DATE0OF0INTEGER(d.record()), answers.answer[1]);
  EXPECT_EQ(p.stored(), answers.date);
  char now[kKitDateNow];
  const KitFnDescriptor<1> current = kitfn_descriptor<1>(0, {{{kKitDateNow, kKitFnAlphanumeric}}});
  KitFnCall<1> c{current.get(), &p.frame, {now}};
  EXPECT_EQ(CBL_FN_CURRENT0DATE(c.record()), answers.answer[2]);
  EXPECT_EQ(std::string(now, kKitDateNow), std::string(answers.now, kKitDateNow));
  char upper[kKitDateText];
  const KitFnDescriptor<2> upper_case = kitfn_descriptor<2>(
      0, {{{kKitDateText, kKitFnAlphanumeric}}, {{kKitDateText, kKitFnAlphanumeric}}});
  KitFnCall<2> u{upper_case.get(), &p.frame, {upper, text}};
  EXPECT_EQ(CBL_FN_UPPER0CASE(u.record()), answers.answer[3]);
  EXPECT_EQ(std::string(upper, kKitDateText), std::string(answers.upper, kKitDateText));
}

}  // namespace
