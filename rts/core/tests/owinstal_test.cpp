// The install routines over a fixture hive (look-ups, buffers, handles, the version in use, the
// update functions and what they must leave alone), the support-module path beside the library,
// and the work directory made at start-up.
#include "rts/core/owinstal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "platform/registry.h"
#include "rts/core/owattach.h"
#include "rts/core/rtinit.h"
#include "rts/io/tests/iotest.h"

namespace {

// Key below HKEY_LOCAL_MACHINE that the fixture hive fills. Tests append a suffix that starts with
// a backslash, so "\\6.1" names a version's key.
const std::string kProduct = "Software\\Veltranique\\Corvane";

// Gives each test a hive of its own in the temporary directory, with the run time started. Tests
// change the tree through the update functions or reg_set_value and read it back through the
// look-ups or the registry calls, so that one side checks the other.
class Install : public iotest::TempDir {
 protected:
  // The base class makes dir_, so it goes first. ZKCVVER is cleared because a value inherited from
  // the environment would override the hive's "5.0".
  void SetUp() override {
    iotest::TempDir::SetUp();
    setenv("ZK_REGISTRY_DIR", dir_.c_str(), 1);
    unsetenv("ZKCVVER");
    // The odd entries are there for a reason. NOTINSTALLED has no "Version" value, COBOL under 5.0
    // has a second version that is not the current one, and 6.10 shares its start with 6.1, so a
    // deletion by prefix would show.
    write("HKLM.reg",
          "Windows Registry Editor Version 5.00\n\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane]\n\"Version\"=\"5.0\"\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\NOTINSTALLED]\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\COBOL]\n\"Version\"=\"1\"\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\COBOL\\1\\Install]\n"
          "\"BIN\"=\"/opt/zk/;\"\n\"LIB\"=\"\\\\srv\\\\lib\\\\\"\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\COBOL\\2\\Install]\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\TOOLS]\n\"Version\"=\"7\"\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\TOOLS\\7\\Install]\n"
          "\"BIN\"=\"/opt/tools\"\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\6.1\\COBOL]\n\"Version\"=\"2\"\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\6.1\\COBOL\\2\\Install]\n"
          "\"BIN\"=\"/opt/zk61\"\n"
          "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\6.10\\COBOL]\n\"Version\"=\"3\"\n");
    ASSERT_EQ(cobinit(), 0);
  }
  // The run time ends while its hive is still in place. The variables are then dropped, so that a
  // later test in this process does not inherit them.
  void TearDown() override {
    cobtidy();
    unsetenv("ZKCVVER");
    unsetenv("ZK_REGISTRY_DIR");
    iotest::TempDir::TearDown();
  }

  // The parameters run value, name, but the block's last fields run name, value: block(64, 2)
  // gives a name buffer of 2 bytes.
  static CblInstallBlock block(uint32_t value_size = 64, uint32_t name_size = 64) {
    return CblInstallBlock{20, 0, 64, name_size, value_size};
  }
  // Function 0: the result and, when 0, the value.
  static std::pair<int, std::string> value(const char* component, const char* name) {
    CblInstallBlock b = block();
    char out[64] = "";
    // The casts are needed because the same parameters are output buffers for the enumerating
    // functions.
    const int rc = CBL_GET_INSTALL_DIR(0, &b, const_cast<char*>(component),
                                       const_cast<char*>(name), out);
    return {rc, rc == 0 ? out : ""};
  }
  // Sizes are lengths after a call: each call gives its buffers' sizes anew.
  static CblInstallBlock* sized(CblInstallBlock* b) {
    // Without this, reading "BIN" would leave name_size at 3, too small for the next name of three
    // letters and its terminator. The handle is left alone, so an enumeration goes on, and the
    // block is returned so that the call can stand as an argument.
    b->component_size = b->name_size = b->value_size = 64;
    return b;
  }
  // Asks the registry directly, so the answer does not depend on the routines under test.
  static bool key_exists(const std::string& below) {
    RegKey* key = nullptr;
    if (reg_open_key(kRegLocalMachine, (kProduct + below).c_str(), &key) != 0) return false;
    reg_close_key(key);
    return true;
  }
};

// Answer 4 means that no current version of the component was found, 5 that the component is there
// but the value is not. Trailing separators go one after another: "/opt/zk/;" loses both its last
// characters.
TEST_F(Install, ValuesComeBackWithoutTrailingSeparatorsAndFailuresSaySo) {
  const struct {
    const char* component;
    const char* name;
    int rc;
    const char* text;
  } cases[] = {
      {"COBOL", "BIN", 0, "/opt/zk"},       // "/opt/zk/;"
      {"cobol", "lib", 0, "\\srv\\lib"},    // a trailing backslash too; names without case
      {"COBOL", "NONE", 5, ""},
      {"TOOLS", "BIN", 0, "/opt/tools"},
      {"NOTINSTALLED", "BIN", 4, ""},       // no "Version" value
      {"MISSING", "BIN", 4, ""},
      {"", "BIN", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.component) + "/" + c.name);
    EXPECT_EQ(value(c.component, c.name), std::make_pair(c.rc, std::string(c.text)));
  }
}

