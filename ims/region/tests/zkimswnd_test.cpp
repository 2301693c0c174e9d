// ZKIMSWND through the run time, with the real ZKIMSMSG, ZKIMSSTA, DBX42LIT and file handler and
// the fixture message file WNDTEST.MSG named through the data-file name mapping. Outcomes are read
// from the answer item, the ZKIMSWTO log, the DBX42SYS/DBX42STO/zKxvecta log and, for the window
// text, the window block that SRIOPHYS records on a following ".KILLW".
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imsfixture.h"
#include "ims/interfaces/dbx42lit.h"
#include "ims/region/tests/msgtextfix.h"

namespace {

using imstest::ImsTest;

using msgfix::padded;
using msgfix::trimmed;

// Positions (from 1) of the window labels.
std::string label(size_t from, size_t to) {
  return std::string(dbx42lit::kWindowLabels.text + from - 1, to - from + 1);
}

constexpr size_t kText = 380, kInput = kText + 760;

class WndTest : public ImsTest {
 protected:
  void SetUp() override {
    ImsTest::SetUp();
    setenv("dd_IMSWND_MSG", ZK_IMS_MSG_DIR "/WNDTEST.MSG", 1);
    region()[24] = 5;  // a KDXA region: neither returns nor raises the abend itself
  }
  void TearDown() override {
    unsetenv("dd_IMSWND_MSG");
    ImsTest::TearDown();
  }

  // CALL "ZKIMSWND" USING the items.
  static int32_t wnd(std::vector<void*> items) {
    return CBL_CALL("ZKIMSWND", 0x80000000u, static_cast<int32_t>(items.size()), nullptr,
                    items.data());
  }
  // A request and a 6-character answer, no variables; answers the answer afterwards.
  static std::string ask(const char* request, const char* answer, int32_t* rc = nullptr) {
    std::string r = padded(request, 6), a = padded(answer, 6);
    const int32_t got = wnd({r.data(), a.data()});
    if (rc) *rc = got;
    return a;
  }

  // The lines of the last operator message, trailing blanks removed (at line width 80).
  static std::vector<std::string> wto_lines() {
    const auto calls = calls_of("ZKIMSWTO");
    if (calls.empty()) return {{"<no operator message>"}};
    const size_t c = calls.back();
    const std::string req = item(c, 0), text = item(c, 1);
    EXPECT_EQ(static_cast<unsigned char>(req[11]), 80u) << "line length";
    uint16_t n;
    std::memcpy(&n, req.data() + 8, 2);
    std::vector<std::string> out;
    for (size_t k = 0; k < n && (k + 1) * 80 <= text.size(); ++k) {
      out.push_back(trimmed(text.substr(k * 80, 80)));
    }
    return out;
  }

  // The window block as the screen module sees it on a ".KILLW" now.
  static std::string killed_block() {
    std::string kill = ".KILLW", a = "      ";
    EXPECT_EQ(wnd({kill.data(), a.data()}), 0);
    const auto calls = calls_of("SRIOPHYS");
    EXPECT_FALSE(calls.empty());
    if (calls.empty()) return std::string(1255, '\0');
    EXPECT_EQ(item(calls.back(), 1).size(), 116u);
    EXPECT_EQ(item(calls.back(), 2).size(), 281u);
    return item(calls.back(), 0);
  }
  static std::string window_line(const std::string& block, size_t k) {
    return block.substr(kText + (k - 1) * 76, 76);
  }

