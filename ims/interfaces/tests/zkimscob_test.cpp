// The application-interface forwarder ZKIMSCOB, called by name as applications call it. The
// installed components live in a registry fixture in the case's directory: ZKIDE's directory
// holds UTILS.lbr, ZKIMS's WKIMS.lbr, ZKRMTIMS.lbr and the fake program IMSAPPZ, which lies on no
// other search path; the libraries' members answer 31, 22 and 33.
#include <filesystem>
#include <fstream>
#include <utility>

#include "cobfname.h"
#include "imsfixture.h"
#include "imspsb.h"
#include "pinfo.h"
#include "rts/loader/ldrecords.h"

namespace {

using imstest::ImsTest;

const std::string kIde = ZK_IMSCOB_DIR "/ide";
const std::string kIms = ZK_IMSCOB_DIR "/ims";

int32_t le32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A FORWARD-REQUEST, its return code preset so that a write shows.
struct Forward {
  static constexpr int32_t kUntouched = 0x55555555;
  Forward(int32_t function, const std::string& name, int32_t count = 0, int32_t length = 0) {
    std::memset(request, 0, 20);
    std::memset(request + 20, ' ', 30);
    std::memcpy(request + 20, name.data(), std::min<size_t>(name.size(), 30));
    put(0, function);
    put(4, -1);
    put(8, count);
    put(12, kUntouched);
    put(16, length);
  }
  void put(size_t at, int32_t v) { std::memcpy(request + at, &v, 4); }
  int32_t status() const { return le32(request + 4); }
  int32_t rc() const { return le32(request + 12); }
  int32_t run(std::vector<void*> params = {}) {
    params.insert(params.begin(), request);
    return imstest::call_counted("ZKIMSCOB", static_cast<int32_t>(params.size()), params.data());
  }
  unsigned char request[50];
};

class ForwarderTest : public ImsTest {
 protected:
  void SetUp() override {
    for (const char* v : {"IMSNOLBR", "COBDIR", "XYZ"}) unsetenv(v);
    ImsTest::SetUp();
    install({{"ZKIMS", kIms}, {"ZKIDE", kIde}});
  }
  void TearDown() override {
    ImsTest::TearDown();
    for (const char* v : {"IMSNOLBR", "COBDIR", "XYZ"}) unsetenv(v);
  }

  // The registry's installed components, each with its "BIN" directory, in this order, for the
  // forwarder's start-up. The start-up changes the process's program directory list, which lasts
  // for the process: each start-up runs in a process of its own (in_own_process).
  void install(const std::vector<std::pair<std::string, std::string>>& components) {
    const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane";
    std::string hive =
        "Windows Registry Editor Version 5.00\n\n" + key + "]\n\"Version\"=\"5.0\"\n";
    for (const auto& [name, dir] : components) {
      hive += key + "\\5.0\\" + name + "]\n\"Version\"=\"1\"\n";
      hive += key + "\\5.0\\" + name + "\\1\\Install]\n\"BIN\"=\"" + dir + "\"\n";
    }
    std::ofstream(work_ + "/HKLM.reg") << hive;
  }

