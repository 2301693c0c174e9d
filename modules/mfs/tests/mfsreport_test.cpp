// DBX42ECO's display and IMSPUTLI's listing over fake operations: what each request shows, in
// which order, what goes to the listing, and the listing's opens, writes and closes.
#include "modules/mfs/mfsreport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace mfs;

// Feeds request blocks to echo_request and list_request and compares what they pass to fake
// operations. FakeEcho records displayed and listed lines, separately and in one joint order, so
// the tests can check content as well as sequence. FakeFiles keeps file contents by name and open
// handles by number, which lets a listing be closed, opened again and continued. The echo
// operations find their fake through a context pointer, the list operations through a global that
// the ListRequest fixture sets and clears around each test.
struct FakeEcho {
  std::vector<std::string> shown;   // lines shown, as displayed
  std::vector<std::string> listed;  // lines handed to the listing, trailing blanks cut
  std::vector<std::string> order;   // "S:" shown / "L:" listed, in call order
  bool terminal = false;
  uint32_t line = 0;

  static FakeEcho& of(void* c) { return *static_cast<FakeEcho*>(c); }
  // The operations hold this as their context, so the fake must outlive them. Displayed text
  // arrives with its length and is kept exactly, which lets the tests see a trailing blank;
  // listing text arrives as a blank-padded line of kListLine bytes.
  EchoOps ops() {
    return EchoOps{
        this,
        [](void* c, const char* text, size_t n) {
          of(c).shown.emplace_back(text, n);
          of(c).order.push_back("S:" + std::string(text, n));
        },
        [](void* c) { return of(c).terminal; },
        [](void* c) { return of(c).line; },
        [](void* c, const unsigned char* text) {
          std::string s(reinterpret_cast<const char*>(text), kListLine);
          s.erase(s.find_last_not_of(' ') + 1);
          of(c).listed.push_back(s);
          of(c).order.push_back("L:" + s);
        }};
  }
};

// Blank apart from the function, the three-character id and the severity. A test that needs the
// percentage sets that byte itself afterwards.
struct Block {
  unsigned char b[kReportSize];
  explicit Block(const char* function, const char* id = "   ", int16_t severity = 0) {
    std::memset(b, ' ', sizeof b);
    std::memcpy(b, function, 4);
    std::memcpy(b + kReportId, id, 3);
    put16(b + kReportSeverity, severity);
  }
};

