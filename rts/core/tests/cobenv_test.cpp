// The environment table: look-up and setting against the process environment, hooks, the
// "%NAME%" expander and the registry environment import.
#include "rts/core/cobenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rts/core/rtinit.h"

namespace {

const char* proc(const char* name) { return std::getenv(name); }

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cobinit();
    cob_env_init();
  }
};

// --- Look-up and setting -----------------------------------------------------------------------

TEST_F(EnvTest, LookupFindsUpperCasedProcessName) {
  setenv("ZKT_PATHLIKE", "/a:/b", 1);
  const char* v = cobgetenv("zkt_pathlike");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "/a:/b");
  // The table keys on the upper-cased name: both spellings reach one entry.
  EXPECT_EQ(cobgetenv("ZKT_PATHLIKE"), v);
  bool listed = false;
  for (char** e = cob_env_entries(); *e; e++) listed |= std::strcmp(*e, "ZKT_PATHLIKE=/a:/b") == 0;
  EXPECT_TRUE(listed);
  // A lower-case process variable is found as written.
  setenv("zkt_lower", "low", 1);
  EXPECT_STREQ(cobgetenv("zkt_lower"), "low");
  EXPECT_EQ(cobgetenv("ZKT_UNSET_EVER"), nullptr);
  EXPECT_EQ(cobgetenv(""), nullptr);
}

TEST_F(EnvTest, CopyIsIndependentOfTheTable) {
  setenv("ZKT_COPY", "one", 1);
  const char* copy = cob_env_get("ZKT_COPY", kEnvGetCopy);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(cobputenv("ZKT_COPY=two"), 0);
  EXPECT_STREQ(copy, "one");
  cob_env_free(copy);
  cob_env_free(nullptr);
}

TEST_F(EnvTest, PutWithoutEqualsIsRefused) {
  for (const char* entry : {"", "ZKT_NOEQ", "=", "=ZKT"}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(cobputenv(entry), -1);
  }
  EXPECT_EQ(proc("ZKT_NOEQ"), nullptr);
}

TEST_F(EnvTest, PutSetsProcessAndTable) {
  unsetenv("ZKT_NEWVAR");
  ASSERT_EQ(cobputenv("ZKT_NewVar=v1"), 0);
  // No variable existed: the process name is as written, the table's upper-cased.
  EXPECT_STREQ(proc("ZKT_NewVar"), "v1");
  EXPECT_EQ(proc("ZKT_NEWVAR"), nullptr);
  bool listed = false;
  for (char** e = cob_env_entries(); *e; e++) listed |= std::strcmp(*e, "ZKT_NEWVAR=v1") == 0;
  EXPECT_TRUE(listed);
  EXPECT_STREQ(cobgetenv("ZKT_NewVar"), "v1");
  unsetenv("ZKT_NewVar");

  // An existing variable is set under its own name.
  setenv("ZKT_EXIST", "old", 1);
  ASSERT_EQ(cobputenv("zkt_exist=new"), 0);
  EXPECT_STREQ(proc("ZKT_EXIST"), "new");
  EXPECT_EQ(proc("zkt_exist"), nullptr);
  EXPECT_STREQ(cobgetenv("ZKT_EXIST"), "new");
}

TEST_F(EnvTest, EmptyValueDeletesProcessVariableButKeepsEntry) {
  setenv("ZKT_GONE", "here", 1);
  ASSERT_STREQ(cobgetenv("ZKT_GONE"), "here");
  ASSERT_EQ(cobputenv("ZKT_GONE="), 0);
  EXPECT_EQ(proc("ZKT_GONE"), nullptr);
  bool kept = false;
  for (char** e = cob_env_entries(); *e; e++) kept |= std::strcmp(*e, "ZKT_GONE=") == 0;
  EXPECT_TRUE(kept);
  // Deleting a variable that does not exist is no error.
  EXPECT_EQ(cobputenv("ZKT_NEVER_THERE="), 0);
}

TEST_F(EnvTest, SameValueOnlyRestoresProcessVariable) {
  ASSERT_EQ(cobputenv("ZKT_SAME=x"), 0);
  unsetenv("ZKT_SAME");
  ASSERT_EQ(cobputenv("ZKT_SAME=x"), 0);
  EXPECT_STREQ(proc("ZKT_SAME"), "x");
}

