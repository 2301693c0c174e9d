// Run-time messages and message procedures: texts of the run-time message file and their
// fallback, the reader's once-per-message rule, other message files, the print entries, and the
// procedures called for the system message types.
#include "rts/core/rtmsg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtimsg.h"
#include "rts/core/tests/msgfile.h"

namespace {

using msgtest::message_file;
using msgtest::one_set;

// rts.msg of the current directory; message numbers of the file are one above the built-in ones.
class RunTimeMessages : public msgtest::TempDir {
 protected:
  // The environment and the current directory are settled before cobinit, because the run time
  // looks both up from there on. With COBDIR unset, the only rts.msg in play is one the test
  // writes into its temporary directory.
  void SetUp() override {
    TempDir::SetUp();
    unsetenv("COBDIR");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(cobinit(), 0);
    msgtest::restart_messages();
  }
  // Leaves the temporary directory before the base class tears it down, so the process is not
  // standing in it by then.
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    TempDir::TearDown();
  }
  // rts.msg with the given texts at built-in numbers n, which are message n + 1 of the file (at
  // place n of the set); the others absent.
  void rts_msg(const std::map<int, std::string>& texts) {
    // The set has kRtMessages places, and set[n] is not range-checked, so a key of texts must lie
    // from 0 to kRtMessages - 1. Places not named stay nullopt and become absent messages.
    std::vector<std::optional<std::string>> set(kRtMessages);
    for (const auto& [n, text] : texts) set[n] = text;
    write("rts.msg", message_file({set}));
  }
  // A run of the run time that starts with this rts.msg.
  void start_with(const std::map<int, std::string>& texts) {
    rts_msg(texts);
    msgtest::restart_messages();
  }
};

// Numbers without a text, 43 and -1 here, answer with a null pointer, so a caller must test the
// result before printing it.
TEST_F(RunTimeMessages, WithoutAMessageFileTheBuiltInTextsAnswer) {
  EXPECT_STREQ(_zKgetrtsmsg(34), "...");
  EXPECT_STREQ(_zKgetrtsmsg(27), "User terminated run\n");
  EXPECT_EQ(_zKgetrtsmsg(43), nullptr);
  EXPECT_EQ(_zKgetrtsmsg(-1), nullptr);
}

// The second rts_msg rewrites the file without a restart. Both kinds of answer survive it: the
// translation found for 34 and the built-in text that stood in for 33. Message 8 is first asked
// for only after the rewrite, and the new file lacks it, so "Laufzeit" can only come from the
// image read earlier.
TEST_F(RunTimeMessages, ATranslationIsReadOnceAndKept) {
  start_with({{34, "[cut]"}, {8, "Laufzeit"}});
  EXPECT_STREQ(_zKgetrtsmsg(34), "[cut]");
  EXPECT_STREQ(_zKgetrtsmsg(33), "(%s API error %d)");  // absent from the file
  rts_msg({{34, "[changed]"}, {33, "(%s: %d)"}});
  EXPECT_STREQ(_zKgetrtsmsg(34), "[cut]");
  EXPECT_STREQ(_zKgetrtsmsg(33), "(%s API error %d)");
  EXPECT_STREQ(_zKgetrtsmsg(8), "Laufzeit");  // the file's image was cached when first read
}

// In the first case the translation wants a string but the insert is the number 5, so the
// exclamation mark of "%s!" never appears. Message 30 is refused for its %n. Messages 35 and 29
// fit, and 29 shows that a translation may take the inserts in another order.
TEST_F(RunTimeMessages, ATranslationThatDoesNotFitItsInsertsGivesWayToTheBuiltInText) {
  start_with({{12, "%s!"}, {35, "(dans %s)"}, {30, "(%s%n)"}, {29, "(ligne %2$u de %1$s)"}});
  char out[64];
  struct Case {
    int n;
    std::initializer_list<MsgArg> args;
    const char* want;
  } cases[] = {
      {12, {5}, "5"},
      {35, {"PROG"}, "(dans PROG)"},
      {30, {"x"}, "(x)"},
      {29, {"prog.cbl", 12u}, "(ligne 12 de prog.cbl)"},
  };
  for (const Case& c : cases) {
    ASSERT_GE(rt_msg_build(out, sizeof out, c.n, c.args), 0) << c.n;
    EXPECT_STREQ(out, c.want) << c.n;
  }
}