TEST_F(Install, ExpandableValuesAreExpandedAgainstTheEnvironment) {
  // The stored text has 23 characters and grows to 58 before its trailing backslash goes, so room
  // measured by the stored length would not do. The 57 that remain still fit the 64-byte buffer in
  // value().
  const char text[] = "%ZK_INSTALL_TEST%/work\\";
  ASSERT_EQ(reg_set_value(kRegLocalMachine, (kProduct + "\\5.0\\COBOL\\1\\Install").c_str(), "WORK",
                          kRegExpandSz, text, sizeof text),
            0);
  // Set after the value is stored, so the expansion has to happen at the look-up.
  setenv("ZK_INSTALL_TEST", "/data/a-rather-long-directory-name-for-the-expansion", 1);
  EXPECT_EQ(value("COBOL", "WORK").second, "/data/a-rather-long-directory-name-for-the-expansion/work");
  unsetenv("ZK_INSTALL_TEST");
}

TEST_F(Install, BlocksAndBuffersAreChecked) {
  CblInstallBlock b = block();
  // The full block is 20 bytes. A wrong size answers 3, in the look-ups and the updates alike.
  b.block_size = 16;
  char out[64];
  EXPECT_EQ(CBL_GET_INSTALL_DIR(0, &b, const_cast<char*>("COBOL"), const_cast<char*>("BIN"), out), 3);
  EXPECT_EQ(CBL_GET_INSTALL_VER(0, &b, out, out), 3);
  // The update block's size is 8. A larger one is refused too, so the size is not just a minimum.
  CblInstallUpdateBlock u{20, 0};
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(0, &u, "5.0", ""), 3);

  // Size 0 asks for the length; a buffer too small answers 2 and the length needed.
  b = block(0);
  EXPECT_EQ(CBL_GET_INSTALL_DIR(0, &b, const_cast<char*>("COBOL"), const_cast<char*>("BIN"), nullptr), 0);
  // The length of "/opt/zk", after the trimming and without the terminator.
  EXPECT_EQ(b.value_size, 7u);
  // Seven characters need eight bytes with the terminator, so a buffer of 7 is one short although
  // the length reported is 7.
  b = block(7);
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(CBL_GET_INSTALL_DIR(0, &b, const_cast<char*>("COBOL"), const_cast<char*>("BIN"), out), 2);
  EXPECT_EQ(b.value_size, 7u);
  EXPECT_EQ(out[0], 'x') << "nothing written";
  b = block(64, 2);
  EXPECT_EQ(CBL_GET_INSTALL_VER(0, &b, out, nullptr), 2);
  EXPECT_EQ(b.name_size, 3u);  // "5.0"
  b = block();
  // An unknown function number answers 255. The look-ups are used here with 0 to 7.
  EXPECT_EQ(CBL_GET_INSTALL_DIR(8, &b, out, out, out), 255);
  EXPECT_EQ(CBL_GET_INSTALL_VER(-1, &b, out, out), 255);
}

