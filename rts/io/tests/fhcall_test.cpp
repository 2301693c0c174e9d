// Data-file name mapping over a private directory tree and a controlled environment: logical
// names, directory lists, COBDATA, "$" names, redirections, the "$" finder's cell, CBL_RESNAME,
// and the table following the environment.
#include "rts/io/fhcall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cobkrnm.h"
#include "rts/core/rttune.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldsrch.h"
#include "rts/io/tests/envtree.h"

namespace {

// What a mapping gave: the kind and the names in the caller's buffers ("" when none).
struct Mapped {
  // Positive for a mapped name, 0 for a name left as given, and -1 when a result does not fit.
  // map() leaves both names empty unless this is positive.
  int kind;
  std::string first;
  std::string second;
  bool operator==(const Mapped&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Mapped& m) {
  return os << "{" << m.kind << ", \"" << m.first << "\", \"" << m.second << "\"}";
}

// Gives fh_name_mapper a writable copy of the name and checks that the copy reads the same
// afterwards. Results are read through request.names rather than the local buffers, so a null
// pointer there counts as no name.
Mapped map(const std::string& name, int environment = 0) {
  char buffer[kDdNameSize] = {};
  char first[kDdNameSize] = {};
  char second[kDdName2Size] = {};
  // Copying one byte less than the buffer holds keeps its last zero as the terminator. A longer
  // name would be cut and then fail the comparison with the full name below.
  std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
  DdMapRequest request{0, {first, second, nullptr}};
  const int kind = fh_name_mapper(buffer, &request, environment, 0);
  EXPECT_EQ(std::string(buffer), name) << "the caller's name is restored";
  Mapped m{kind, "", ""};
  if (kind > 0 && request.names[0]) m.first = request.names[0];
  if (kind > 0 && request.names[1]) m.second = request.names[1];
  return m;
}

using Mapping = iotest::EnvTree;

TEST_F(Mapping, NamesMapThroughTheEnvironment) {
  const std::string a = dir("a"), b = dir("b"), d1 = dir("d1"), d2 = dir("d2");
  // f.dat exists in b but not in a, and g.dat in d2 but not in d1. An answer naming b or d2
  // therefore proves that the search went past the first directory of the list.
  write("b/f.dat", "");
  write("d2/g.dat", "");
  set("dd_CUST", "/data/cust.dat");
  set("dd_DATA", a + ":" + b);
  set("COBDATA", d1 + ";" + d2);
  set("HOME", "/u");
  set("dd_RED", "<in>out");
  set("dd_QUOTED", "\"<my file\">out");
  set("dd_PAIR", "&/d/x.dat&/i/x.idx");
  set("dd_A.B", "/dotted");
  // DATA/none.dat exists in neither directory, so the first one, a, is used. $NOSUCH has no
  // variable and falls to the first COBDATA directory with its "$" kept. PAIR/y.dat gets its tail
  // on both the data and the index name.
  struct Case {
    const char* name;
    Mapped expected;
  } cases[] = {
      {"CUST", {1, "/data/cust.dat", ""}},
      {"cust", {1, "/data/cust.dat", ""}},
      {"CUST/sub.dat", {1, "/data/cust.dat/sub.dat", ""}},
      {"DATA/f.dat", {1, b + "/f.dat", ""}},  // only the second directory has it
      {"DATA/none.dat", {1, a + "/none.dat", ""}},
      {"DATA", {1, a, ""}},                    // the first existing directory
      {"f.dat", {8, d1 + "/f.dat", ""}},
      {"g.dat", {8, d2 + "/g.dat", ""}},
      {"/x/f.dat", {0, "", ""}},
      {"$HOME/f", {1, "/u/f", ""}},
      {"$NOSUCH", {8, d1 + "/$NOSUCH", ""}},
      {"$COBDIR/x.cfg", {1, "$COBDIR/x.cfg", ""}},
      {"RED", {2, "in", "out"}},
      {"QUOTED", {2, "my file", "out"}},
      {"PAIR", {3, "/d/x.dat", "/i/x.idx"}},
      {"PAIR/y.dat", {3, "/d/x.dat/y.dat", "/i/x.idx/y.dat"}},
      {"A_B", {1, "/dotted", ""}},
      {"a.b", {1, "/dotted", ""}},
      // A redirection or a stream with a path below it: the name as given.
      {"RED/f.dat", {0, "", ""}},
      {"stdout/f.dat", {0, "", ""}},
      {"stdin", {5, "", ""}},
      {":CO:", {6, "", ""}},
      {"err:", {7, "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(map(c.name), c.expected) << c.name;
}

TEST_F(Mapping, TheEnvironmentIsAskedForPlainNamesOnlyWhenWanted) {
  set("ZKPLAIN", "/plain/value");
  // ZKPLAIN has no dd_ prefix, so with environment 0 it stays unmapped, and with 1 its value comes
  // back as kind 1. A "$" name reads such variables even with 0, as $HOME/f does above.
  EXPECT_EQ(map("ZKPLAIN"), (Mapped{0, "", ""}));
  EXPECT_EQ(map("ZKPLAIN", 1), (Mapped{1, "/plain/value", ""}));
}

TEST_F(Mapping, WithCaseSensitivityOnlyUpperCaseNamesMap) {
  rt_config_block.case_sensitivity = 1;
  set("dd_CUST", "/data/cust.dat");
  EXPECT_EQ(map("CUST"), (Mapped{1, "/data/cust.dat", ""}));
  // Stream names go the other way from logical names: here "cust" no longer finds dd_CUST, while
  // "stdout" is the spelling that maps and "STDOUT" is not.
  EXPECT_EQ(map("cust"), (Mapped{0, "", ""}));
  EXPECT_EQ(map("STDOUT"), (Mapped{0, "", ""}));
  EXPECT_EQ(map("stdout"), (Mapped{6, "", ""}));
}

TEST_F(Mapping, TheTableFollowsTheEnvironment) {
  // Looked up once before the variable exists, so that a remembered miss would show in the next
  // lookup.
  EXPECT_EQ(map("LATE"), (Mapped{0, "", ""}));
  // setenv changes the process environment without going through the runtime, hence the rescan
  // before the name is mapped again.
  ASSERT_EQ(setenv("dd_LATE", "/late", 1), 0);
  ASSERT_EQ(cobrescanenv(), 0);
  EXPECT_EQ(map("LATE"), (Mapped{1, "/late", ""}));
  unsetenv("dd_LATE");
  set("dd_LATE", "/later");
  EXPECT_EQ(map("LATE"), (Mapped{1, "/later", ""}));
}

TEST_F(Mapping, AResultThatDoesNotFitFailsTheMapping) {
  set("dd_LONG", "/" + std::string(299, 'x'));
  set("dd_EDGE", "/" + std::string(250, 'y'));
  set("ZKLONGLIST", "/" + std::string(280, 'z') + ":/short");
  // The value is 300 characters long: the slash and 299 x's.
  EXPECT_EQ(map("LONG").kind, -1);
  // dd_EDGE is 251 characters, so the slash and ten more make 262, which is too long. With "/f"
  // the result is 253 and fits, as the last check shows.
  EXPECT_EQ(map("EDGE/" + std::string(10, 'f')).kind, -1);
  // The first directory, 281 characters, is too long. The mapping fails instead of moving on to
  // /short, which would fit.
  EXPECT_EQ(map("$ZKLONGLIST/f").kind, -1);
  EXPECT_EQ(map("EDGE/f"), (Mapped{1, "/" + std::string(250, 'y') + "/f", ""}));
}

TEST_F(Mapping, TheLoaderFindsDollarNamesThroughTheCell) {
  // KITPROG's module, named with its directory, so that only the mapped name can find it.
  const std::string program = std::string(ZK_KIT_DIR) + "/KITPROG";
  set("dd_P", program);
  ASSERT_NE(fh_ddname_map_hook, nullptr);
  LoadStatus status{};
  EXPECT_NE(ld_search(nullptr, "$P", 0, &status), nullptr) << status.rts_error;
  // Cleared so that nothing from the successful search carries over into the failing one.
  status = {};
  EXPECT_EQ(ld_search(nullptr, "$NOTMAPPED", 0, &status), nullptr);
  char buffer[kLoadNameSize] = {};
  DdnameMapResult result{buffer, {0, 0}};
  // Calls the finder directly, without the loader: 1 means that it wrote a mapped name to the
  // buffer.
  EXPECT_EQ(fh_ddname_map_hook("$P", &result, 0, 0), 1);
  EXPECT_EQ(std::string(buffer), program);
  set("dd_S", "stdout");
  EXPECT_EQ(fh_ddname_map_hook("stdout", &result, 0, 0), 0);  // a stream leaves no name
  // Has to come last, because cobtidy sets both function pointers to null and neither can be
  // called after it.
  cobtidy();
  EXPECT_EQ(fh_ddname_map_hook, nullptr);
  EXPECT_EQ(fh_name_mapper, nullptr);
}

// --- CBL_RESNAME ----------------------------------------------------------------------------------

struct Resolved {
  // 0 on success, otherwise an error code, and then data and index stay empty. The device is
  // compared on failure too; the failing rows below expect 10.
  int status;
  int device;
  std::string data;
  std::string index;
  bool operator==(const Resolved&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Resolved& r) {
  // std::hex stays in force on the stream, so std::dec must follow the status, or device 10 would
  // print as "a".
  return os << "{0x" << std::hex << r.status << std::dec << ", " << r.device << ", \"" << r.data
            << "\", \"" << r.index << "\"}";
}

// The field ends at a blank, not at a zero byte, so its full size is copied first and then cut at
// the first space. With no space in it, the whole field is kept.
std::string field_text(const char* field) {
  std::string s(field, kDdNameSize);
  return s.substr(0, s.find(' '));
}

Resolved resname(const std::string& name, uint8_t flags, uint8_t mode) {
  const std::string field = name + " ";
  char data[kDdNameSize];
  char index[kDdNameSize];
  // Filler without blanks or zeros: an output that the call never wrote, or left without a closing
  // blank, shows up as D's or I's in the comparison.
  std::memset(data, 'D', sizeof data);
  std::memset(index, 'I', sizeof index);
  uint8_t device = 0;
  // Starts as nonzero so that the later check for zero proves that the call wrote both bytes.
  uint8_t extra[2] = {0xFF, 0xFF};
  const int status = CBL_RESNAME(&flags, &mode, &device, field.c_str(), data, index, extra);
  Resolved r{status, device, "", ""};
  if (status == 0) {
    r.data = field_text(data);
    // The index name and the extra bytes are looked at when one of the low seven flag bits is set.
    // With flags 0 the index stays empty.
    if (flags & 0x7F) {
      r.index = field_text(index);
      EXPECT_EQ(extra[0] | extra[1], 0) << name;
    }
  }
  return r;
}

TEST_F(Mapping, ResnameGivesDataIndexAndDevice) {
  set("dd_X", "&/d/x.dat&/i/x.idx");
  set("dd_LONG", "/" + std::string(299, 'x'));
  set("dd_RED", "<in>out");
  set("dd_CHAIN", "$ZKY/f.dat");
  set("ZKY", "/y");
  const std::string existing = write("here.dat", "");
  // The same name can end differently by mode or flags. "stdout" works with mode 1 but gives
  // 0x39B6 with mode 0, and "a//b" gives 0x39BC with flags 0 but 0x394B with flags 1. Flags 1
  // turns cust.dat into the index name cust.idx, while flags 2 adds both extensions to a bare
  // "cust".
  struct Case {
    std::string name;
    uint8_t flags;
    uint8_t mode;
    Resolved expected;
  } cases[] = {
      {"X", 1, 0, {0, 10, "/d/x.dat", "/i/x.idx"}},
      {"CHAIN", 0, 1, {0, 10, "/y/f.dat", ""}},  // mapped to a "$" name, mapped again
      {"cust.dat", 1, 0, {0, 10, "cust.dat", "cust.idx"}},
      {"cust", 2, 0, {0, 10, "cust.dat", "cust.idx"}},
      {"RED", 1, 0, {0x3904, 10, "", ""}},
      {"stdout", 0, 1, {0, 3, "stdout", ""}},
      {"stdout", 0, 0, {0x39B6, 10, "", ""}},
      {"stdin", 0, 0, {0, 2, "stdin", ""}},
      {"stderr", 0, 1, {0, 4, "stderr", ""}},
      {existing, 0, 0, {0, 9, existing, ""}},
      {existing, 0, 1, {0, 10, existing, ""}},
      {"LONG", 0, 0, {0x3904, 10, "", ""}},
      {"LONG", 1, 0, {0x3904, 10, "", ""}},
      {"a//b", 0, 1, {0x39BC, 10, "", ""}},
      {"a//b", 1, 0, {0x394B, 10, "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resname(c.name, c.flags, c.mode), c.expected) << c.name << " " << int{c.flags};
  }
}

TEST_F(Mapping, ResnameShortensBasesWithoutLongFilenames) {
  rt_config_block.long_filenames = 1;
  EXPECT_EQ(resname("abcdefghijk.dat", 1, 0),
            (Resolved{0, 10, "abcdefghijk.dat", "abcdefghijk.idx"}));
  // The 11-character base abcdefghijk is cut to its first eight, abcdefgh, in the data name and
  // the index name alike, so the two still match.
  rt_config_block.long_filenames = 0;
  EXPECT_EQ(resname("abcdefghijk.dat", 1, 0), (Resolved{0, 10, "abcdefgh.dat", "abcdefgh.idx"}));
}

TEST(NameCheck, DataFileNamesAreLegalAndWithinTheLimits) {
  const std::string part255(255, 'p');
  // Without long filenames a base of eight characters and an extension of three pass, and nine or
  // four fail. The directory part does not count towards the eight. With long filenames 255
  // characters pass and 256 fail.
  struct Case {
    std::string name;
    uint8_t long_filenames;
    int expected;
  } cases[] = {
      {"abc.dat", 0, 1},
      {"dir/abcdefgh.dat", 0, 1},
      {"abcdefghi.dat", 0, 0},
      {"abcdefghi.dat", 1, 1},
      {"abc.defg", 0, 0},
      {"abc.defg", 1, 1},
      {part255, 1, 1},
      {part255 + "p", 1, 0},
      {"a//b", 1, 0},
      {"", 1, 0},
      {">out", 0, 1},
  };
  for (const Case& c : cases) {
    // The setting is global, so each row sets its own before the check instead of relying on the
    // row before.
    rt_config_block.long_filenames = c.long_filenames;
    EXPECT_EQ(fh_name_check(c.name.c_str()), c.expected) << c.name << " " << int{c.long_filenames};
  }
}

}  // namespace