TEST_F(RunTimeMessages, ATranslationIsCutToTheLineWidth) {
  // 200 bytes are well over the 80 of a line, so the length can equal the line width only if the
  // text was cut.
  start_with({{32, std::string(200, 'w')}});
  std::setlocale(LC_CTYPE, "C");  // start-up set the user's locale: lines of 80 bytes
  EXPECT_EQ(std::strlen(_zKgetrtsmsg(32)), rt_msg_line_width());
}

// Message 35 of the file is the "[cut]" of built-in number 34. It exists on disk, yet after the
// tidy _zKgetmsg no longer finds it either.
TEST_F(RunTimeMessages, AfterTidyOnlyTheBuiltInTextsAnswer) {
  start_with({{34, "[cut]"}});
  rt_msg_tidy(nullptr);
  EXPECT_STREQ(_zKgetrtsmsg(34), "...");
  EXPECT_EQ(_zKgetmsg("rts", 35), nullptr);
}

// A reader that answers from a table and counts its calls.
std::map<int, int> g_asked;
// Status to return for each message number of the file; a number not listed gets 402.
std::map<int, int> g_answers;

// Empties the buffer before anything else, so a failing status leaves an empty string. On status 0
// it writes the number it was asked for, which shows the shift by one: built-in 1 gives "text 2".
int fake_reader(const char*, int number, char* buffer, size_t size) {
  ++g_asked[number];
  buffer[0] = '\0';
  const int rc = g_answers.count(number) ? g_answers[number] : 402;
  if (rc == 0) std::snprintf(buffer, size, "text %d", number);
  return rc;
}

// Built-in numbers 1, 4, 5 and 6 reach the reader as 2, 5, 6 and 7. Status 0 for 2 and status 402
// for 5 are final, so the second round does not ask again. Status 105 for 6 and 7 is not
// remembered, so each of them is asked in both rounds, and the built-in text serves meanwhile.
TEST_F(RunTimeMessages, TheReaderIsAskedOncePerMessageUnlessMemoryRanOut) {
  rt_msg_reader = fake_reader;
  g_answers = {{2, 0}, {6, 105}, {7, 105}};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(_zKgetrtsmsg(1), "text 2");
    EXPECT_STREQ(_zKgetrtsmsg(4), "%s\n");
    EXPECT_STREQ(_zKgetrtsmsg(5), "UNKNOWN");
    EXPECT_STREQ(_zKgetrtsmsg(6), "Load");
  }
  // Two messages fail in each of two rounds, four failures in all, but the complaint is written
  // once.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "rts32: Not enough memory for message\n");
  EXPECT_EQ(g_asked, (std::map<int, int>{{2, 1}, {5, 1}, {6, 2}, {7, 2}}));
}

// The second call returns the same pointer with new contents, so the text behind "two" changes
// under its holder. A caller must use or copy a text before it asks for the next one.
TEST_F(RunTimeMessages, OtherMessageFilesShareOneSlot) {
  write("app.msg", one_set({"one", "two %d"}));
  const char* two = _zKgetmsg(path("app").c_str(), 2);
  ASSERT_NE(two, nullptr);
  EXPECT_STREQ(two, "two %d");
  EXPECT_EQ(_zKgetmsg(path("app").c_str(), 1), two);
  EXPECT_STREQ(two, "one");
  EXPECT_EQ(_zKgetmsg(path("app").c_str(), 3), nullptr);
  EXPECT_EQ(_zKgetmsg(path("none").c_str(), 1), nullptr);
  EXPECT_EQ(_zKgetmsg(nullptr, 1), nullptr);
}