// Function 2 opens a handle on the first component and 3 moves to the next; 5 and 6 do the same
// for the values of the current component. The handle keeps both positions, so the inner loop must
// not disturb the outer one.
TEST_F(Install, HandlesEnumerateAndAClosedOrForgedOneIs100) {
  CblInstallBlock b = block();
  char component[64], name[64], value[64];
  std::vector<std::string> seen;
  for (int rc = CBL_GET_INSTALL_DIR(2, &b, component, name, value); rc == 0;
       rc = CBL_GET_INSTALL_DIR(3, sized(&b), component, name, value)) {
    // Copied before the inner loop, which hands the same component buffer to its calls.
    std::string entry = component;
    for (int v = CBL_GET_INSTALL_DIR(5, sized(&b), component, name, value); v == 0;
         v = CBL_GET_INSTALL_DIR(6, sized(&b), component, name, value)) {
      entry += std::string(" ") + name + "=" + value;
    }
    seen.push_back(entry);
  }
  // NOTINSTALLED comes first in the hive but is passed over, as it has no current version.
  EXPECT_EQ(seen, (std::vector<std::string>{"COBOL BIN=/opt/zk LIB=\\srv\\lib", "TOOLS BIN=/opt/tools"}));
  // Going on past the end answers 500 again and leaves the handle open, so it still has to be
  // closed.
  EXPECT_EQ(CBL_GET_INSTALL_DIR(3, sized(&b), component, name, value), 500);
  // Kept from before the close, to compare with the number of the next handle.
  const uint32_t handle = b.handle;
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(CBL_GET_INSTALL_DIR(4, &b, component, name, value), 0);
  EXPECT_EQ(CBL_GET_INSTALL_DIR(4, &b, component, name, value), 100);
  EXPECT_EQ(CBL_GET_INSTALL_DIR(5, &b, component, name, value), 100);
  b.handle = 0x12345678;
  EXPECT_EQ(CBL_GET_INSTALL_DIR(3, &b, component, name, value), 100);

  // A later handle never takes the closed one's number.
  b = block();
  ASSERT_EQ(CBL_GET_INSTALL_DIR(1, &b, const_cast<char*>("COBOL"), name, value), 0);
  EXPECT_NE(b.handle, handle);
  EXPECT_EQ(CBL_GET_INSTALL_DIR(5, sized(&b), component, name, value), 0);
  EXPECT_STREQ(name, "BIN");
  // Function 7 lets go of the Install key but not of the handle. That is why the next call answers
  // 4 and not 100, and why function 4 still succeeds.
  EXPECT_EQ(CBL_GET_INSTALL_DIR(7, &b, component, name, value), 0);
  EXPECT_EQ(CBL_GET_INSTALL_DIR(5, &b, component, name, value), 4) << "no current Install key";
  EXPECT_EQ(CBL_GET_INSTALL_DIR(4, &b, component, name, value), 0);
}

TEST_F(Install, VersionsAndComponentVersionsEnumerate) {
  CblInstallBlock b = block();
  char name[64], value[64];
  std::vector<std::string> versions;
  for (int rc = CBL_GET_INSTALL_VER(2, &b, name, value); rc == 0;
       rc = CBL_GET_INSTALL_VER(3, sized(&b), name, value)) {
    versions.push_back(name);
  }
  EXPECT_EQ(versions, (std::vector<std::string>{"5.0", "6.1", "6.10"}));
  EXPECT_EQ(CBL_GET_INSTALL_VER(4, &b, name, value), 0);

  // Function 1 opens a handle on a named version, and 5 and 6 then list its components with their
  // versions.
  ASSERT_EQ(CBL_GET_INSTALL_VER(1, &b, const_cast<char*>("5.0"), value), 0);
  std::vector<std::string> pairs;
  for (int rc = CBL_GET_INSTALL_VER(5, sized(&b), name, value); rc == 0;
       rc = CBL_GET_INSTALL_VER(6, sized(&b), name, value)) {
    pairs.push_back(std::string(name) + "/" + value);
  }
  // COBOL/2 is listed although "Version" names 1: the pairs come from the version keys, not from
  // the current version. NOTINSTALLED has no such key and gives no pair.
  EXPECT_EQ(pairs, (std::vector<std::string>{"COBOL/1", "COBOL/2", "TOOLS/7"}));
  // Function 7 ends the listing but keeps the version open, so function 5 starts again at COBOL/1.
  EXPECT_EQ(CBL_GET_INSTALL_VER(7, &b, name, value), 0);
  EXPECT_EQ(CBL_GET_INSTALL_VER(5, sized(&b), name, value), 0);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(CBL_GET_INSTALL_VER(4, &b, name, value), 0);
  EXPECT_EQ(CBL_GET_INSTALL_VER(1, &b, const_cast<char*>("9.9"), value), 4);
}

