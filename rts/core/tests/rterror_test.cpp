// Run-time errors: the report's exact text, the error procedures, the COBOL routines, errors
// before initialisation and after tidy, and the message formatter that builds the texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rttune.h"

namespace {

using testing::ExitedWithCode;

// The text of a report whose description is not found and that has no extra text.
std::string report(const std::string& kind, const std::string& file, const std::string& code,
                   int description, const std::string& extra = "") {
  // The number appears twice, as the code and as the description's number. The code is a string
  // because an I/O code can read "9/013 (ANS74)" while its description is 13. With no extra text a
  // space still stands before the two newlines.
  return "\n" + kind + " error : file '" + file + "'\nerror code: " + code +
         ", pc=0, call=1, seg=0\n" + std::to_string(description) +
         "      error message text not found " + extra + "\n\n";
}

TEST(ErrorReport, ExecutionErrorTextAndExitCode) {
  EXPECT_EXIT(zKt_execerr(173), ExitedWithCode(32),
              testing::Eq(report("Execution", "", "173", 173)));
}

// The status packs two bytes: '9' in the high one and 13 in the low one. The report shows them as
// 9/013 and looks up the description by the low byte, 13.
TEST(ErrorReport, IoStatusNineShowsTheAns74Code) {
  EXPECT_EXIT(rt_io_error_raise(('9' << 8) | 13, "data.dat"), ExitedWithCode(32),
              testing::Eq(report("I/O", "data.dat", "9/013 (ANS74)", 13)));
}

TEST(ErrorReport, InternalErrorNamesModuleAndLine) {
  // The identification string is split after "@(#)" and at the tab, so "tmod.c" and "1.0" are
  // reported as "tmod.c:1.0" in place of tmod.cpp.
  EXPECT_EXIT(rt_internal_error(200, 0, "@(#)tmod.c\t1.0", "tmod.cpp", 7), ExitedWithCode(32),
              testing::Eq(report("Execution", "", "200", 200, "(in tmod.c:1.0, line 7)")));
  // A malformed identification string: the source file names the module.
  EXPECT_EXIT(rt_internal_error(200, 0, "tmod", "tmod.cpp", 9), ExitedWithCode(32),
              testing::HasSubstr("(in tmod.cpp, line 9)"));
}

TEST(ErrorReport, ExtraTextFollowsTheDescription) {
  // The match ends at "(addr=", so the test does not depend on how a null pointer is printed.
  EXPECT_EXIT(zKt_rt_error_exec_extra(252, nullptr, "(addr=%p, type=%d/%d)", nullptr, 5, 1),
              ExitedWithCode(32), testing::HasSubstr("252      error message text not found (addr="));
}

struct KindCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table below cannot capture anything.
  void (*raise)();
  const char* kind;
};
// googletest finds this by argument type and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ErrorKinds : public testing::TestWithParam<KindCase> {};

// The last two cases differ in _zKerr's second argument: 2 is reported as "Object Code", while -1
// falls back to "Execution".
TEST_P(ErrorKinds, NameTheirKind) {
  EXPECT_EXIT(GetParam().raise(), ExitedWithCode(32),
              testing::StartsWith(std::string("\n") + GetParam().kind + " error : file '"));
}

INSTANTIATE_TEST_SUITE_P(
    All, ErrorKinds,
    testing::Values(KindCase{"load", [] { zKt_ld_error_name(173, "PROG"); }, "Load"},
                    KindCase{"runtime", [] { rt_error_runtime(114, "x"); }, "Runtime"},
                    KindCase{"object", [] { _zKerr(114, 2, 0x40); }, "Object Code"},
                    KindCase{"object_no_segment", [] { _zKerr(114, -1, 0); }, "Execution"}),
    [](const auto& info) { return std::string(info.param.name); });

// Error procedures run in priority order; one that answers 0 stops the walk and so suppresses
// the displayed message.
int g_calls = 0;