  // Requests of program seen in the log, by request word (item 0, 8 characters).
  static std::vector<std::string> words_of(const char* program) {
    std::vector<std::string> out;
    for (size_t c : calls_of(program)) out.push_back(item(c, 0));
    return out;
  }
  static int32_t abend_code(const char* word) {
    for (size_t c : calls_of("DBX42SYS")) {
      if (item(c, 0) != word) continue;
      int32_t v;
      std::memcpy(&v, item(c, 1).data(), 4);
      return v;
    }
    return -1;
  }
};

TEST_F(WndTest, AnswersByRequest) {
  struct Case {
    const char* request;
    const char* answer_in;
    const char* answer_out;
    size_t stops;                     // DBX42STO calls
    std::vector<std::string> lines;   // the operator message
    const char* input;                // columns 1-38 of the window's input line, or null
  } cases[] = {
      {"RLM003", "R 0005", "R 0005", 0, {"LOCK WAIT"}, nullptr},
      {"RLM010", "R 0005", "T     ", 0, {"LOCK RETRY"}, nullptr},
      {"RLM001", "  0005", "T     ", 0, {"RECORD LOCKED"}, nullptr},
      {"ERR004", "T 1234", "  1234", 0, {"REFUSED"}, nullptr},
      {"RMT005", "xxxxxx", "T 0000", 0, {"SESSION ENDED"}, nullptr},
      {"SEC001", "AB1234", "AB1234", 1, {"PASSWORD FOR"}, nullptr},
      {"ABC123", "AB1234", "AB1234", 1, {"WT0070   I   00A5    FRAME THREE", "CALL SUPPORT"},
       nullptr},
      // A message-window id the file lacks: the service's not-found lines, WT0070's class I.
      {"DCX001", "AB1234", "AB1234", 0, {}, nullptr},
      // A window message whose text is blank: the region stop, its own (blank) lines sent.
      {"RLM099", "AB1234", "AB1234", 1, {}, nullptr},
  };
  for (const Case& c : cases) {
    zk_record_clear();
    EXPECT_EQ(ask(c.request, c.answer_in), c.answer_out) << c.request;
    EXPECT_EQ(calls_of("DBX42STO").size(), c.stops) << c.request;
    ASSERT_EQ(calls_of("ZKIMSWTO").size(), 1u) << c.request;
    const auto lines = wto_lines();
    if (std::string(c.request) == "DCX001") {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1], "MSG ID: DCX001 NOT FOUND - CONTACT TECH SUPPORT");
    } else {
      EXPECT_EQ(lines, c.lines) << c.request;
    }
  }
}

TEST_F(WndTest, InputLineAndAnswerValueOfConfirmedWindows) {
  const std::string blank8(8, ' ');
  struct Case {
    const char* request;
    const char* answer_in;
    std::string input;  // columns 1-38 after the confirmation
    char code_guard, value_guard;
  } cases[] = {
      {"RLM001", "  0005", label(1, 7) + "T " + label(8, 28) + blank8, ' ', ' '},
      {"RLM010", "R 0005", label(1, 7) + "T " + label(29, 49) + blank8, ' ', ' '},
      {"RMT005", "  1234", label(1, 7) + "T " + label(439, 459) + "00000100", ' ', ' '},
      {"ERR004", "T 1234", label(1, 7) + "  " + std::string(29, ' '), ' ', 'P'},
      {"RLM003", "R 0005", std::string(38, ' '), 'P', 'P'},
      {"SEC001", "      ", std::string(9, ' ') + label(71, 91) + blank8, 'P', ' '},
  };
  for (const Case& c : cases) {
    ask(c.request, c.answer_in);
    const std::string b = killed_block();
    EXPECT_EQ(b.substr(kInput, 38), c.input) << c.request;
    EXPECT_EQ(b[kInput + 38], ' ') << c.request;
    EXPECT_EQ(b[363], c.code_guard) << c.request;
    EXPECT_EQ(b[371], c.value_guard) << c.request;
    uint16_t key;
    std::memcpy(&key, b.data() + 184, 2);
    EXPECT_EQ(key, 13) << c.request;
  }
  // The password field opens for SEC001 only, and closes again at the next call.
  ask("SEC001", "      ");
  std::string sec = killed_block();
  EXPECT_EQ(sec[375], 'P') << "the .KILLW call itself closes it again";
}

TEST_F(WndTest, UnmatchedRequestShowsTheFramesAndTheRequest) {
  EXPECT_EQ(ask("ABC123", "AB1234"), "AB1234");
  const auto stops = calls_of("DBX42STO");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_GT(stops[0], calls_of("ZKIMSWTO").back()) << "the operator message comes first";
  const std::string b = killed_block();
  EXPECT_EQ(trimmed(window_line(b, 1)), "WT0068   I   0000    FRAME ONE");
  EXPECT_EQ(trimmed(window_line(b, 2)), "WT0069   I   0000    FRAME TWO");
  EXPECT_EQ(trimmed(window_line(b, 3)), "WINDOW MSG ID: ABC123");
  for (size_t k = 4; k <= 9; ++k) EXPECT_EQ(trimmed(window_line(b, k)), "") << k;
  EXPECT_EQ(trimmed(window_line(b, 10)), "WT0070   I   00A5    FRAME THREE");
}