TEST_F(Install, ZkcvverChoosesTheVersionOfEveryLookUp) {
  // Set after cobinit, so the look-ups must read it when they are called, not at start-up.
  setenv("ZKCVVER", "6.1", 1);
  CblInstallBlock b = block();
  char name[64], out[64];
  ASSERT_EQ(CBL_GET_INSTALL_VER(0, &b, name, out), 0);
  EXPECT_STREQ(name, "6.1");
  EXPECT_EQ(value("COBOL", "BIN"), std::make_pair(0, std::string("/opt/zk61")));
  // TOOLS exists under 5.0 alone: a version chosen by the variable does not fall back to the
  // hive's.
  EXPECT_EQ(value("TOOLS", "BIN").first, 4);
  b = block();
  std::vector<std::string> components;
  // Just the component is looked at, so name and value can share one buffer.
  for (int rc = CBL_GET_INSTALL_DIR(2, &b, name, out, out); rc == 0;
       rc = CBL_GET_INSTALL_DIR(3, sized(&b), name, out, out)) {
    components.push_back(name);
  }
  EXPECT_EQ(components, std::vector<std::string>{"COBOL"});
  CBL_GET_INSTALL_DIR(4, &b, name, out, out);
}

// The calls build on each other, because u carries the selected version and component version from
// one to the next. Function 1 creates and selects a version, 6 does so for a component version, 9
// and 10 write below that, and 4 ends it all.
TEST_F(Install, UpdatesChangeTheTreeAndDeleteOnlyWhatTheyName) {
  CblInstallUpdateBlock u{8, 0};
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(0, &u, "9.9", ""), 10);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(0, &u, "6.1", ""), 0);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(1, &u, "6.1", ""), 11);
  // A name that is too long is refused with 255 and makes no key.
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(1, &u, std::string(260, 'v').c_str(), ""), 255);
  ASSERT_EQ(CBL_UPDATE_INSTALL_INFO(1, &u, "7.0", ""), 0);
  EXPECT_TRUE(key_exists("\\7.0"));
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(7, &u, "COBOL", "1"), 12);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(9, &u, "BIN", "/x"), 12) << "nothing selected";
  ASSERT_EQ(CBL_UPDATE_INSTALL_INFO(6, &u, "COBOL", "4"), 0);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(6, &u, "COBOL", "4"), 13);
  // Works straight after function 6, which therefore selects what it creates.
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(9, &u, "BIN", "/opt/zk70/"), 0);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(10, &u, "PATH", "%HOME%/bin"), 0);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(5, &u, "COBOL", "5"), 12);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(5, &u, "COBOL", "4"), 0);
  // The hive's own "Version" still says 5.0, so the variable points the look-ups at the new tree.
  // Finding BIN there also shows that version 4 was made COBOL's current one.
  setenv("ZKCVVER", "7.0", 1);
  EXPECT_EQ(value("COBOL", "BIN"), std::make_pair(0, std::string("/opt/zk70")));
  // An empty second argument removes the value, so the look-up then answers 5, not an empty text.
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(9, &u, "BIN", ""), 0);
  EXPECT_EQ(value("COBOL", "BIN").first, 5);
  RegKey* env = nullptr;
  // Function 10 writes to the Environment key beside Install. No look-up used here reads that key,
  // so the registry is asked directly.
  ASSERT_EQ(reg_open_key(kRegLocalMachine, (kProduct + "\\7.0\\COBOL\\4\\Environment").c_str(), &env), 0);
  uint32_t type = 0;
  size_t size = 0;
  // With no buffer the call gives the type and size alone. The percent signs in the text made it
  // an expandable value.
  EXPECT_EQ(reg_query_value(env, "PATH", &type, nullptr, &size), 0);
  EXPECT_EQ(type, kRegExpandSz);
  reg_close_key(env);

  // Deleting the component version ends its selection.
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(8, &u, "COBOL", "4"), 0);
  EXPECT_FALSE(key_exists("\\7.0\\COBOL\\4"));
  EXPECT_TRUE(key_exists("\\7.0\\COBOL"));
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(9, &u, "BIN", "/y"), 12);
  // With no version named, function 8 takes the whole component. The call above named "4" and left
  // the COBOL key standing.
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(8, &u, "COBOL", ""), 0);
  EXPECT_FALSE(key_exists("\\7.0\\COBOL"));
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(8, &u, "COBOL", ""), 12);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(4, &u, "", ""), 0);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(4, &u, "", ""), 100);

  // Function 3 takes the version named and all below it, never a sibling that shares its start.
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(3, &u, "6.1", ""), 0);
  EXPECT_FALSE(key_exists("\\6.1"));
  EXPECT_TRUE(key_exists("\\6.10\\COBOL"));
  EXPECT_TRUE(key_exists("\\5.0\\COBOL\\1\\Install"));
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(3, &u, "6.1", ""), 10);
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(12, &u, "", ""), 255);
}