TEST(ErrorProcedures, ZeroAnswerSuppressesTheMessage) {
  // The statement runs in a child process, so the installed procedure does not reach later tests.
  // MatchesRegex must match the whole output, so a displayed report would fail the test even
  // though the exit code stays 32.
  EXPECT_EXIT(
      {
        ErrorProc quiet = [](const char* text, uint32_t) {
          // Prints the length, not the text, so that nothing of the report itself gets into the
          // output being matched.
          std::fprintf(stderr, "quiet saw %d bytes\n", static_cast<int>(std::strlen(text)));
          return 0;
        };
        uint8_t install = 0;
        CBL_ERROR_PROC(&install, &quiet);
        zKt_execerr(173);
      },
      ExitedWithCode(32), testing::MatchesRegex("quiet saw [0-9]+ bytes\n"));
}

// This runs in the test process itself, so the procedure has to be removed again or it would stay
// installed for later tests. The second install also answers 0, yet one removal takes the
// procedure away.
TEST(ErrorProcedures, InstallTwiceKeepsOneAndRemoveWorks) {
  ErrorProc counted = [](const char*, uint32_t) {
    ++g_calls;
    return -1;
  };
  uint8_t install = 0, remove = 1, other = 7;
  EXPECT_EQ(CBL_ERROR_PROC(&install, &counted), 0);
  EXPECT_EQ(CBL_ERROR_PROC(&install, &counted), 0);
  EXPECT_EQ(CBL_ERROR_PROC(&remove, &counted), 0);
  EXPECT_EQ(CBL_ERROR_PROC(&remove, &counted), 1) << "removed once: nothing left to remove";
  // An unknown function answers -1, distinct from the 1 for a known function that could not do its
  // work.
  EXPECT_EQ(CBL_ERROR_PROC(&other, &counted), -1);
  ErrorProc none = nullptr;
  // The pointer to the procedure is valid but the procedure it holds is null, which install
  // refuses with 1.
  EXPECT_EQ(CBL_ERROR_PROC(&install, &none), 1);
}

TEST(ErrorProcedures, PostedProceduresRunByPriorityThenTheMessage) {
  EXPECT_EXIT(
      {
        cobposterrorproc(200, [](const char*, uint32_t) { std::fputs("high\n", stderr); return -1; });
        cobposterrorproc(130, [](const char*, uint32_t) { std::fputs("low\n", stderr); return -1; });
        zKt_execerr(173);
      },
      ExitedWithCode(32), testing::StartsWith("high\nlow\n\nExecution error"));
}

// Some statuses are translated (1006 to 100, 1000 to 105, 1014 to 181), while 999 is reported as
// it is. A status is listed twice where both its code and its extra text are checked.
struct ApiCase {
  int32_t status;
  const char* expected;
};
void PrintTo(const ApiCase& c, std::ostream* os) { *os << c.status; }

class ApiReport : public testing::TestWithParam<ApiCase> {};