TEST_F(RunTimeMessages, ThePrintEntriesWriteTheFormattedTextToStandardError) {
  write("app.msg", one_set({"%2$d-%1$s\n", "%s%n"}));
  start_with({{23, "(Signal %s)"}});
  const std::string app = path("app");
  struct Case {
    int printed;
    std::string text;
  };
  std::vector<Case> got;
  // Runs one print entry with standard error captured around it and keeps the returned count
  // beside the text, so that both can be compared at the end.
  auto capture = [&](auto print) {
    testing::internal::CaptureStderr();
    const int n = print();
    got.push_back({n, testing::internal::GetCapturedStderr()});
  };
  capture([] { return _zKprtrtsmsg(27); });
  capture([] { return _zKprtrtsmsg(23, 11); });  // the file's text does not fit: built in
  capture([] { return _zKprtrtsmsg(43); });
  capture([&] { return _zKprtmsg(app.c_str(), 1, "x", 5); });
  capture([&] { return _zKprtmsg(app.c_str(), 2, "x"); });
  capture([&] { return _zKprtmsg(app.c_str(), 3); });
  // The count is the number of characters written, newline included: "User terminated run\n" is
  // 20. A missing message and a refused conversion both write nothing and return 0.
  const std::vector<std::pair<int, std::string>> want = {
      {20, "User terminated run\n"}, {11, "(Signal 11)"}, {0, ""}, {4, "5-x\n"}, {0, ""}, {0, ""}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].printed, want[i].first) << i;
    EXPECT_EQ(got[i].text, want[i].second) << i;
  }
}

// %2$d takes 2, the plain %d after it goes on with 3, and %1$d steps back to 1. The result 5 is
// the length of "2 3 1" without its NUL.
TEST(Formatter, APositionalReferenceSetsTheNextInsert) {
  char out[32];
  const MsgArg args[] = {1, 2, 3};
  EXPECT_EQ(rt_msg_format(out, sizeof out, "%2$d %d %1$d", args, 3), 5);
  EXPECT_STREQ(out, "2 3 1");
}

// With a string and a number as inserts, the texts ask for a third insert, a number where the
// string is, a %p, and a fourth insert. Each gives -1 and an emptied buffer, even where a valid %s
// came first.
TEST(Formatter, TypedInsertsRefuseAMissingOrMismatchedInsert) {
  char out[32] = "untouched";
  const MsgArg args[] = {"text", 7};
  for (const char* text : {"%s %d %d", "%d", "%s %p", "%4$s"}) {
    EXPECT_EQ(rt_msg_format(out, sizeof out, text, args, 2), -1) << text;
    EXPECT_STREQ(out, "") << text;
  }
}

// ---- Message procedures -------------------------------------------------------------------------

std::vector<std::string> g_calls;

// N marks the procedure in the log and Result is its answer to the send. Context and data are read
// as C strings, so neither may be null when a procedure is really called. The type is logged in
// decimal: 0x18000 appears as 98304.
template <int N, int Result = 0>
int proc(void* context, int32_t type, void* data) {
  g_calls.push_back(std::to_string(N) + ":" + static_cast<const char*>(context) + ":" +
                    std::to_string(type) + ":" + static_cast<const char*>(data));
  return Result;
}

// A procedure is not told its own node, so the test stores it here before the send.
void* g_self = nullptr;
// Returns the removal's result, which is 0, so the send goes on to the next procedure.
int removes_itself(void*, int32_t, void*) {
  g_calls.push_back("self");
  return cobremovemessageproc(g_self);
}

class MessageProcs : public testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  // Passes every result of post to the removal, including nodes a test has already taken out,
  // which relies on removal accepting a pointer that is not posted.
  void TearDown() override {
    for (void* node : posted_) cobremovemessageproc(node);
  }
  void* post(int32_t type, int32_t priority, ImsgProc procedure) {
    void* node = cobpostmessageproc(type, priority, procedure);
    posted_.push_back(node);
    return node;
  }
  // Clears the log first, so the returned list holds the calls of this send alone. The send's own
  // result goes to last_.
  std::vector<std::string> send(int32_t type) {
    g_calls.clear();
    char context[] = "ctx";
    char data[] = "data";
    last_ = rt_imsg_send(context, type, data);
    return g_calls;
  }
  int last_ = 0;
  std::vector<void*> posted_;
};