TEST_F(WndTest, KeptWindowIsRemovedByTheNextCallWithTheSameRequest) {
  std::string request = "RMT004", answer = "AB1234";
  ASSERT_EQ(wnd({request.data(), answer.data()}), 0);
  EXPECT_EQ(answer, "AB1234");
  EXPECT_EQ(request, ".KILLW");
  EXPECT_TRUE(calls_of("SRIOPHYS").empty());
  ASSERT_EQ(wnd({request.data(), answer.data()}), 0);
  const auto screen = calls_of("SRIOPHYS");
  ASSERT_EQ(screen.size(), 1u);
  const std::string b = item(screen[0], 0);
  EXPECT_EQ(b.substr(0, 8), ".KILLWIN");
  EXPECT_EQ(b[187], ' ') << "the kept mark is cleared at the start of the .KILLW call";
  EXPECT_EQ(trimmed(window_line(b, 1)), "WAITING");
  EXPECT_EQ(b.substr(kInput, 39), std::string(39, ' '));
  // The window text stays for another removal.
  EXPECT_EQ(trimmed(window_line(killed_block(), 1)), "WAITING");
}

TEST_F(WndTest, WindowBlockAndImageAsTheScreenModuleTakesThem) {
  const std::string b = killed_block();  // a fresh module: nothing shown yet
  auto u16 = [&b](size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
  };
  EXPECT_EQ(u16(8), 16);
  EXPECT_EQ(b[10], '0');
  EXPECT_EQ(u16(11), 112);
  EXPECT_EQ(u16(13), 78);
  EXPECT_EQ(u16(15), 7);
  EXPECT_EQ(b.substr(17, 160), std::string(160, ' '));
  EXPECT_EQ(u16(177), 0);
  EXPECT_EQ(u16(179), 1);
  EXPECT_EQ(b[181], 'N');
  EXPECT_EQ(u16(184), 0) << "no window closed yet";
  EXPECT_EQ(b[186], 'Y');
  EXPECT_EQ(b[187], ' ') << "the load-time Y is cleared by every call";
  EXPECT_EQ(b.substr(188, 24), std::string(24, ' '));
  EXPECT_EQ(b[212], 'C');
  EXPECT_EQ(u16(215), 3000);
  EXPECT_EQ(u16(217), 5);
  EXPECT_EQ(u16(219), 200);
  EXPECT_EQ(u16(221), 10);
  EXPECT_EQ(b.substr(223, 2), "10");
  EXPECT_EQ(b.substr(225, 135), std::string(135, '\0'));
  EXPECT_EQ(b[372], ' ');
  EXPECT_EQ(b[375], 'P');
  EXPECT_EQ(b.substr(kText, 875), std::string(875, '\0')) << "no window text built yet";
  const auto screen = calls_of("SRIOPHYS");
  const std::string image = item(screen.back(), 1), fields = item(screen.back(), 2);
  EXPECT_EQ(image.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(image.substr(4, 8), std::string("\x0E\x50\xC9\xCD\xBB\xBA\xC8\xBC", 8));
  EXPECT_EQ(fields, std::string(281, '\0'));
}

TEST_F(WndTest, MessageWindowRequestLeavesTheWindowText) {
  ask("RLM001", "  0005");
  ask("ZK0001", "      ");
  ask("DL0262", "      ");
  const std::string b = killed_block();
  EXPECT_EQ(trimmed(window_line(b, 1)), "RECORD LOCKED");
  EXPECT_EQ(b.substr(kInput + 7, 2), "T ");
}

TEST_F(WndTest, MessageWindowSeverityAndAbend) {
  struct Case {
    const char* request;
    const char* answer_in;
    unsigned char region;
    const char* answer_out;
    int32_t rc;                 // -1: not examined
    const char* abend_word;     // DBX42SYS abend request, or null
    int32_t code;
    size_t stops, vectors;
    bool exit_hook;
  } cases[] = {
      {"ZK0001", "      ", 5, "T     ", -1, nullptr, 0, 0, 0, true},
      {"ZK0042", "      ", 2, "T     ", 42, "USRABEND", 42, 0, 0, false},
      {"ZK0042", "      ", 3, "T     ", -1, "USRABEND", 42, 0, 1, true},
      {"ZK0042", "      ", 5, "T     ", -1, "USRABEND", 42, 1, 0, true},
      {"ZK0042", "      ", 1, "T     ", -1, "USRABEND", 42, 0, 0, true},
      {"ZK0042", "      ", 7, "T     ", -1, "USRABEND", 42, 0, 0, true},
      {"ZK0043", "      ", 5, "T     ", -1, "SYSABEND", 43, 1, 0, true},
      // Class W: the abend only when the caller passes "T ".
      {"ZK0044", "  0000", 5, "  0000", -1, nullptr, 0, 0, 0, true},
      {"ZK0044", "T 0000", 5, "T 0000", -1, "USRABEND", 44, 1, 0, true},
      // A code that is not numeric: no abend request; region code 2 returns the last code found.
      {"ZK0045", "      ", 2, "T     ", 44, nullptr, 0, 0, 0, false},
      {"DL0262", "      ", 2, "T     ", -1, nullptr, 0, 0, 0, true},
  };
  trace_on(0x10);
  for (const Case& c : cases) {
    zk_record_clear();
    region()[24] = c.region;
    int32_t rc = 0;
    EXPECT_EQ(ask(c.request, c.answer_in, &rc), c.answer_out) << c.request << " " << +c.region;
    if (c.rc >= 0) {
      EXPECT_EQ(rc, c.rc) << c.request;
    }
    if (c.abend_word) {
      EXPECT_EQ(abend_code(c.abend_word), c.code) << c.request;
    } else {
      EXPECT_EQ(abend_code("USRABEND"), -1) << c.request;
      EXPECT_EQ(abend_code("SYSABEND"), -1) << c.request;
    }
    const auto stops = calls_of("DBX42STO");
    EXPECT_EQ(stops.size(), c.stops) << c.request << " " << +c.region;
    EXPECT_EQ(calls_of("zKxvecta").size(), c.vectors) << c.request << " " << +c.region;
    if (c.abend_word && !stops.empty()) {
      EXPECT_LT(calls_of("DBX42SYS").back(), stops[0]) << "the abend is recorded before the stop";
    }
    std::vector<std::string> hooks = words_of("IMSHOOK");
    ASSERT_FALSE(hooks.empty());
    EXPECT_EQ(hooks.front().substr(0, 6), "BEFORE");
    EXPECT_EQ(item(calls_of("IMSHOOK").front(), 1), std::string("\xC6\x6A\x00", 3)) << c.request;
    const bool after = hooks.back().substr(0, 5) == "AFTER";
    EXPECT_EQ(after, c.exit_hook) << c.request << " " << +c.region;
    if (after) {
      EXPECT_EQ(item(calls_of("IMSHOOK").back(), 1), std::string("\xC6\x6A\xFF", 3));
    }
    EXPECT_EQ(hooks.size(), after ? 2u : 1u) << "no data events";
  }
}

TEST_F(WndTest, AbendRequestForACicsSideRegion) {
  struct Case {
    const char* request;
    unsigned char kind;
  } cases[] = {{"ZK0042", 1}, {"ZK0043", 2}};
  region()[24] = 3;
  for (const Case& c : cases) {
    zk_record_clear();
    std::memset(region() + 652, 0xEE, 18);
    ask(c.request, "      ");
    const auto v = calls_of("zKxvecta");
    ASSERT_EQ(v.size(), 1u);
    std::string want("\x12\x00\x00\x00IMS ", 8);
    want[1] = static_cast<char>(c.kind);
    want += std::string(10, '\0');
    EXPECT_EQ(item(v[0], 0), want) << c.request;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(region() + 652), 18), want);
  }
}