TEST_P(ApiReport, MapsTheStatus) {
  // The routine name is passed with a trailing space, and the expected text has a single space
  // before "API".
  EXPECT_EXIT(CBL_ERROR_API_REPORT(GetParam().status, "CBL_WRITE_FILE "), ExitedWithCode(32),
              testing::HasSubstr(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ApiReport,
    testing::Values(ApiCase{1006, "error code: 100,"},
                    ApiCase{1006, "(CBL_WRITE_FILE API error 1006)"},
                    ApiCase{1000, "error code: 105,"}, ApiCase{999, "error code: 999,"},
                    ApiCase{1014, "error code: 181,"},
                    ApiCase{1014, "(in CBL_ERROR_API_REPORT)"}),
    [](const auto& info) {
      // Test names must be unique and 1006 and 1014 occur twice, so the index is added, giving
      // 1006_0 and 1006_1.
      return std::to_string(info.param.status) + "_" + std::to_string(info.index);
    });

TEST(ErrorReport, CallByNumberAndUndefinedEntries) {
  static const uint8_t kNumber = 114;
  EXPECT_EXIT(_zKiD78F(&kNumber), ExitedWithCode(32), testing::HasSubstr("error code: 114,"));
  EXPECT_EXIT(_zKundef(), ExitedWithCode(32), testing::HasSubstr("error code: 107,"));
}

TEST(ErrorReport, CoreOnErrorRaisesAnAccessViolation) {
  auto raise_with_core = [] {
    // Set inside the lambda, which runs in the child process, so the other tests keep their
    // configuration.
    rt_config_block.core_on_error = 2;
    zKt_execerr(173);
  };
  EXPECT_EXIT(raise_with_core(), testing::KilledBySignal(SIGSEGV), "");
}

TEST(AbortRunUnit, EndsWithTheGivenCode) {
  EXPECT_EXIT(CBL_ABORT_RUN_UNIT(7), ExitedWithCode(7), "");
}

// The process status keeps the low eight bits of the exit code, so -1 is seen as 255. After tidy
// the error gives one plain line instead of the usual report.
TEST(ErrorState, ErrorAfterTidyEndsWithMinusOne) {
  EXPECT_EXIT(
      {
        cobtidy();
        zKt_execerr(5);
      },
      ExitedWithCode(255), testing::Eq("rts32 : Error 5 encountered during finalization\n"));
}

TEST(ErrorState, CgiModePrintsTheHeaderOnceOnStandardOutput) {
  // The variable is set between tidy and the new cobinit, so that the second initialisation runs
  // with it in place. Eq compares the whole output, so a second header would fail the test.
  EXPECT_EXIT(
      {
        // Standard output goes where the test can read it.
        dup2(2, 1);
        setenv("REQUEST_METHOD", "GET", 1);
        cobtidy();
        cobinit();
        zKt_execerr(173);
      },
      ExitedWithCode(32),
      testing::Eq("Content-type: text/plain\n\n" + report("Execution", "", "173", 173)));
}

// The message formatter: known conversions only, checked against their inserts.
struct FormatCase {
  const char* text;
  // Each insert carries its own type, which lets the formatter refuse "%s" with a number or "%d"
  // with a text.
  std::vector<MsgArg> args;
  int length;  // -1: refused
  const char* expected;
};

TEST(MessageFormat, KnownConversionsAndRefusals) {
  // A width counts the sign, so -42 in "%05d" gives "-0042". Refused are "%n", "%*d" and "%lld",
  // inserts of the wrong type, too few inserts, and a position beyond the last one, such as "%3$s"
  // with two.
  const FormatCase cases[] = {
      {"9/%03d (ANS74)", {13}, 13, "9/013 (ANS74)"},
      {" %c; %05d. %s ", {'V', 42, "desc"}, 16, " V; 00042. desc "},
      {"%05d", {-42}, 5, "-0042"},
      {"(in x\"%X\" routine)", {0xB0u}, 18, "(in x\"B0\" routine)"},
      {"%2$s-%1$s", {"a", "b"}, 3, "b-a"},
      {"100%% %s", {"done"}, 9, "100% done"},
      {"%-4d|", {7}, 5, "7   |"},
      {"%n", {1}, -1, ""},
      {"%*d", {1, 2}, -1, ""},
      {"%s", {5}, -1, ""},
      {"%d", {"text"}, -1, ""},
      {"%d %d", {1}, -1, ""},
      {"%lld", {1}, -1, ""},
      {"%3$s", {"a", "b"}, -1, ""},
  };
  for (const FormatCase& c : cases) {
    char out[64];
    int len = rt_msg_format(out, sizeof out, c.text, c.args.data(), static_cast<int>(c.args.size()));
    EXPECT_EQ(len, c.length) << c.text;
    // The buffer is not initialised, so it is read only when the formatter reports success.
    if (len >= 0) {
      EXPECT_STREQ(out, c.expected) << c.text;
    }
  }
}

TEST(MessageFormat, CutsToTheBufferButCountsTheWhole) {
  char out[6];
  MsgArg arg("abcdefghij");
  // Six bytes hold five characters and the terminator, but the result is the full length, 10. A
  // caller can detect a cut by comparing the result with the buffer size.
  EXPECT_EQ(rt_msg_format(out, sizeof out, "%s", &arg, 1), 10);
  EXPECT_STREQ(out, "abcde");
}

TEST(MessageFormat, BuiltInTextsByNumber) {
  EXPECT_STREQ(_zKgetrtsmsg(34), "...");
  // A number without a text, or out of range like -1, gives null rather than an empty string, so
  // callers must check before use.
  EXPECT_EQ(_zKgetrtsmsg(43), nullptr);
  EXPECT_EQ(_zKgetrtsmsg(-1), nullptr);
  char out[128];
  // Text 29 takes a module name and a line number, and the result is the length without the
  // terminator, 17 here.
  EXPECT_EQ(rt_msg_build(out, sizeof out, 29, {"mod", 12u}), 17);
  EXPECT_STREQ(out, "(in mod, line 12)");
}

}  // namespace