// Only 0x18000 and 0x18001 with a procedure give a node; the neighbours 0x8000 and 0x18002 and a
// null procedure give null. The removal in the loop is handed those nulls as well.
TEST_F(MessageProcs, OnlyTheSystemTypesTakeProcedures) {
  struct Case {
    int32_t type;
    ImsgProc procedure;
    bool posted;
  } cases[] = {
      {0x18000, proc<1>, true},  {0x18001, proc<1>, true}, {0x8000, proc<1>, false},
      {0x18002, proc<1>, false}, {0, proc<1>, false},      {0x18000, nullptr, false},
  };
  for (const Case& c : cases) {
    void* node = cobpostmessageproc(c.type, 0, c.procedure);
    EXPECT_EQ(node != nullptr, c.posted) << std::hex << c.type;
    cobremovemessageproc(node);
  }
}

// Lower priority numbers go first and equal ones keep the order of posting: 5 calls proc 2, then
// the two at 10 call procs 1 and 3. Proc 3 answers 7, which ends the send and becomes its result,
// so proc 4 at 20 is not reached.
TEST_F(MessageProcs, ASendCallsByPriorityUntilOneAnswers) {
  post(0x18000, 10, proc<1>);
  post(0x18000, 5, proc<2>);
  post(0x18000, 10, proc<3, 7>);
  post(0x18000, 20, proc<4>);
  post(0x18001, 0, proc<5>);
  EXPECT_EQ(send(0x18000),
            (std::vector<std::string>{"2:ctx:98304:data", "1:ctx:98304:data", "3:ctx:98304:data"}));
  EXPECT_EQ(last_, 7);
  EXPECT_EQ(send(0x18001), (std::vector<std::string>{"5:ctx:98305:data"}));
  EXPECT_EQ(last_, 0);
  EXPECT_TRUE(send(0x10000).empty());
}

// Removal returns 0 for a stranger, for null and for a real node alike, so its result tells
// nothing; only the following send shows what was removed.
TEST_F(MessageProcs, RemovalTakesOnlyAPostedNode) {
  void* first = post(0x18001, 1, proc<1>);
  post(0x18001, 2, proc<2>);
  int not_a_node = 0;
  EXPECT_EQ(cobremovemessageproc(&not_a_node), 0);
  EXPECT_EQ(cobremovemessageproc(nullptr), 0);
  EXPECT_EQ(cobremovemessageproc(first), 0);
  EXPECT_EQ(send(0x18001), (std::vector<std::string>{"2:ctx:98305:data"}));
}

// The node disappears while the send is walking the procedures, and the walk must still reach the
// one after it.
TEST_F(MessageProcs, AProcedureMayRemoveItselfWhileCalled) {
  g_self = post(0x18000, 1, removes_itself);
  post(0x18000, 2, proc<2>);
  EXPECT_EQ(send(0x18000), (std::vector<std::string>{"self", "2:ctx:98304:data"}));
  EXPECT_EQ(send(0x18000), (std::vector<std::string>{"2:ctx:98304:data"}));
}

// The procedure posted for 0x18000 must stay uncalled. It would read the null context and data as
// strings.
TEST_F(MessageProcs, CallersMayNotSendSystemMessages) {
  post(0x18000, 1, proc<1>);
  struct Case {
    int32_t type;
    int want;
  } cases[] = {{0x18000, 181}, {0x18001, 181}, {0x8000, 181}, {0x10000, 0}, {1, 0}};
  for (const Case& c : cases) EXPECT_EQ(cobsendmessage(nullptr, c.type, nullptr), c.want) << c.type;
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(cobchangemessageproc(), 107);
  EXPECT_EQ(cobdefinemessagetype(), 107);
}

}  // namespace