TEST_F(WndTest, TheAbendEndsTheRunUnitWhenTheAbendEntryDoes) {
  region()[24] = 3;
  EXPECT_EXIT(
      {
        ims_script("zKxvecta", "", 16);
        ask("ZK0042", "      ");
      },
      testing::ExitedWithCode(16), "");
}

TEST_F(WndTest, LineControlsAndBlankLines) {
  ask("ZK0050", "      ");
  const std::vector<std::string> want = {"ZK0050   I   0000    CONTROLS", "WORD AT ONE",
                                         std::string(77, 'W') + "Z", "  HELLO", "LAST"};
  EXPECT_EQ(wto_lines(), want);
  zk_record_clear();
  ask("ZK0060", "      ");
  EXPECT_EQ(wto_lines(), std::vector<std::string>{}) << "a count of 0 is sent too";
  ASSERT_EQ(calls_of("ZKIMSWTO").size(), 1u);
  // Only the line count and length are written: the rest of the request is as the block holds.
  unsigned char* request = work() + 312;
  std::memcpy(request, "WTO?", 4);
  request[10] = 'Q';
  ask("ZK0050", "      ");
  EXPECT_EQ(item(calls_of("ZKIMSWTO").back(), 0).substr(0, 4), "WTO?");
  EXPECT_EQ(request[10], 'Q');
}