TEST_F(EnvTest, HandedOutValueStaysReadableAfterReplacement) {
  setenv("ZKT_KEEP", "first-value", 1);
  const char* v = cobgetenv("ZKT_KEEP");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(cobputenv("ZKT_KEEP=second"), 0);
  // The node went to the free list, not back to the heap (ASan would catch a read after free).
  EXPECT_STREQ(v, "first-value");
}

// --- Hooks ---------------------------------------------------------------------------------------

struct HookLog {
  std::vector<std::string> told;  // "rescan" or the entry text
  int asked = 0;
};
HookLog g_log;

int told_hook(EnvRequest* r, uint32_t) {
  if (r->kind == kEnvRequestRescan) g_log.told.push_back("rescan");
  if (r->kind == kEnvRequestSetting) {
    EXPECT_EQ(std::string(r->entry, r->entry_name_length) + "=" + r->value, r->entry);
    g_log.told.push_back(r->entry);
  }
  return 0;
}

int answering_hook(EnvRequest* r, uint32_t) {
  if (r->kind != kEnvRequestLookup) return 0;
  g_log.asked++;
  if (std::string(r->name, r->name_length) != "ZKT_HOOKED") return 0;
  r->answer = "from-hook";
  return 1;
}

// Sets an answer but declines: not an answer.
int declining_hook(EnvRequest* r, uint32_t) {
  if (r->kind == kEnvRequestLookup) r->answer = "declined";
  return 0;
}

TEST_F(EnvTest, HooksToldOfSettingsAndRescans) {
  g_log = {};
  PriorityNode* node = cob_env_hook_add(told_hook, 10, kEnvHookTold);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(cobputenv("zkt_told=1"), 0);
  EXPECT_EQ(cobrescanenv(), 0);
  EXPECT_EQ(cobputenv("ZKT_TOLD"), -1);  // refused: nobody told
  std::vector<std::string> expected{"ZKT_TOLD=1", "rescan"};
  EXPECT_EQ(g_log.told, expected);
  cob_env_hook_remove(node);
  ASSERT_EQ(cobputenv("ZKT_TOLD=2"), 0);
  EXPECT_EQ(g_log.told, expected);
}

TEST_F(EnvTest, LookupHooksAnswerFirst) {
  g_log = {};
  setenv("ZKT_HOOKED", "process", 1);
  setenv("ZKT_PLAIN", "process", 1);
  PriorityNode* declining = cob_env_hook_add(declining_hook, 1, kEnvHookAsked);
  PriorityNode* answering = cob_env_hook_add(answering_hook, 5, kEnvHookAsked);
  PriorityNode* told_only = cob_env_hook_add(told_hook, 0, kEnvHookTold);
  EXPECT_STREQ(cobgetenv("ZKT_HOOKED"), "from-hook");
  EXPECT_STREQ(cobgetenv("ZKT_PLAIN"), "process");
  EXPECT_EQ(g_log.asked, 2);
  EXPECT_TRUE(g_log.told.empty());  // a hook posted only to be told is not asked
  const char* copy = cob_env_get("ZKT_HOOKED", kEnvGetCopy);
  EXPECT_STREQ(copy, "from-hook");
  cob_env_free(copy);
  for (PriorityNode* n : {declining, answering, told_only}) cob_env_hook_remove(n);
  EXPECT_STREQ(cobgetenv("ZKT_HOOKED"), "process");
}

// --- Expander ------------------------------------------------------------------------------------

// The entries called after the run unit's end start a new one, as a program call does: they
// answer from a fresh table rather than read the one the tidy freed.
TEST(EnvAfterTidy, EntriesStartANewRunUnit) {
  EXPECT_EXIT(
      {
        if (cobinit() != 0) std::_Exit(2);
        if (cobputenv("ZKT_AFTER=before") != 0) std::_Exit(3);
        cobtidy();
        if (cobrescanenv() != 0) std::_Exit(4);
        if (cobputenv("ZKT_AFTER=after") != 0) std::_Exit(5);
        cobtidy();
        const char* v = cobgetenv("ZKT_AFTER");
        std::_Exit(v && std::strcmp(v, "after") == 0 ? 0 : 6);
      },
      testing::ExitedWithCode(0), "");
}