// An empty first name would name the product key (3) or the version key (8) itself, and delete
// every version or every component.
TEST_F(Install, DeletingWithAnEmptyFirstNameDeletesNothing) {
  CblInstallUpdateBlock u{8, 0};
  // Names made of backslashes alone must count as empty too.
  for (const char* first : {"", "\\", "\\\\"}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(3, &u, first, ""), 10);
    EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(0, &u, first, ""), 10);
  }
  // Function 8 works below the selected version. Without this selection the 12s below could come
  // from the missing selection and prove nothing about the names.
  ASSERT_EQ(CBL_UPDATE_INSTALL_INFO(2, &u, "5.0", ""), 0);
  for (const char* first : {"", "\\"}) {
    EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(8, &u, first, ""), 12);
    EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(8, &u, first, "1"), 12);
  }
  EXPECT_TRUE(key_exists("\\5.0\\COBOL\\1\\Install"));
  EXPECT_TRUE(key_exists("\\5.0\\TOOLS\\7\\Install"));
  EXPECT_TRUE(key_exists("\\6.1\\COBOL\\2"));
  EXPECT_EQ(CBL_UPDATE_INSTALL_INFO(4, &u, "", ""), 0);
}

// ---- Support modules and the work directory ----------------------------------------------------

std::string g_before_47;

// The module files go into the library's own directory, which the test cases share while they
// run at the same time: each case uses a name of its own.
class ModulePath : public iotest::TempDir {
 protected:
  // rt_library_dir() ends in a separator, so the file name is appended as it stands. It must not
  // be null here, before the test has called cobinit.
  void SetUp() override {
    iotest::TempDir::SetUp();
    ASSERT_NE(rt_library_dir(), nullptr);
    module_ = std::string(rt_library_dir()) + "cobtrcm.so";
  }
  // Changes module_ itself, so that TearDown removes the file under the new name.
  void use(const char* name) { module_ = std::string(rt_library_dir()) + name + ".so"; }
  // The file is removed here and not in the tests, so that a failed assertion leaves nothing in
  // the shared directory. Where no file was made, unlink just fails.
  void TearDown() override {
    ::unlink(module_.c_str());
    rt_hook_lists_override(nullptr, nullptr);
    iotest::TempDir::TearDown();
  }
  std::string module_;
};