TEST_F(WndTest, VariablesPassedOnAreThoseGivenUpToEight) {
  std::vector<std::string> values;
  for (char v = '1'; v <= '9'; ++v) values.push_back(padded(std::string(1, v), 50));
  struct Case {
    size_t variables;
    const char* line2;  // null: the line is blank and not sent
  } cases[] = {{0, nullptr}, {3, "123"}, {8, "12345678"}, {9, "12345678"}};
  for (const Case& c : cases) {
    zk_record_clear();
    std::string r = "ZK0008", a = "      ";
    std::vector<void*> items = {r.data(), a.data()};
    for (size_t k = 0; k < c.variables; ++k) items.push_back(values[k].data());
    wnd(items);
    const auto lines = wto_lines();
    ASSERT_EQ(lines.size(), c.line2 ? 2u : 1u) << c.variables;
    if (c.line2) {
      EXPECT_EQ(lines[1], c.line2) << c.variables;
    }
  }
}

TEST_F(WndTest, TwoCharacterAnswerItemsAreNotOverrun) {
  // The callers of DL0262 and ERR001 pass an answer item of two characters.
  std::unique_ptr<char[]> answer(new char[2]{' ', ' '});
  std::string r = "DL0262";
  region()[24] = 2;
  wnd({r.data(), answer.get()});
  EXPECT_EQ(std::string(answer.get(), 2), "T ");
  std::string e = "ERR001", t1 = padded("FIRST", 76), t2 = padded("SECOND", 76);
  answer[0] = 'x';
  answer[1] = 'y';
  zk_record_clear();
  wnd({e.data(), answer.get(), t1.data(), t2.data()});
  EXPECT_EQ(std::string(answer.get(), 2), "xy");
  EXPECT_EQ(wto_lines(), (std::vector<std::string>{"ERROR: FIRST", "SECOND"}));
  EXPECT_TRUE(calls_of("DBX42STO").empty());
}

TEST_F(WndTest, SignOnPromptAnswersAndBlanksTheCredentials) {
  std::string r = "SECRMT", a = "xx1234", user = "USER0001", password = "S3CRET12";
  ASSERT_EQ(wnd({r.data(), a.data(), user.data(), password.data()}), 0);
  EXPECT_EQ(a, "T 1234");
  EXPECT_EQ(user, std::string(8, ' '));
  EXPECT_EQ(password, std::string(8, ' '));
  for (size_t c : calls_of("ZKIMSWTO")) {
    EXPECT_EQ(item(c, 1).find("S3CRET12"), std::string::npos) << "the password is never shown";
  }
  EXPECT_EQ(wto_lines(), (std::vector<std::string>{"SIGN ON USER0001", "PASSWORD"}));
  EXPECT_TRUE(calls_of("DBX42STO").empty());
}