// Row numbers start at 0. As many characters are replaced as are put in, so the area keeps its
// length and the other rows stay in place.
std::string area_with(std::initializer_list<std::pair<size_t, const char*>> lines) {
  std::string a(kTextArea, ' ');
  for (const auto& [k, text] : lines) a.replace(k * kTextColumns, std::strlen(text), text);
  return a;
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(EchoRequest, MessageLinesAreHeadedOnceIndentedAndListedInTheOrderShown) {
  struct Case {
    const char* what;
    uint32_t line;
    std::string area;
    std::vector<std::string> shown;
  } cases[] = {
      {"no source line", 0, area_with({{0, "FIRST"}, {3, "SECOND"}}),
       {"MFSL22 FIRST", "       SECOND"}},
      {"a statement's first line", 5, area_with({{0, "FIRST"}, {9, "LAST LINE"}}),
       {"MFSL22 line 5: FIRST", "       LAST LINE"}},
      {"first lines blank", 0, area_with({{2, "ONLY"}}), {"MFSL22 ONLY"}},
      {"a text of 60 columns", 12345678, area_with({{0, std::string(60, 'X').c_str()}}),
       {"MFSL22 line 12345678: " + std::string(60, 'X')}},
      {"all blank", 7, area_with({}), {"MFSL22 line 7:"}},
  };
  for (const Case& c : cases) {
    FakeEcho fake;
    fake.line = c.line;
    Block block("ERRM", "L22");
    EXPECT_EQ(echo_request(fake.ops(), block.b, bytes(c.area)), 0);
    EXPECT_EQ(fake.shown, c.shown) << c.what;
    EXPECT_EQ(fake.listed, c.shown) << c.what;
    // Showing all lines first and listing them afterwards would pass the two checks above; the
    // joint order tells the difference.
    std::vector<std::string> order;
    for (const std::string& s : c.shown) {
      order.push_back("S:" + s);
      order.push_back("L:" + s);
    }
    EXPECT_EQ(fake.order, order) << c.what << ": each line shown, then listed";
  }
}

TEST(EchoRequest, LinesAreShownWithoutTrailingBlanksAndOnlyWhenPassed) {
  // A null item shows nothing, and an unknown function shows nothing even with an item on a
  // terminal. Progress needs no item but does need a terminal, and its number takes three places,
  // so 42 has two blanks before it.
  struct Case {
    const char* function;
    bool terminal;
    bool item;
    std::vector<std::string> shown;
  } cases[] = {
      {"PROC", false, true, {"A LINE  OF TEXT"}},  {"SRC ", false, true, {"A LINE  OF TEXT"}},
      {"ENDM", false, true, {"A LINE  OF TEXT"}},  {"PROC", false, false, {}},
      {"PCTC", false, false, {}},                  {"PCTC", true, false, {"Progress  42%"}},
      {"XXXX", true, true, {}},
  };
  for (const Case& c : cases) {
    FakeEcho fake;
    fake.terminal = c.terminal;
    Block block(c.function);
    block.b[kReportPercent] = 42;
    std::string line(kEchoLine, ' ');
    // The text has 15 characters, so the line keeps its width. Its double blank must survive while
    // the padding behind it is cut.
    line.replace(0, 15, "A LINE  OF TEXT");
    echo_request(fake.ops(), block.b, c.item ? bytes(line) : nullptr);
    EXPECT_EQ(fake.shown, c.shown) << c.function << (c.terminal ? " on a terminal" : "");
    EXPECT_TRUE(fake.listed.empty()) << "only messages go to the listing";
  }
}

// --- IMSPUTLI ------------------------------------------------------------------------------------

struct FakeFiles {
  std::map<uint32_t, std::string> open;  // handle -> name
  std::map<std::string, std::string> data;
  std::vector<std::string> calls;
  uint32_t next = 7;
  bool refuse = false;
};
// The list operations are given no context argument, so their fakes reach the files through this
// pointer. It is null outside a ListRequest test.
FakeFiles* g_files = nullptr;

ListOps fake_list_ops() {
  return ListOps{
      [](const char* name, uint32_t* handle) {
        // Recorded before the refusal is decided, so a failed open shows up in calls too, though
        // it leaves no open handle.
        g_files->calls.push_back(std::string("open ") + name);
        if (g_files->refuse) return 0x3937;
        *handle = g_files->next++;
        g_files->open[*handle] = name;
        return 0;
      },
      [](uint32_t handle, uint64_t* size) {
        *size = g_files->data[g_files->open.at(handle)].size();
        return 0;
      },
      [](uint32_t handle, uint64_t offset, const void* bytes, uint32_t n) {
        std::string& d = g_files->data[g_files->open.at(handle)];
        // Contents outlive a close, so after a second open of the same name writing has to start
        // at the old length. An offset of 0 there would fail here.
        EXPECT_EQ(offset, d.size()) << "written at the end";
        d.append(static_cast<const char*>(bytes), n);
        return 0;
      },
      [](uint32_t handle) {
        // at() throws for a handle that is not open, so closing twice cannot pass unnoticed.
        g_files->calls.push_back("close " + g_files->open.at(handle));
        g_files->open.erase(handle);
        return 0;
      }};
}

class ListRequest : public testing::Test {
 protected:
  void SetUp() override { g_files = &files_; }
  void TearDown() override { g_files = nullptr; }
  // The item is blank-padded to width, which must be kListLine for LINE requests and may stay at
  // the default for names. A null item is passed on as null, which differs from an empty one: that
  // becomes a field of blanks.
  int32_t req(const char* function, const char* item, size_t width = kListName) {
    unsigned char request[kListRequest] = {};
    std::memcpy(request, function, 4);
    std::string field;
    if (item) {
      field.assign(width, ' ');
      field.replace(0, std::strlen(item), item);
    }
    return list_request(state_, ops_, request, item ? bytes(field) : nullptr);
  }
  FakeFiles files_;
  ListState state_{};
  ListOps ops_ = fake_list_ops();
};

TEST_F(ListRequest, OpensOnceAppendsLinesAndClosesWithOrWithoutTheName) {
  EXPECT_EQ(req("MOD ", "LIST1.LST"), 0);
  EXPECT_EQ(req("MOD ", "LIST1.LST"), 0) << "a listing already open stays as it is";
  req("LINE", "MFSL22 ONE  ", kListLine);
  req("LINE", "       TWO", kListLine);
  // Without a name the open listing is closed, so the next line has nowhere to go and is dropped.
  req("CLOS", nullptr);
  req("LINE", "LOST", kListLine);
  req("MOD ", "LIST1.LST");
  req("LINE", "MFSW23 THREE", kListLine);
  req("CLOS", "LIST1.LST");
  // Nothing is open any more; the calls below hold just two closes, so this one does nothing.
  req("CLOS", "LIST1.LST");
  EXPECT_EQ(files_.data["LIST1.LST"], "MFSL22 ONE\n       TWO\nMFSW23 THREE\n");
  EXPECT_EQ(files_.calls, (std::vector<std::string>{"open LIST1.LST", "close LIST1.LST",
                                                    "open LIST1.LST", "close LIST1.LST"}));
  EXPECT_TRUE(files_.open.empty());
}

TEST_F(ListRequest, NoListingForABlankNameAMissingNameOrAFailedOpen) {
  req("MOD ", "");
  req("MOD ", nullptr);
  req("LINE", "DROPPED", kListLine);
  EXPECT_TRUE(files_.calls.empty());
  // The failed open is not tried again by the LINE that follows, and CLOS has nothing to close, so
  // one call is recorded in all.
  files_.refuse = true;
  req("MOD ", "NOPE");
  req("LINE", "DROPPED", kListLine);
  req("CLOS", nullptr);
  EXPECT_EQ(files_.calls, std::vector<std::string>{"open NOPE"});
  // The fake's size and write operations create an entry for the name they use, so an empty map
  // shows that neither ran.
  EXPECT_TRUE(files_.data.empty());
}

TEST_F(ListRequest, TheNameIsCutAt79CharactersAndItsTrailingBlanks) {
  std::string name(kListName, 'N');
  // Four more characters follow the name without a blank between them, so reading past kListName
  // would show up in the recorded open.
  std::string item = name + "XXXX";
  unsigned char request[kListRequest] = {'M', 'O', 'D', ' '};
  list_request(state_, ops_, request, bytes(item));
  EXPECT_EQ(files_.calls, std::vector<std::string>{"open " + name});
  list_cancel(state_, ops_);
  EXPECT_TRUE(files_.open.empty()) << "the cancel routine closes the listing";
  list_cancel(state_, ops_);
  // One open and one close: the second cancel finds no open listing and makes no call.
  EXPECT_EQ(files_.calls.size(), 2u);
}

}  // namespace