TEST(EnvExpand, Cases) {
  setenv("ZKT_X", "ex", 1);
  setenv("ZKT_Y", "%ZKT_X%", 1);
  unsetenv("ZKT_NONE");
  std::string big(3000, 'b');
  setenv("ZKT_BIG", big.c_str(), 1);
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%ZKT_X%", "ex"},
      {"a%ZKT_X%b%ZKT_X%c", "aexbexc"},
      {"%zkt_x%", "ex"},                      // upper-cased name found
      {"%ZKT_NONE%", "%ZKT_NONE%"},           // unset: unchanged
      {"%ZKT_NONE%ZKT_X%", "%ZKT_NONE%ZKT_X%"},  // scanning resumes after the closing "%"
      {"100%", "100%"},                       // no closing "%"
      {"%%", "%%"},                           // empty name
      {"a%%ZKT_X%", "a%%ZKT_X%"},
      {"%ZKT_Y%", "%ZKT_X%"},                 // values are not expanded again
      {"<%ZKT_BIG%>", "<" + big + ">"},
  };
  std::string out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cob_env_expand(c.text, &out);
    EXPECT_EQ(out, c.expected);
  }
}

// --- Registry import ----------------------------------------------------------------------------

// Hex(2) data for a text: UTF-16LE bytes ending 00,00.
std::string hex2(const std::string& text) {
  std::string s = "hex(2):";
  char b[8];
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "%02x,00,", c);
    s += b;
  }
  return s + "00,00";
}

class EnvRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cobenv_reg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ZK_REGISTRY_DIR", dir_.c_str(), 1);
    unsetenv("COBREG_PARSED");
    for (const char* v : {"ZKT_R_NEW", "ZKT_R_SET", "ZKT_R_COMP", "ZKT_R_OVER", "ZKT_R_TOOL",
                          "ZKT_R_OTHERVER"}) {
      unsetenv(v);
    }
    std::ofstream f(dir_ + "/HKLM.reg");
    const char* base = "[HKEY_LOCAL_MACHINE\\Software\\Veltranique";
    f << base << "\\Environment]\n"
      << "\"ZKT_R_NEW\"=\"fresh\"\n\"ZKT_R_SET\"=\"registry\"\n\n"
      << base << "\\Corvane\\5.0\\COBOL\\5.0\\Environment]\n"
      << "\"ZKT_R_COMP\"=\"version\"\n\"ZKT_R_OVER\"=\"component\"\n\n"
      << base << "\\Corvane\\5.0\\COBOL\\Environment]\n"
      << "\"ZKT_R_COMP\"=\"own\"\n\n"
      << base << "\\Corvane\\5.0\\Tool]\n\"Version\"=\"2.1\"\n\n"
      << base << "\\Corvane\\5.0\\Tool\\2.1\\Environment]\n"
      << "\"ZKT_R_TOOL\"=" << hex2("%ZKT_R_NEW%-tool") << "\n\n"
      << base << "\\Corvane\\5.0\\Tool\\9.9\\Environment]\n"
      << "\"ZKT_R_OTHERVER\"=\"wrong\"\n";
  }
  void TearDown() override {
    unsetenv("ZK_REGISTRY_DIR");
    unsetenv("COBREG_PARSED");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(EnvRegistryTest, ImportsOncePerProcessTree) {
  setenv("ZKT_R_SET", "mine", 1);
  setenv("ZKT_R_OVER", "mine", 1);
  cob_env_registry_import();
  EXPECT_STREQ(proc("ZKT_R_NEW"), "fresh");
  EXPECT_STREQ(proc("ZKT_R_SET"), "mine");          // set variables kept
  EXPECT_STREQ(proc("ZKT_R_COMP"), "own");          // own Environment after the version's
  EXPECT_STREQ(proc("ZKT_R_OVER"), "component");    // components overwrite
  EXPECT_STREQ(proc("ZKT_R_TOOL"), "fresh-tool");   // expanded, through its Version value
  EXPECT_EQ(proc("ZKT_R_OTHERVER"), nullptr);
  EXPECT_STREQ(proc("COBREG_PARSED"), "True");

  // Again in the same tree: only the maker's Environment, where unset.
  unsetenv("ZKT_R_NEW");
  unsetenv("ZKT_R_COMP");
  cob_env_registry_import();
  EXPECT_STREQ(proc("ZKT_R_NEW"), "fresh");
  EXPECT_EQ(proc("ZKT_R_COMP"), nullptr);
}

TEST_F(EnvRegistryTest, MarkerSkipsComponents) {
  for (const char* marker : {"True", "true"}) {
    SCOPED_TRACE(marker);
    setenv("COBREG_PARSED", marker, 1);
    unsetenv("ZKT_R_NEW");
    unsetenv("ZKT_R_COMP");
    cob_env_registry_import();
    EXPECT_STREQ(proc("ZKT_R_NEW"), "fresh");
    // Only exactly "True" marks the tree as imported.
    EXPECT_EQ(proc("ZKT_R_COMP") != nullptr, std::strcmp(marker, "True") != 0);
  }
}

TEST_F(EnvRegistryTest, NoMakerKeyImportsNothing) {
  std::ofstream(dir_ + "/HKLM.reg", std::ios::trunc) << "";
  cob_env_registry_import();
  EXPECT_EQ(proc("ZKT_R_NEW"), nullptr);
  EXPECT_EQ(proc("COBREG_PARSED"), nullptr);
}

// Start-up fills an empty table from the registry and the process environment.
TEST_F(EnvRegistryTest, SnapshotFillsEmptyTable) {
  cobinit();
  cob_env_init();
  cob_env_tidy(nullptr);
  cob_env_init();
  setenv("ZKT_SNAP", "snap", 1);
  cob_env_snapshot();
  bool snap = false, reg = false;
  for (char** e = cob_env_entries(); *e; e++) {
    snap |= std::strcmp(*e, "ZKT_SNAP=snap") == 0;
    reg |= std::strcmp(*e, "ZKT_R_NEW=fresh") == 0;
  }
  EXPECT_TRUE(snap);
  EXPECT_TRUE(reg);
  // A second start-up leaves a filled table alone.
  unsetenv("ZKT_R_NEW");
  cob_env_snapshot();
  EXPECT_EQ(proc("ZKT_R_NEW"), nullptr);
}

}  // namespace