TEST_F(ModulePath, TheLibraryDirectoryServesOnlyAFileThatIsThere) {
  ASSERT_EQ(cobinit(), 0);
  // A file left here earlier would hide the fallback, in which the name comes back unchanged.
  ASSERT_EQ(::access(module_.c_str(), F_OK), -1);
  EXPECT_STREQ(ow_install_module_path("cobtrcm"), "cobtrcm");
  { std::FILE* f = std::fopen(module_.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // The same call now answers differently, so an earlier miss is not remembered.
  EXPECT_EQ(std::string(ow_install_module_path("cobtrcm")), module_);
  EXPECT_EQ(std::string(ow_install_module_path("/elsewhere/cobtrcm")), module_) << "base name only";
  // A name with an extension comes back as given, although the module file exists.
  EXPECT_STREQ(ow_install_module_path("cobtrcm.dll"), "cobtrcm.dll");
  EXPECT_EQ(ow_install_module_path(nullptr), nullptr);
  std::string lib = rt_library_dir();
  // ow_install_library_dir gives the directory without the trailing separator that rt_library_dir
  // has.
  lib.pop_back();
  EXPECT_EQ(std::string(ow_install_library_dir()), lib);
  cobtidy();
  EXPECT_EQ(ow_install_library_dir(), nullptr);
}

TEST_F(ModulePath, AHookBeforeTheInitHookIsAnsweredToo) {
  use("cobtrcmh");
  { std::FILE* f = std::fopen(module_.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // A copy of the built-in start-up list with a probe placed just before ow_install_init. The
  // probe asks for the module path before that hook has run.
  std::vector<RtInitEntry> init;
  for (const RtInitEntry* e = rt_init_list; e->module; ++e) {
    if (e->hook == ow_install_init) {
      // The hook is a plain function pointer, so the lambda can capture nothing and leaves its
      // answer in a global.
      init.push_back({"probe", [] {
                        const char* p = ow_install_module_path("cobtrcmh");
                        g_before_47 = p ? p : "";
                      }});
    }
    init.push_back(*e);
  }
  // The list ends at an entry with a null module, as the loop above relies on.
  init.push_back({nullptr, nullptr});
  // The run time started when the program was loaded: end it, then start it on the new list.
  cobtidy();
  rt_hook_lists_override(init.data(), nullptr);
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(g_before_47, module_);
  cobtidy();
}

TEST_F(ModulePath, TheWorkDirectoryIsMadeAtStartUp) {
  // None of the four levels exists yet, so the parents have to be made as well.
  const std::string work = path("w/o/r/k");
  // There is no "Version" at the product key and ZKCVVER is cleared below, so the run time must
  // arrive at 5.0 without either.
  const std::string hive =
      "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\COBOL]\n\"Version\"=\"1\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\COBOL\\1\\Install]\n"
      "\"WORK\"=\"" + work + "/\"\n";
  write("HKLM.reg", hive);
  setenv("ZK_REGISTRY_DIR", dir_.c_str(), 1);
  unsetenv("ZKCVVER");
  cobtidy();  // the start-up at load did not see the hive
  ASSERT_EQ(cobinit(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits. The directory is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  cobtidy();
  unsetenv("ZK_REGISTRY_DIR");
}

TEST_F(ModulePath, MakeDirsStopsAtAFileInTheWay) {
  EXPECT_EQ(ow_make_dirs(("\"" + path("q/r") + "\"").c_str()), 0) << "quotes dropped";
  struct stat st {};
  EXPECT_EQ(::stat(path("q/r").c_str(), &st), 0);
  write("file", "x");
  // The failure comes back as the result, in the form of an errno value.
  EXPECT_EQ(ow_make_dirs(path("file/sub").c_str()), ENOTDIR);
  EXPECT_EQ(ow_make_dirs(path("q").c_str()), 0) << "already there";
}

}  // namespace
