// DYNALC99 end to end: the module found along COBPATH and called by name as an application calls
// it, DYNAMSG and _CODESET stand-ins found beside it, the message log read from the recorder.
// Shows the messages and results a faulty request gives, that a cancelled DYNAMSG is found again
// (no call follows a stale cell), the null entry, and the run-time errors that end the run unit
// (among them the 256th return unit of a request).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "dynalloc/tests/dymodule.h"

namespace {

using dytest::Arena;
using dytest::Request;
using dytest::addr32;

using dytest::Message;

class Dynalc99 : public dytest::ModuleTest {
 protected:
  // A request with two faults: a count fault and a value fault.
  void two_faults(Request& r) {
    r.entries({{r.unit(0x0001, 2, {{"A"}, {"B"}})}, {r.unit(0x0004, 1, {{"\x03"}}), true}});
  }

};

const std::vector<Message> kTwoFaults = {{"DYA0101", "00002", "000000001", "0001"},
                                         {"DYA0103", "03  ", "000000002", "0004"},
                                         {"DYA0127", "00000002"}};

TEST_F(Dynalc99, AFaultyRequestReportsThroughDynamsgAndAnswersItsLastResult) {
  Request r(arena, kDyModeBigEndian);
  two_faults(r);
  zk_record_script("DYNAMSG", 1);
  zk_record_script("DYNAMSG", 2);
  zk_record_script("DYNAMSG", 7);
  EXPECT_EQ(cobcall("DYNALC99", 7, r.argv()), 7);
  EXPECT_EQ(messages(), kTwoFaults);
  EXPECT_EQ(r.s99error(), 0x036C);
  EXPECT_EQ(r.word15(), 12u);

  // DYNAMSG's module goes; the module's cells for it must not be followed.
  ASSERT_EQ(CBL_CANCEL(0x1, "DYNAMSG "), 0);
  ASSERT_EQ(dlopen(ZK_KIT_DIR "/DYNAMSG.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloaded";
  const size_t before = zk_record_calls();
  Request again(arena, kDyModeBigEndian);
  two_faults(again);
  EXPECT_EQ(cobcall("DYNALC99", 7, again.argv()), 0);
  EXPECT_EQ(messages(before), kTwoFaults);

  zk_record_default("DYNAMSG", 9);
  Request third(arena, kDyModeBigEndian);
  two_faults(third);
  EXPECT_EQ(cobcall("DYNALC99", 7, third.argv()), 9);
  EXPECT_EQ(cobcall("DYNALC99-NULL-ENTRY", 0, nullptr), 9) << "RETURN-CODE unchanged";
}

TEST_F(Dynalc99, TheNullEntryAnswersZeroInAFreshProcessAndReturns) {
  Request r(arena, kDyModeNative);
  r.entries({{r.unit(0x0015, 1, {{"SYSDA"}})}, {0x80000000u}});
  EXPECT_EQ(cobcall("DYNALC99", 7, r.argv()), 0);
  EXPECT_EQ(r.word15(), 0u);
  for (size_t c = 0; c < zk_record_calls(); ++c) {
    EXPECT_EQ(std::string(zk_record_program(c)), "MVS_JOB_STEP_RESOURCE_MGR")
        << "the manager's results do not go to RETURN-CODE";
  }
  EXPECT_EQ(cobcall("DYNALC99-NULL-ENTRY", 0, nullptr), 0);
}

// The application's converter, called through the procedure pointer of item 3.
int32_t g_conversions = 0;
extern "C" int32_t test_converter(unsigned char* word) {
  dytest::convert_word(word);
  return ++g_conversions;
}

TEST_F(Dynalc99, ConverterModeCallsTheApplicationsConverter) {
  Request r(arena, kDyModeConverter);
  r.converter = reinterpret_cast<void*>(&test_converter);
  r.switch_on();
  r.entries({{r.unit(0x0001, 0, {}), true}});
  EXPECT_EQ(cobcall("DYNALC99", 7, r.argv()), 0) << "DYNAMSG answered last";
  EXPECT_EQ(g_conversions, 4) << "word 1, the block word, the list and the entry";
  EXPECT_EQ(messages(), (std::vector<Message>{{"DYA0101", "00000", "000000001", "0001"},
                                              {"DYA0127", "00000001"}}));
}

TEST_F(Dynalc99, EbcdicReservedNamesAreConvertedByTheCodesetStandIn) {
  Request r(arena, kDyModeBigEndian);
  r.ebcdic = 1;
  r.entries({{r.unit(0x0001, 1, {{"\xE2\xE3\xC5\xD7\xC3\xC1\xE3"}}), true}});  // STEPCAT
  cobcall("DYNALC99", 7, r.argv());
  EXPECT_EQ(messages(), (std::vector<Message>{{"DYA0126", "STEPCAT "}, {"DYA0127", "00000001"}}));
  // One conversion, EBCDIC to ASCII (function 0) of the seven bytes.
  std::vector<std::string> conversions;
  for (size_t c = 0; c < zk_record_calls(); ++c) {
    if (std::string(zk_record_program(c)) != "_CODESET") continue;
    for (size_t k = 0; k < zk_record_items(c); ++k) {
      size_t n = 0;
      const unsigned char* bytes = zk_record_bytes(c, k, &n);
      conversions.emplace_back(reinterpret_cast<const char*>(bytes), n);
    }
  }
  EXPECT_EQ(conversions, (std::vector<std::string>{std::string(1, '\0'), std::string("\0\0\0\7", 4),
                                                   "\xE2\xE3\xC5\xD7\xC3\xC1\xE3", "STEPCAT"}));
}

TEST_F(Dynalc99, ACancelStartsTheWorkingDataAfresh) {
  Request r(arena, kDyModeBigEndian);
  two_faults(r);
  zk_record_default("DYNAMSG", 7);
  EXPECT_EQ(cobcall("DYNALC99", 7, r.argv()), 7);
  cobcancel("DYNALC99");
  EXPECT_EQ(cobcall("DYNALC99-NULL-ENTRY", 0, nullptr), 0) << "RETURN-CODE starts at 0 again";
}

TEST_F(Dynalc99, AnotherModeAnswersTwelveAndCallsNothing) {
  Request r(arena, 0x0005);
  two_faults(r);
  std::vector<unsigned char> before(r.block(), r.block() + 32);
  EXPECT_EQ(cobcall("DYNALC99", 7, r.argv()), 0);
  EXPECT_EQ(r.word15(), 12u);
  EXPECT_EQ(std::vector<unsigned char>(r.block(), r.block() + 32), before);
  EXPECT_EQ(zk_record_calls(), 0u);
}

// A verb-06 request of n return units, each valid.
void return_units(Request& r, size_t n) {
  std::vector<Request::Stored> list(n);
  for (size_t i = 0; i < n; ++i) r.put_word(list[i].bytes, r.unit(0x0002, 1, {{"DUMMY"}}));
  list.back().bytes[0] |= 0x80;
  r.stored_entries(list);
}

TEST_F(Dynalc99, The256thReturnUnitEndsTheRunUnitWithError153) {
  Request r(arena, kDyModeBigEndian, 6);
  return_units(r, 255);
  cobcall("DYNALC99", 7, r.argv());
  EXPECT_NE(r.s99error(), kDyReasonInvalid);
  EXPECT_TRUE(messages().empty());
  EXPECT_EXIT(
      {
        Request over(arena, kDyModeBigEndian, 6);
        return_units(over, 256);
        cobcall("DYNALC99", 7, over.argv());
      },
      testing::ExitedWithCode(32), "error code: 153");
}

TEST_F(Dynalc99, BadRequestsEndTheRunUnitNamingTheError) {
  EXPECT_EXIT(
      {
        Arena big(4 * 32768 + 4096);
        Request r(big, kDyModeBigEndian);
        r.stored_entries(std::vector<Request::Stored>(32768));
        cobcall("DYNALC99", 7, r.argv());
      },
      testing::ExitedWithCode(32), "error code: 153");
  EXPECT_EXIT(
      {
        Request r(arena, kDyModeConverter);
        r.entries({}, true);
        cobcall("DYNALC99", 7, r.argv());
      },
      testing::ExitedWithCode(32), "error code: 198");
  EXPECT_EXIT(
      {
        void* mine = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        auto bytes = dytest::unit_bytes(0x0004, 1, {{"\x03"}});
        std::memcpy(mine, bytes.data(), bytes.size());
        Request r(arena, kDyModeBigEndian);
        r.entries({{addr32(mine), true}});
        cobcall("DYNALC99", 7, r.argv());
      },
      testing::ExitedWithCode(32), "error code: 114");
}

}  // namespace