TEST_F(WndTest, SecurityPromptOtherThanSignOnAbendsAndStops) {
  struct Case {
    const char* request;
    int32_t code;  // SYSABEND's code
    std::vector<std::string> lines;
  } cases[] = {
      {"SEC001", 0, {"PASSWORD FOR USER0001"}},
      // Not in the file: the header kept is WT0070's, whose "00A5" is read without a digit test.
      {"SEC999", 15, {"ZK0000 IMSRT0000E S", "MSG ID: SEC999 NOT FOUND - CONTACT TECH SUPPORT"}},
  };
  for (const Case& c : cases) {
    zk_record_clear();
    std::string r = c.request, a = "AB1234", user = "USER0001";
    wnd({r.data(), a.data(), user.data()});
    EXPECT_EQ(a, "AB1234") << c.request;
    EXPECT_EQ(abend_code("SYSABEND"), c.code) << c.request;
    const auto sys = calls_of("DBX42SYS"), stop = calls_of("DBX42STO");
    ASSERT_EQ(stop.size(), 1u) << c.request;
    EXPECT_GT(stop[0], sys.back()) << c.request;
    EXPECT_EQ(wto_lines(), c.lines) << c.request;
  }
}

TEST_F(WndTest, ControlWordsAreAcceptedSilently) {
  for (const char* w : {".SECM ", ".SECF ", ".SECNO"}) {
    zk_record_clear();
    EXPECT_EQ(ask(w, "AB1234"), "AB1234") << w;
    EXPECT_TRUE(calls_of("ZKIMSWTO").empty()) << w;
    EXPECT_TRUE(calls_of("DBX42STO").empty()) << w;
    EXPECT_TRUE(calls_of("SRIOPHYS").empty()) << w;
  }
}

TEST_F(WndTest, PreparationOfEveryCall) {
  ask(".SECM ", "      ");
  ask(".SECM ", "      ");
  // GETSTATE once per call, with a 63-byte area whose first halfword says so.
  const auto sys = calls_of("DBX42SYS");
  ASSERT_EQ(sys.size(), 2u);
  for (size_t c : sys) {
    EXPECT_EQ(item(c, 0), "GETSTATE");
    ASSERT_EQ(item(c, 1).size(), 63u);
    EXPECT_EQ(item(c, 1).substr(0, 2), std::string("\x00\x3F", 2));
  }
}

}  // namespace