  // Runs body in a child process, whose failures make it exit with 1.
  template <class Body>
  static void in_own_process(Body body) {
    EXPECT_EXIT(
        {
          body();
          std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
  }

  std::string dir(const char* name) const {
    const std::string d = work_ + "/" + name;
    std::filesystem::create_directories(d);
    return d;
  }

  static std::string cobdir() {
    char buffer[2048];
    int32_t length = sizeof buffer;
    EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_GET(0, &length, buffer), 0);
    return std::string(buffer, static_cast<size_t>(length));
  }

  // The words IMSAPPZ received in its calls.
  static std::vector<std::vector<std::string>> app_calls() {
    std::vector<std::vector<std::string>> out;
    for (size_t c : calls_of("IMSAPPZ")) {
      std::vector<std::string> words;
      for (size_t k = 0; k < zk_record_items(c); ++k) words.push_back(item(c, k));
      out.push_back(words);
    }
    return out;
  }
};

std::string word(const void* p) { return std::string(reinterpret_cast<const char*>(&p), sizeof p); }

TEST_F(ForwarderTest, TheStartUpPutsTheComponentsDirectoriesOnTheListOnceAPerProcess) {
  in_own_process([&] {
    const std::string other = dir("other");
    install({{"OTHER", other}, {"ZKIMS", kIms}, {"ZKIDE", kIde}, {"AGAIN", other}});
    char name[260] = "IMSAPPZ";
    EXPECT_EQ(cobfindprog(name, 0), 0) << "not on the search path before the start-up";

    Forward f(1, "IMSAPPZ");
    EXPECT_EQ(f.run(), 0);
    EXPECT_EQ(f.status(), 0);
    EXPECT_EQ(f.rc(), 0);
    EXPECT_EQ(app_calls().size(), 1u) << "found in ZKIMS's directory by the forwarded call";
    EXPECT_EQ(cobdir(), kIde + ";" + kIms + ";" + other + ";");

    // Once per process: a list changed behind the forwarder's back stays changed.
    setenv("COBDIR", "/nowhere", 1);
    Forward again(1, "IMSAPPZ");
    EXPECT_EQ(again.run(), 0);
    EXPECT_EQ(again.status(), 0);
    EXPECT_EQ(cobdir(), "/nowhere");
  });
}

TEST_F(ForwarderTest, NamesAndCountsDecideWhatIsCalled) {
  in_own_process([&] {
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    int32_t p2 = 2, p3 = 3;
    struct Case {
      const char* what;
      int32_t function;
      std::string name;
      int32_t length;
      int32_t count;
      std::vector<void*> params;
      int32_t status;
      int calls;                       // IMSAPPZ calls
      std::vector<const void*> words;  // what the call received
    } cases[] = {
        {"blank-ended name", 1, "IMSAPPZ", 0, 0, {}, 0, 1, {}},
        {"NUL-ended name", 1, std::string("IMSAPPZ\0XX", 10), 0, 0, {}, 0, 1, {}},
        {"given length", 1, "IMSAPPZXX", 7, 0, {}, 0, 1, {}},
        {"30 characters, no blank", 1, thirty, 0, 0, {}, 12, 0, {}},
        {"30 characters, length 30", 1, thirty, 30, 0, {}, 16, 0, {}},
        {"length 31", 1, "IMSAPPZ", 31, 0, {}, 12, 0, {}},
        {"two parameters", 1, "IMSAPPZ", 0, 2, {&p2, &p3}, 0, 1, {&p2, &p3}},
        {"one not passed", 1, "IMSAPPZ", 0, 3, {&p2, &p3}, 0, 1, {&p2, &p3, nullptr}},
        {"count 20", 1, "IMSAPPZ", 0, 20, {&p2, &p3}, 12, 0, {}},
        {"count -1", 1, "IMSAPPZ", 0, -1, {}, 12, 0, {}},
        {"function 3", 3, "IMSAPPZ", 0, 0, {}, 12, 0, {}},
        {"unknown program", 1, "NOSUCHPG", 0, 0, {}, 16, 0, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      zk_record_clear();
      ims_script("IMSAPPZ", "", 9);
      Forward f(c.function, c.name, c.count, c.length);
      EXPECT_EQ(f.run(c.params), 0);
      EXPECT_EQ(f.status(), c.status);
      EXPECT_EQ(f.rc(), c.status == 0 ? 9 : Forward::kUntouched);
      const auto calls = app_calls();
      ASSERT_EQ(calls.size(), static_cast<size_t>(c.calls));
      if (c.calls) {
        std::vector<std::string> expected;
        for (const void* p : c.words) expected.push_back(word(p));
        EXPECT_EQ(calls[0], expected);
      }
      ims_script_clear();
    }
  });
}

TEST_F(ForwarderTest, ImsLibrariesLoadFromTheImsDirectory) {
  struct Case {
    const char* what;
    const char* name;
    bool ims_installed;
    bool ims_has_libraries;
    const char* imsnolbr;  // null: unset
    int32_t status;
    int32_t rc;  // with status 0
  } cases[] = {
      {"no ZKIMS component", "WKIMS.LBR", false, false, nullptr, 24, 0},
      {"missing, IMSNOLBR unset", "WKIMS.LBR", true, false, nullptr, 24, 0},
      {"missing, IMSNOLBR blank", "$IMSDIR\\WKIMS.LBR", true, false, "   ", 24, 0},
      {"missing, IMSNOLBR Y", "$IMSDIR/WKIMS.LBR", true, false, "  Y", 0, 0},
      {"small letters", "$imsdir\\wkims.lbr", true, true, nullptr, 0, 22},
      {"bare name", "wkims.lbr", true, true, nullptr, 0, 22},
      {"remote library", "$IMSDIR/ZKRMTIMS.LBR", true, true, nullptr, 0, 33},
  };
  const std::string empty = dir("emptyims");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_own_process([&] {
      std::vector<std::pair<std::string, std::string>> components = {{"ZKIDE", kIde}};
      if (c.ims_installed) components.emplace_back("ZKIMS", c.ims_has_libraries ? kIms : empty);
      install(components);
      if (c.imsnolbr) setenv("IMSNOLBR", c.imsnolbr, 1);
      Forward f(1, c.name);
      EXPECT_EQ(f.run(), 0);
      EXPECT_EQ(f.status(), c.status) << c.what;
      EXPECT_EQ(f.rc(), c.status == 0 ? c.rc : Forward::kUntouched) << c.what;
    });
  }
}

// A library already open answers a second call as it answered the first: the member of its
// name runs again, in the same process.
TEST_F(ForwarderTest, AnImsLibraryCalledAgainAnswersAsTheFirstTime) {
  struct Case {
    const char* first;
    const char* again;
    int32_t rc;
  } cases[] = {
      {"WKIMS.LBR", "WKIMS.LBR", 22},
      {"ZKRMTIMS.LBR", "$IMSDIR/ZKRMTIMS.LBR", 33},
      {"$IMSDIR\\ZKRMTIMS.LBR", "ZKRMTIMS.LBR", 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.again);
    in_own_process([&] {
      for (const char* name : {c.first, c.again}) {
        Forward f(1, name);
        EXPECT_EQ(f.run(), 0);
        EXPECT_EQ(f.status(), 0) << name;
        EXPECT_EQ(f.rc(), c.rc) << name;
      }
    });
  }
}

TEST_F(ForwarderTest, ADollarNameThatIsNoImsLibraryIsCalledAsAProgram) {
  in_own_process([&] {
    setenv("XYZ", kIms.c_str(), 1);
    Forward f(1, "$XYZ\\IMSAPPZ");
    EXPECT_EQ(f.run(), 0);
    EXPECT_EQ(f.status(), 0);
    EXPECT_EQ(app_calls().size(), 1u);
  });
}

TEST_F(ForwarderTest, ACancelAnswers0AndTheNextCallFindsTheProgramInItsInitialState) {
  in_own_process([&] {
    Forward never(2, "NEVERCALLED");
    EXPECT_EQ(never.run(), 0);
    EXPECT_EQ(never.status(), 0);
    EXPECT_EQ(never.rc(), Forward::kUntouched);

    Forward call(1, "IMSAPPZ");
    EXPECT_EQ(call.run(), 0);
    EXPECT_TRUE(program_data_initialised("IMSAPPZ"));
    Forward cancel(2, "IMSAPPZ");
    EXPECT_EQ(cancel.run(), 0);
    EXPECT_EQ(cancel.status(), 0);
    EXPECT_EQ(cancel.rc(), Forward::kUntouched);
    EXPECT_FALSE(program_data_initialised("IMSAPPZ"));
  });
}

// The second, unnamed entry: the program header names it as the cancel routine. Reached as the
// run time reaches it, it changes nothing (the start-up done stays done, nothing is called), and
// a cancel through it leaves the module to start afresh.
TEST_F(ForwarderTest, TheUnnamedEntryInTheHeaderEntersAndLeavesAndDoesNothingElse) {
  in_own_process([&] {
    Forward first(1, "IMSAPPZ");
    EXPECT_EQ(first.run(), 0);
    EXPECT_EQ(first.status(), 0);
    ProgramInfoParams b{};
    b.size = sizeof b;
    b.flags = COB_PINFO_NUL_NAMES;
    char name[] = "ZKIMSCOB";
    uint32_t length = sizeof name;
    ASSERT_EQ(CBL_GET_PROGRAM_INFO(1, &b, name, &length), 0);
    auto* header = static_cast<ProgramHeader*>(b.program);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(header->cancel_entry, nullptr) << "the header names the entry";

    zk_record_clear();
    setenv("COBDIR", "/nowhere", 1);
    reinterpret_cast<void (*)(ProgramHeader*)>(header->cancel_entry)(header);
    EXPECT_EQ(zk_record_calls(), 0u) << "nothing called";
    EXPECT_TRUE(program_data_initialised("ZKIMSCOB")) << "the working storage stays";
    Forward again(1, "IMSAPPZ");
    EXPECT_EQ(again.run(), 0);
    EXPECT_EQ(again.status(), 0);
    EXPECT_EQ(cobdir(), "/nowhere") << "no second start-up: the changed list stays";

    cobcancel("ZKIMSCOB");
    EXPECT_FALSE(program_data_initialised("ZKIMSCOB"));
  });
}

}  // namespace