namespace {

// The field workers: values into a blank-padded field with its length, settings from a field
// whose trailing blanks are dropped.
TEST(EnvFields, ValueToFieldCutsPadsAndSetsTheLength) {
  setenv("ZKFIELDVAR", "12345678", 1);
  struct Case {
    uint32_t room;
    const char* field;
    uint32_t copied;
  } cases[] = {{5, "12345", 5}, {10, "12345678  ", 8}, {8, "12345678", 8}};
  for (const Case& c : cases) {
    char field[16];
    unsigned char length[4] = {0, 0, 0, static_cast<unsigned char>(c.room)};
    int status = -1;
    cob_env_value_to_field("ZKFIELDVAR ", field, length, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(field, c.room), c.field);
    EXPECT_EQ(length[3], c.copied);
  }
}

TEST(EnvFields, BadNamesAndUnsetVariablesAnswer128) {
  unsetenv("ZKNOSUCHVAR");
  setenv("ZKEMPTYVAR", "", 1);
  char field[8];
  for (const char* text : {" LEADING ", "NOBLANK", "ZKNOSUCHVAR ", "ZKEMPTYVAR "}) {
    unsigned char length[4] = {0, 0, 0, 8};
    int status = 0;
    cob_env_value_to_field(text, field, length, &status);
    EXPECT_EQ(status, 128) << text;
  }
}

TEST(EnvFields, SetFromFieldDropsTrailingBlanksAndReplacesTheEarlierText) {
  const unsigned char length[4] = {0, 0, 0, 8};
  int status = -1;
  cob_env_set_from_field("ZKSETVAR ", "abc     ", length, &status);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(getenv("ZKSETVAR"), "abc");
  cob_env_set_from_field("ZKSETVAR ", "defghijk", length, &status);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(getenv("ZKSETVAR"), "defghijk");
  cob_env_set_from_field("NOBLANK", "x       ", length, &status);
  EXPECT_EQ(status, 128);
}

}  // namespace