namespace {

TEST_F(WndTest, WindowLabelsLieWhereTheWindowsTakeThem) {
  char key[] = "ZKIMSWND  ";
  std::string answer(600, '#');
  ASSERT_EQ(call("DBX42LIT", {key, answer.data()}), 0);
  EXPECT_EQ(answer.substr(537), std::string(63, '#'));
  const std::pair<size_t, size_t> labels[] = {{1, 7},    {8, 28},  {29, 49},
                                              {50, 70},  {71, 91}, {439, 459}};
  std::string outside = answer.substr(0, 537);
  for (const auto& [from, to] : labels) {
    EXPECT_NE(answer[from - 1], ' ') << from << ": each label starts at its first position";
    outside.replace(from - 1, to - from + 1, to - from + 1, ' ');
  }
  EXPECT_EQ(outside, std::string(537, ' ')) << "blanks outside the labels";
}

// Application threads of a region show windows at once, in a region that says it runs several
// threads (byte 26 is 1) and in one that does not: half of them a record-lock window, half a
// data-capture message with its three variables (76 characters each, as its placeholders read),
// from the delivered message file. Every request gets its own answer and its own operator
// message, and the run unit goes on.
TEST_F(WndTest, ThreadsShowingWindowsAtOnceEachGetTheirOwn) {
  setenv("dd_IMSWND_MSG", ZK_IMS_MODULE_DIR "/IMSWND.MSG", 1);
  constexpr int kThreads = 8, kWindows = 50;
  // The modules are loaded and their working storage taken before the threads start: they race
  // into the requests, not into the modules' first entries.
  ask("RLM001", "  0005");
  const std::vector<std::string> lock_lines = {"RECORD LOCKED BY ANOTHER USER", "THE REQUEST ENDS"};
  for (unsigned char threads : {1, 0}) {
    SCOPED_TRACE(static_cast<int>(threads));
    region()[26] = threads;
    zk_record_clear();
    std::vector<std::string> wrong[kThreads];
    std::vector<std::thread> running;
    for (int t = 0; t < kThreads; ++t) {
      running.emplace_back([t, &wrong] {
        const bool lock = t % 2 == 0;
        for (int k = 0; k < kWindows; ++k) {
          std::string request = lock ? "RLM001" : "DX3314", answer = lock ? "  0005" : "AB1234";
          std::string exit = padded("EXIT" + std::to_string(t), 76);
          std::string rc = padded(std::to_string(k), 76), reason = padded("R" + std::to_string(t), 76);
          if (lock) {
            wnd({request.data(), answer.data()});
          } else {
            wnd({request.data(), answer.data(), exit.data(), rc.data(), reason.data()});
          }
          const char* expected = lock ? "T     " : "AB1234";
          if (answer != expected) wrong[t].push_back(answer);
        }
      });
    }
    for (std::thread& r : running) r.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << t;

    // Each operator message is one request's whole text: a record-lock window, or the message of
    // one thread with that thread's own variables.
    size_t messages = 0;
    for (size_t c : calls_of("ZKIMSWTO")) {
      const std::string req = item(c, 0), text = item(c, 1);
      uint16_t n;
      std::memcpy(&n, req.data() + 8, 2);
      std::vector<std::string> lines;
      for (size_t k = 0; k < n; ++k) lines.push_back(trimmed(text.substr(k * 80, 80)));
      ++messages;
      if (lines.size() == 2) {
        EXPECT_EQ(lines, lock_lines);
        continue;
      }
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_NE(lines[0].find("DATA CAPTURE EXIT FAILED"), std::string::npos) << lines[0];
      // The word after a line's label.
      auto after = [](const std::string& line, const std::string& label) {
        const size_t at = line.find(label);
        if (at == std::string::npos) return std::string();
        const size_t from = line.find_first_not_of(' ', at + label.size());
        return from == std::string::npos ? std::string() : trimmed(line.substr(from));
      };
      const std::string exit = after(lines[1], "EXIT NAME"), reason = after(lines[3], "REASON CODE");
      ASSERT_EQ(exit.substr(0, 4), "EXIT");
      EXPECT_EQ("R" + exit.substr(4), reason) << "the variables of one thread";
    }
    EXPECT_EQ(messages, static_cast<size_t>(kThreads * kWindows));
  }
  region()[26] = 0;
}

// The literal module recording in place of the real one: it writes only what a script patches.
class WndLiteralTest : public WndTest {
  std::vector<std::string> system_standins() const override { return {"DBX42LIT"}; }
};

TEST_F(WndLiteralTest, LabelsAreFetchedWhileTheTableDoesNotStartAboveBlanks) {
  struct Step {
    const char* patch;  // 7 characters the literal module writes at 1-7, or null: nothing
    bool cancel_first;  // CANCEL "ZKIMSWND" before the call
    bool fetched;       // DBX42LIT called by this call
  } steps[] = {
      {nullptr, false, true},      {nullptr, false, true},  // nothing written: asked again
      {"       ", false, true},    {nullptr, false, true},  // blanks do not compare above
      {"\x1F" "ABCDEF", false, true}, {nullptr, false, true},  // nor a byte below a blank
      {"REPLY: ", false, true},    {nullptr, false, false},
      {nullptr, true, true},  // a cancelled module starts again with an empty table
  };
  char key[] = "ZKIMSWND  ";
  int n = 0;
  for (const Step& s : steps) {
    ++n;
    zk_record_clear();
    if (s.cancel_first) cobcancel("ZKIMSWND");
    if (s.patch) ims_script_bytes("DBX42LIT", key, 1, 0, s.patch, 7);
    ask(".SECM ", "      ");
    const auto lit = calls_of("DBX42LIT");
    ASSERT_EQ(lit.size(), s.fetched ? 1u : 0u) << "step " << n;
    if (s.fetched) {
      EXPECT_EQ(item(lit[0], 0), key);
      EXPECT_EQ(item(lit[0], 1).size(), 537u);
      EXPECT_LT(lit[0], calls_of("DBX42SYS").front()) << "before GETSTATE";
    }
  }
}

}  // namespace
