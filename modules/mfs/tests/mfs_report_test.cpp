// The reporting modules through the run time: DBX42ECO's severities and shown lines on standard
// output, IMSPUTLI's listing file as DBX42ECO's messages reach it (appending, closing, no file for
// a blank name, a planted link not followed, the cancel routine), MFSPNAME's answer, and the
// recording variants of DBX42ECO and IMSPUTLI.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imsfixture.h"
#include "modules/mfs/mfsiface.h"

namespace {

using namespace mfs;
using imstest::ImsTest;
namespace fs = std::filesystem;

// Takes the length from the caller because the items carry no terminating NUL.
std::string text(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Gives exactly n characters: longer text is cut, shorter text filled with blanks.
std::string padded(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted because a directory is walked in no fixed order; two snapshots can then be compared
// directly.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The count takes in the two dot entries and the descriptor opendir itself uses, so only the
// difference between two calls has a meaning.
size_t open_descriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d && readdir(d)) ++n;
  if (d) closedir(d);
  return n;
}

// A report block as a caller would fill it: blank except for function, id and severity. The
// default severity of 0 leaves the choice to DBX42ECO.
struct Report {
  unsigned char b[kReportSize];
  Report(const char* function, const char* id = "   ", int16_t severity = 0) {
    std::memset(b, ' ', sizeof b);
    std::memcpy(b, function, 4);
    std::memcpy(b + kReportId, id, 3);
    put16(b + kReportSeverity, severity);
  }
};

// A message text area with the given lines (by index), blank elsewhere.
std::string area(std::initializer_list<std::pair<size_t, const char*>> lines) {
  std::string a(kTextArea, ' ');
  for (const auto& [k, t] : lines) a.replace(k * kTextColumns, std::strlen(t), t);
  return a;
}

// Runs DBX42ECO and IMSPUTLI through the run time. Both keep their state between calls, so the
// order of listing() and shown() within a test matters.
class ReportTest : public ImsTest {
 protected:
  // What DBX42ECO shows for one call, from standard output.
  static std::string shown(Report& r, void* item) {
    // The capture covers this one call. Without an item the call passes the block alone, which the
    // module sees as an item not passed.
    testing::internal::CaptureStdout();
    if (item) {
      call("DBX42ECO", {r.b, item});
    } else {
      call("DBX42ECO", {r.b});
    }
    return testing::internal::GetCapturedStdout();
  }
  // With no name the call passes just the request.
  static void listing(const char* function, std::string* name = nullptr) {
    unsigned char request[kListRequest] = {};
    std::memcpy(request, function, 4);
    if (name) {
      call("IMSPUTLI", {request, name->data()});
    } else {
      call("IMSPUTLI", {request});
    }
  }
  // The listing name item as the generator passes it: 79 characters then blanks to 128.
  static std::string name_item(const std::string& path) { return padded(path, 128); }
};

// Ids W23, 834 and 835 lead to 4, L22 and U01 to 12, and X99 to 8. The last rows start with a
// severity already set, which wins over the id: L22 with 4 stays at 4 and does not become 12.
TEST_F(ReportTest, MessagesTakeTheirSeverityFromTheIdUnlessOneIsSet) {
  struct Case {
    const char* id;
    int16_t preset;
    int16_t severity;
  } cases[] = {{"W23", 0, 4},  {"834", 0, 4},  {"835", 0, 4}, {"L22", 0, 12}, {"U01", 0, 12},
               {"X99", 0, 8},  {"891", 8, 8},  {"N/A", 10, 10}, {"L22", 4, 4}};
  std::string a = area({{0, "FIRST LINE"}, {1, ""}, {4, "SECOND LINE"}});
  for (const Case& c : cases) {
    Report r("ERRM", c.id, c.preset);
    r.b[kReportQuit] = ' ';
    const std::string out = shown(r, a.data());
    EXPECT_EQ(get16(r.b + kReportSeverity), c.severity) << c.id << " preset " << c.preset;
    EXPECT_EQ(r.b[kReportQuit], ' ') << c.id << ": the quit flag is never set";
    // The second line is indented by 7, the width of "MFS", the three id characters and one blank.
    EXPECT_EQ(out, "MFS" + std::string(c.id) + " FIRST LINE\n       SECOND LINE\n")
        << c.id << ": no reader, no line number; blank lines not shown";
  }
}

TEST_F(ReportTest, LinesShowWithoutTrailingBlanksAndProgressOnlyOnATerminal) {
  std::string line = padded("MFS generation started", kEchoLine);
  for (const char* function : {"PROC", "SRC ", "ENDM"}) {
    Report r(function);
    EXPECT_EQ(shown(r, line.data()), "MFS generation started\n") << function;
  }
  Report pctc("PCTC");
  // This request carries its value in the block and has no item. The capture replaces standard
  // output, so the terminal check answers no and nothing may appear.
  pctc.b[kReportPercent] = 50;
  EXPECT_EQ(shown(pctc, nullptr), "") << "standard output is no terminal here";
}

TEST_F(ReportTest, MessagesGoIntoTheListingWhileItIsOpenAndASecondOpenAppends) {
  const std::string path = work_ + "/member.lst";
  std::string name = name_item(path);
  std::string a = area({{0, "TOO MANY SEGMENTS"}});
  Report r("ERRM", "L22");
  // Open, message, close is the order that puts a message into the file: DBX42ECO hands its shown
  // lines on, and IMSPUTLI drops them unless a listing is open.
  listing("MOD ", &name);
  shown(r, a.data());
  listing("CLOS");  // as the abort does: the request alone
  EXPECT_EQ(read_file(path), "MFSL22 TOO MANY SEGMENTS\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "made owner-only";

  shown(r, a.data());  // closed: not listed
  Report w("ERRM", "W23");
  std::string b = area({{0, "NXT DIFFERS"}, {1, "SECOND"}});
  listing("MOD ", &name);
  shown(w, b.data());
  listing("CLOS", &name);
  // The first message is there once from the first opening. Its repeat while the listing was
  // closed is absent, and the new message follows it, so the second open kept the old content.
  EXPECT_EQ(read_file(path), "MFSL22 TOO MANY SEGMENTS\nMFSW23 NXT DIFFERS\n       SECOND\n");
}

TEST_F(ReportTest, ABlankNameWritesNoFileAndAPlantedLinkIsNotFollowed) {
  std::string blank = name_item("");
  Report r("ERRM", "W23");
  std::string a = area({{0, "TEXT"}});
  // Taken before the open, so whatever already lies in the work directory does not disturb the
  // comparison.
  const std::vector<std::string> before = entries(work_);
  listing("MOD ", &blank);
  shown(r, a.data());
  listing("CLOS", &blank);
  EXPECT_EQ(entries(work_), before) << "no listing written";

  const std::string target = work_ + "/target.txt", link = work_ + "/member.lst";
  { std::ofstream(target) << "KEEP\n"; }
  // The link bears the listing's own name, so following it would write the message into
  // target.txt.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string name = name_item(link);
  listing("MOD ", &name);
  shown(r, a.data());
  listing("CLOS", &name);
  EXPECT_EQ(read_file(target), "KEEP\n");
  // Together with the unchanged target this shows that the link was neither followed nor replaced
  // by a file.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(ReportTest, ACancelClosesAnOpenListing) {
  const std::string path = work_ + "/member.lst";
  std::string name = name_item(path);
  // One more descriptor after the open and the same number after the cancel prove that the cancel
  // routine closed the file, without a CLOS request.
  const size_t before = open_descriptors();
  listing("MOD ", &name);
  EXPECT_EQ(open_descriptors(), before + 1);
  cobcancel("IMSPUTLI");
  EXPECT_EQ(open_descriptors(), before);
  Report r("ERRM", "W23");
  std::string a = area({{0, "AFTER"}});
  shown(r, a.data());
  EXPECT_EQ(read_file(path), "") << "after the cancel no listing is open";
}

// All bytes start as 0xEE and the status as 2, so a status of 0 must come from the module, and a
// byte that is still 0xEE was not written.
TEST_F(ReportTest, NullFillLookUpKeepsEveryField) {
  unsigned char request[kPnameSize];
  std::memset(request, 0xEE, sizeof request);
  std::memcpy(request, "GET ", 4);
  put16(request + kPnameStatus, 2);
  std::memcpy(request + kPnameName, "FIELD001", 8);
  EXPECT_EQ(call("MFSPNAME", {request}), 0);
  EXPECT_EQ(get16(request + kPnameStatus), 0);
  EXPECT_EQ(text(request + kPnameName, 8), "FIELD001");
  EXPECT_EQ(request[6], 0xEE);
  EXPECT_EQ(request[16], 0xEE);
}

// Lists the modules that the fixture replaces by recorders, which log their items and answer what
// the test has scripted.
class RecordingReportTest : public ImsTest {
  std::vector<std::string> system_standins() const override { return {"DBX42ECO", "IMSPUTLI"}; }
};

TEST_F(RecordingReportTest, EchoAnswersAScriptedSeverityAndQuitFlagAndRecordsItsItems) {
  const int16_t severity = 12;
  ims_script("DBX42ECO", "ERRM", 0);
  // The arguments after the function are the item's index, the offset in it, the bytes and their
  // count; here the answer goes into the report block, item 0.
  ims_script_bytes("DBX42ECO", "ERRM", 0, kReportSeverity, &severity, 2);
  ims_script_bytes("DBX42ECO", "ERRM", 0, kReportQuit, "Q", 1);
  Report r("ERRM", "W23");
  std::string a = area({{0, "TEXT"}});
  testing::internal::CaptureStdout();
  EXPECT_EQ(call("DBX42ECO", {r.b, a.data()}), 0);
  // Passes the block alone, so the log can show below that one item was seen.
  Report p("PCTC");
  EXPECT_EQ(call("DBX42ECO", {p.b}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the recorder shows nothing";
  EXPECT_EQ(get16(r.b + kReportSeverity), 12);
  EXPECT_EQ(r.b[kReportQuit], 'Q');
  const auto log = calls_of("DBX42ECO");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(item(log[0], 0).size(), kReportSize);
  EXPECT_EQ(item(log[0], 0).substr(12, 3), "W23");
  EXPECT_EQ(item(log[0], 1), a);
  EXPECT_EQ(zk_record_seen(log[1]), 1);

  const std::vector<std::string> before = entries(work_);
  std::string name = padded("LIST.LST", 128);
  unsigned char request[kListRequest] = {'M', 'O', 'D', ' '};
  call("IMSPUTLI", {request, name.data()});
  std::memcpy(request, "CLOS", 4);
  call("IMSPUTLI", {request});
  const auto list = calls_of("IMSPUTLI");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(item(list[0], 0).substr(0, 4), "MOD ");
  // The test passes 128 characters, but the record keeps kListName of them.
  EXPECT_EQ(item(list[0], 1), padded("LIST.LST", kListName));
  EXPECT_EQ(zk_record_seen(list[1]), 1);
  EXPECT_EQ(entries(work_), before) << "the recorder writes nothing";
  // The name is relative, so a file would land in the current directory, which the comparison of
  // work_ does not cover.
  EXPECT_FALSE(fs::exists("LIST.LST"));
}

}  // namespace
