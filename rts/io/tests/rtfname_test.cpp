// File-name records and name functions: splitting, classification and checks as tables, the
// analysis levels and the pool, joins and their limits, the COBOL name conversions with the
// configured quote and escape characters, directory lists and the truncation mark.
#include "rts/io/rtfname.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rts/core/mmkey.h"
#include "rts/core/rttune.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// Restores the configuration block around a test that changes it.
class ConfigChanges : public testing::Test {
 protected:
  // Tests in this fixture write straight into the shared rt_config_block, so the snapshot is taken
  // before the body runs. TearDown also runs when an ASSERT leaves the body early, which keeps an
  // escape character or a switch from leaking into the next test.
  void SetUp() override { rt_config_save(&saved_); }
  void TearDown() override { rt_config_restore(&saved_); }
  RtsConfigBlock saved_;
};

// One row of the split table. A null directory marks a name that must be refused; the loop then
// stops after the error check, so the remaining columns of such a row are not read.
struct SplitCase {
  const char* name;
  uint32_t flags;         // parse flags beyond the split
  const char* directory;  // null: the name is illegal
  const char* base;
  const char* extension;
  const char* file_part;
  uint32_t name_flags;    // kFnameDigits and kFnameOneChar expected
};

TEST(FileNames, SplitFollowsTheNameRulesOfThisSystem) {
  // The extension is cut at the last dot, so "archive.tar.gz" gives "archive.tar" and "gz".
  // "file." gets the extension "." while "file" gets "", which keeps the two names
  // distinguishable. Dot names such as "..", device names and pipes land whole in the directory
  // part with an empty base.
  const SplitCase cases[] = {
      {"/dir/file.txt", 0, "/dir", "file", "txt", "file.txt", 0},
      // "\" separates as "/" does; a drive letter is an ordinary part of a component.
      {"C:\\dir\\file.txt", 0, "C:\\dir", "file", "txt", "file.txt", 0},
      {"C:\\file", 0, "C:", "file", "", "file", 0},
      {"C:file", 0, "", "C:file", "", "C:file", 0},
      {"C:", 0, "", "C:", "", "C:", 0},
      {"/file", 0, "", "file", "", "file", 0},
      {"dir/", 0, "dir", "", "", "", 0},
      {"//server/share/f.c", 0, "//server/share", "f", "c", "f.c", 0},
      {"file.", 0, "", "file", ".", "file.", 0},
      {"..", 0, "..", "", "", "", 0},
      {".", 0, ".", "", "", "", 0},
      {"a/b/.profile", 0, "a/b", ".profile", "", ".profile", 0},
      {"archive.tar.gz", 0, "", "archive.tar", "gz", "archive.tar.gz", 0},
      {"...x", 0, "", "...x", "", "...x", 0},
      {"a/b.c", kParseDirectory, "a", "b.c", "", "b.c", 0},
      {"LPT1", 0, "LPT1", "", "", "", 0},
      {"|sort -r", 0, "|sort -r", "", "", "", 0},
      {"12345", 0, "", "12345", "", "12345", kFnameDigits},
      {"7", 0, "", "7", "", "7", kFnameDigits | kFnameOneChar},
      {"x", 0, "", "x", "", "x", kFnameOneChar},
      {"d/7", 0, "d", "7", "", "7", 0},
      {"7.c", 0, "", "7", "c", "7.c", 0},
      {".../x", 0, nullptr, nullptr, nullptr, nullptr, 0},
      {"....\\x", 0, nullptr, nullptr, nullptr, nullptr, 0},
      {"a//b", 0, nullptr, nullptr, nullptr, nullptr, 0},
      {"a/b|c", 0, nullptr, nullptr, nullptr, nullptr, 0},
      {"a<b", 0, nullptr, nullptr, nullptr, nullptr, 0},
      {"a\"b", 0, nullptr, nullptr, nullptr, nullptr, 0},
      {"///x", 0, nullptr, nullptr, nullptr, nullptr, 0},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from -1 proves that the parser itself stores the 4 for an illegal name, since
    // neither 0 nor a leftover value could pass the check.
    int error = -1;
    FileNameRecord* r = rt_fname_parse(c.name, -1, &error, kParseSplit | c.flags);
    if (c.directory == nullptr) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(error, 4);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->directory, c.directory);
    EXPECT_STREQ(r->base, c.base);
    EXPECT_STREQ(r->extension, c.extension);
    // The file part is compared through its recorded length, so the test does not depend on where
    // the text behind the pointer ends.
    EXPECT_EQ(std::string(r->file_part, r->file_part_length), c.file_part);
    EXPECT_EQ(r->directory_length, static_cast<int>(std::strlen(c.directory)));
    EXPECT_EQ(r->base_length, static_cast<int>(std::strlen(c.base)));
    // Both flags describe the whole name, not just the base: "7" sets them both, while "d/7" and
    // "7.c" set neither. The mask leaves the parser's other flags out of the comparison.
    EXPECT_EQ(r->flags & (kFnameDigits | kFnameOneChar), c.name_flags);
    EXPECT_EQ(r->flags & kFnameSplit, kFnameSplit);
    rt_fname_free(r);
  }
}

// One row for the classifier. In the table, class 2 is a device or pipe, 3 is an empty name or a
// leading run of three or more dots closed by a separator, and 0 is an ordinary name.
struct ClassifyCase {
  const char* name;
  bool detection;
  int cls;
};

TEST_F(ConfigChanges, ClassifyFindsDevicesPipesAndDotRuns) {
  const ClassifyCase cases[] = {
      {"LPT1", true, 2},     {"com2:", true, 2}, {"\\STDOUT", true, 2}, {"/stdout", true, 2},
      {"con", true, 2},      {"LPT", true, 2},   {"COM10", true, 0},    {"lpt12", true, 0},
      {"STDOUTX", true, 0},  {"LPT1", false, 0}, {"|cmd", false, 2},    {">out", true, 2},
      {".../a", true, 3},    {"....\\a", true, 3}, {"...a", true, 0},   {"C:x", true, 0},
      {"", true, 3},
  };
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Detection is set for each row because it decides the device names only: "LPT1" is class 2
    // with it and 0 without it, while "|cmd" stays class 2 even with it off.
    rt_config_block.device_name_detection = c.detection;
    const char* cursor = c.name;
    EXPECT_EQ(gp_fname_classify(&cursor, static_cast<int>(std::strlen(c.name))), c.cls);
    EXPECT_EQ(cursor, c.name) << "no drive letter moves the cursor";
  }
}

// The first argument tells what stands before the text. With 0 a leading "//" is accepted as a
// network path; with 1 the same doubled separator is refused. The value 2 is refused even for the
// harmless text "x". The answer is 1 for a legal name and 0 otherwise, and an empty name is not
// legal.
TEST(FileNames, CheckAllowsNetworkPathsAndColons) {
  EXPECT_EQ(gp_fname_check(0, "//net/share", 11), 1);
  EXPECT_EQ(gp_fname_check(0, "a:b/c", 5), 1);
  EXPECT_EQ(gp_fname_check(0, "dir/", 4), 1);
  EXPECT_EQ(gp_fname_check(0, "a//b", 4), 0);
  EXPECT_EQ(gp_fname_check(1, "//x", 3), 0) << "doubled after a prefix";
  EXPECT_EQ(gp_fname_check(0, "a>b", 3), 0);
  EXPECT_EQ(gp_fname_check(0, "", 0), 0);
  EXPECT_EQ(gp_fname_check(2, "x", 1), 0);
}

TEST_F(ConfigChanges, AnalysisLevelsMakeTheCopies) {
  // Bit 0 of the switch for the letter M turns folding of the base copy on. It is set explicitly
  // here and cleared near the end, so both behaviours are tested whatever the block held before.
  rt_config_block.letter_switches['M' - 'A'] |= 1;
  int error = 0;
  FileNameRecord* r = rt_fname_parse("src/my-prog.CBL", -1, &error, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->base_copy, "my0prog");
  EXPECT_EQ(r->flags & (kFnameBaseCopy | kFnameFolded | kFnamePlain),
            kFnameBaseCopy | kFnameFolded);
  // The upper-case step works on two texts: the folded copy "my0prog" becomes "MY0PROG", while
  // upper_base is made from the unfolded base and keeps its hyphen as "MY-PROG". The extension
  // goes the other way, from "CBL" to "cbl".
  ASSERT_EQ(rt_fname_upper(r), 1);
  EXPECT_STREQ(r->base_copy, "MY0PROG");
  EXPECT_STREQ(r->upper_base, "MY-PROG");
  EXPECT_STREQ(r->extension, "cbl");
  EXPECT_STREQ(r->base, "my-prog") << "the base itself is kept";

  // The upper-case level carries over to a new name and starts from a folded copy.
  ASSERT_EQ(rt_fname_reparse(r, "1st-one", -1, 8), 1);
  EXPECT_STREQ(r->base_copy, "AST0ONE");
  rt_fname_free(r);
  // Level 8 is the unfolded copy; a leading digit folds to a letter at level 1.
  r = rt_fname_parse("1st-one", -1, &error, 8);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->base_copy, "1st-one");
  EXPECT_EQ(r->flags & kFnamePlain, kFnamePlain);
  rt_fname_free(r);
  r = rt_fname_parse("1st-one", -1, &error, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->base_copy, "Ast0one");
  rt_fname_free(r);

  // With the switch bit cleared, level 1 still makes a copy, but the hyphen stays and kFnameFolded
  // is not set.
  rt_config_block.letter_switches['M' - 'A'] &= ~1;
  r = rt_fname_parse("my-prog", -1, &error, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->base_copy, "my-prog");
  EXPECT_EQ(r->flags & kFnameFolded, 0u);
  rt_fname_free(r);
}

TEST(FileNames, ReparseKeepsTheDepthAndOwnsItsCopies) {
  int error = 0;
  // The name is 16 + 60 + 4 = 80 characters long, which is too much for the record's inline
  // buffer, so the copy made for it has to live on the heap.
  const std::string long_name = "/some/directory/" + std::string(60, 'n') + ".dat";
  FileNameRecord* r = rt_fname_parse(long_name.c_str(), static_cast<int>(long_name.size()), &error,
                                     4);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags & kFnameHeapName, kFnameHeapName);
  // The pointer is kept to tell reuse from reallocation: the next reparse must leave the name at
  // this very address.
  char* heap = r->name;
  // A shorter name fits the heap copy the record already owns.
  ASSERT_EQ(rt_fname_reparse(r, "/a/other-name.Txt", 17, 0), 1);
  EXPECT_EQ(r->name, heap);
  EXPECT_STREQ(r->upper_base, "OTHER-NAME");
  EXPECT_STREQ(r->extension, "txt");
  // A short name from the caller, not copied: the heap copy goes, the record refers to it.
  const char* mine = "x.y";
  // Because the record now points at the caller's text, that text must stay alive and unchanged
  // for as long as the record's name is used.
  ASSERT_EQ(rt_fname_reparse(r, mine, -1, 0), 1);
  EXPECT_EQ(r->name, mine);
  EXPECT_EQ(r->flags & kFnameHeapName, 0u);
  EXPECT_STREQ(r->upper_base, "X");
  // Re-parsing the record's own name into its inline buffer.
  ASSERT_EQ(rt_fname_reparse(r, "short.c", 7, 0), 1);
  EXPECT_EQ(r->name, r->inline_name);
  // Source and destination are the same inline buffer here, so the reparse must cope with overlap.
  // The length 5 cuts "short.c" down to "short".
  ASSERT_EQ(rt_fname_reparse(r, r->name, 5, 0), 1);
  EXPECT_STREQ(r->name, "short");
  // A failed reparse answers 0 and leaves the reason in last_error. The record still belongs to
  // the caller, who has to free it.
  EXPECT_EQ(rt_fname_reparse(r, "a//b", -1, 2), 0);
  EXPECT_EQ(r->last_error, 4);
  rt_fname_free(r);
}

TEST(FileNames, ParseErrorsAndCobolFields) {
  int error = 0;
  EXPECT_EQ(rt_fname_parse("", -1, &error, kParseEmptyError), nullptr);
  EXPECT_EQ(error, 104);
  // The variable is cleared so that the second 104 cannot be the one left by the call before. A
  // blank COBOL field gives this error without kParseEmptyError.
  error = 0;
  EXPECT_EQ(rt_fname_parse("        ", 8, &error, kParseCobol), nullptr);
  EXPECT_EQ(error, 104);
  FileNameRecord* r = rt_fname_parse("", -1, &error, 0);
  ASSERT_NE(r, nullptr) << "an empty name is no error without the flag";
  rt_fname_free(r);
  const char field[] = "\"my file\".dat  rest of field";
  // The length leaves out the literal's NUL. Quotes are removed during conversion and the text
  // after the closing quote still belongs to the name, up to the first unquoted space, so "my
  // file" and .dat join into "my file.dat".
  r = rt_fname_parse(field, sizeof field - 1, &error, kParseCobol | kParseSplit);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "my file.dat");
  EXPECT_STREQ(r->base, "my file");
  rt_fname_free(r);
}

TEST(FileNames, PoolReusesRecordsWithTheirWorkBuffers) {
  int error = 0;
  FileNameRecord* first = rt_fname_parse("/a/b.c", -1, &error, kParseSplit);
  ASSERT_NE(first, nullptr);
  // The work pointer is read before the free, because afterwards the record belongs to the pool.
  // The next parse must return both the same record and the same buffer, which shows that freeing
  // keeps the buffer attached.
  char* work = first->work;
  rt_fname_free(first);
  FileNameRecord* second = rt_fname_parse("/d/e.f", -1, &error, kParseSplit);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->work, work);
  EXPECT_STREQ(second->base, "e");
  rt_fname_free(second);
  rt_fname_free(nullptr);
}

struct JoinCase {
  const char* directory;
  const char* base;
  const char* extension;
  int result;
  const char* name;
};

TEST(FileNames, JoinBuildsLegalNames) {
  // A separator is added only where the directory does not already end in one, and "\" counts as
  // well, so "dir\" and "f" give "dir\f.c". An extension that brings its own dot gets no second
  // one. The output is compared only for rows that succeed.
  const JoinCase cases[] = {
      {"/d", "f", "txt", 0, "/d/f.txt"},   {"/d/", "f", "", 0, "/d/f"},
      {"", "f", ".x", 0, "f.x"},           {"d", "", "", 0, "d"},
      {"C", "f", "", 0, "C/f"},            {"dir\\", "f", "c", 0, "dir\\f.c"},
      {"", "LPT1", "", 0, "LPT1"},         {"d", "a|b", "", 4, nullptr},
      {"", "", "", 4, nullptr},            {"...", "x", "", 4, nullptr},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + "|" + c.base + "|" + c.extension);
    char out[260];
    EXPECT_EQ(gp_fname_join(out, c.directory, c.base, c.extension), c.result);
    if (c.name) {
      EXPECT_STREQ(out, c.name);
    }
  }
}

TEST_F(ConfigChanges, JoinRefusesOverlongNamesWithError188) {
  char out[260];
  // 255 is the longest file part accepted, counted with dot and extension: 255 + 1 + 1 = 257 is
  // refused. The directory has a further limit of 259 characters in total, so 3 + 1 + 255 = 259
  // passes and 20 + 1 + 255 = 276 does not.
  const std::string base255(255, 'b');
  EXPECT_EQ(gp_fname_join(out, "", base255.c_str(), ""), 0);
  // The overlong join ends the process with code 32, so the call runs in a child of the death test
  // and the message is matched against its stderr. The parent goes on with its own state
  // untouched.
  EXPECT_EXIT(gp_fname_join(out, "", (base255 + "b").c_str(), ""), ExitedWithCode(32),
              HasSubstr("error code: 188,"));
  EXPECT_EXIT(gp_fname_join(out, "", base255.c_str(), "x"), ExitedWithCode(32),
              HasSubstr("error code: 188,"))
      << "the dot and extension count";
  const std::string dir(20, 'd');
  EXPECT_EQ(gp_fname_join(out, std::string(3, 'd').c_str(), base255.c_str(), ""), 0);
  EXPECT_EXIT(gp_fname_join(out, dir.c_str(), base255.c_str(), ""), ExitedWithCode(32),
              HasSubstr("error code: 188,"))
      << "260 bytes with the directory";
  // With long names off, the limits drop to eight characters for the base and three for the
  // extension: "12345678" with "abc" passes, and a ninth base character is fatal.
  rt_config_block.long_filenames = 0;
  EXPECT_EQ(gp_fname_join(out, "d", "12345678", "abc"), 0);
  EXPECT_EXIT(gp_fname_join(out, "d", "123456789", "abc"), ExitedWithCode(32),
              HasSubstr("error code: 188,"));
}

TEST(FileNames, SplitOfAnOverlongNameIsError188) {
  const std::string name(260, 'n');
  EXPECT_EXIT(gp_fname_split(name.c_str(), nullptr, nullptr, nullptr, nullptr), ExitedWithCode(32),
              HasSubstr("error code: 188,"));
  // Dropping one character gives 259, the longest name that splits. The returned buffer belongs to
  // the caller even when no part pointers are asked for, so it is released with mm_free.
  char* buffer = gp_fname_split(name.substr(1).c_str(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(buffer, nullptr);
  mm_free(buffer, nullptr, 0);
}

TEST(FileNames, JoinIntoRecords) {
  int error = 0;
  // With neither a record nor a buffer given, the join supplies both, and the heap flag marks the
  // name as the record's to release.
  FileNameRecord* r = rt_fname_join(nullptr, nullptr, "/d", "f", "c", &error, kParseSplit);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "/d/f.c");
  EXPECT_EQ(r->flags & kFnameHeapName, kFnameHeapName) << "the join buffer is the record's";
  EXPECT_STREQ(r->base, "f");
  char buffer[260];
  // A given record is reused and returned, and its name now sits in the caller's buffer. That
  // buffer must therefore outlive the use of the record's name.
  ASSERT_EQ(rt_fname_join(r, buffer, "/e", "g", "", &error, kParseSplit), r);
  EXPECT_EQ(r->name, buffer);
  EXPECT_EQ(r->flags & kFnameHeapName, 0u);
  // A null answer does not mean that the record was freed: it is still the caller's, and the free
  // below is needed.
  EXPECT_EQ(rt_fname_join(r, nullptr, "d", "a|b", "", &error, 0), nullptr);
  EXPECT_EQ(error, 4);
  rt_fname_free(r);
  EXPECT_EXIT(rt_fname_join(nullptr, nullptr, "d", "f", "", &error, kParseCobol),
              ExitedWithCode(32), HasSubstr("error code: 200,"));
}

TEST(FileNames, PathAppendAddsOneSeparator) {
  char out[64];
  EXPECT_STREQ(gp_path_append(out, "/a", "//b"), "/a/b");
  EXPECT_STREQ(gp_path_append(out, "/a/", "b"), "/a/b");
  // An empty directory adds no separator, and the leading one of the name is dropped, so the
  // result stays relative.
  EXPECT_STREQ(gp_path_append(out, "", "\\b"), "b");
  // The directory may be the output buffer itself, which lets a caller extend a path in place.
  std::strcpy(out, "dir");
  EXPECT_STREQ(gp_path_append(out, out, "f.c"), "dir/f.c");
}

struct ToCCase {
  const char* label;
  // A std::string rather than a C string, so that a row can carry a NUL in the middle of its
  // field.
  std::string source;
  int source_length;    // -2: the source's size
  int destination_size;
  uint32_t flags;
  int result;
  const char* name;     // null: not compared
};

TEST_F(ConfigChanges, CobolFieldToName) {
  rt_config_block.filename_escape_char = '^';
  // The result counts the source bytes consumed, not the length of the name: "a b" in quotes takes
  // 5 bytes for 3 characters, and a doubled quote takes two bytes for one. 0 means failure, yet a
  // destination of 4 still receives "abc" and its NUL.
  const ToCCase cases[] = {
      {"space_ends", "abc def", -2, -1, 0, 3, "abc"},
      {"quoted_space_then_rest", "\"a b\" c", -2, -1, 0, 5, "a b"},
      {"doubled_quote", "\"a\"\"b\" ", -2, -1, 0, 6, "a\"b"},
      {"unbalanced_quote", "\"abc ", -2, -1, 0, 0, nullptr},
      {"escape_takes_space", "a^ b c", -2, -1, 0, 4, "a b"},
      {"escape_takes_quote", "a^\"b", -2, -1, 0, 4, "a\"b"},
      {"nul_ends", std::string("ab\0cd", 5), -2, -1, 0, 2, "ab"},
      {"length_ends", "abcdef", 3, -1, 0, 3, "abc"},
      {"keep_all", "a b  ", -2, -1, 1, 5, "a b  "},
      {"destination_full", "abcdef", -2, 4, 0, 0, "abc"},
      {"destination_zero", "abc", -2, 0, 0, 0, nullptr},
      {"count_only", "\"x y\"z w", -2, -1, 2, 6, nullptr},
  };
  for (const ToCCase& c : cases) {
    SCOPED_TRACE(c.label);
    char out[300];
    std::memset(out, '#', sizeof out);
    // The table marks "use the whole text" with -2 because -1 already has a meaning for the
    // routine: a field without a known length.
    const int length = c.source_length == -2 ? static_cast<int>(c.source.size()) : c.source_length;
    EXPECT_EQ(gp_cobol_to_cname(c.source.data(), length, out, c.destination_size, c.flags),
              c.result);
    if (c.name) {
      EXPECT_STREQ(out, c.name);
    }
  }
  // Find mode: the offset of the first character of the set outside quotes.
  char set[] = "/.";
  // Flag 4 turns the destination into the set to look for and its size into the number of
  // characters in it. In "a/b"c.d the slash at offset 2 is inside quotes, so the dot at offset 6
  // is the answer.
  EXPECT_EQ(gp_cobol_to_cname("\"a/b\"c.d", 8, set, 2, 4), 6);
}

// A field without a length holds a name of at most 259 characters: one that goes on is refused,
// into any destination, never cut to its first 259 characters.
TEST(FileNames, AFieldWithoutALengthHoldsAtMost259Characters) {
  const std::string longest = std::string(259, 'a') + " ";
  const std::string longer = std::string(300, 'a') + " ";
  char out[400];
  EXPECT_EQ(gp_cobol_to_cname(longest.c_str(), -1, out, -1, 0), 259);
  EXPECT_EQ(std::strlen(out), 259u);
  EXPECT_EQ(gp_cobol_to_cname(longest.c_str(), -1, out, sizeof out, 0), 259);
  EXPECT_EQ(gp_cobol_to_cname(longer.c_str(), -1, out, -1, 0), 0);
  EXPECT_EQ(gp_cobol_to_cname(longer.c_str(), -1, out, sizeof out, 0), 0);
  EXPECT_EQ(gp_cobol_to_cname(longer.c_str(), -1, nullptr, -1, 2), 0) << "counting";
  // The limit of 259 applies only when no length is given; with 300 stated, all 300 characters are
  // converted.
  EXPECT_EQ(gp_cobol_to_cname(longer.c_str(), 300, out, sizeof out, 0), 300) << "a given length";
  int error = 0;
  // Here error 188 is handed back through the error variable or last_error, while an overlong join
  // or split ends the process with it.
  EXPECT_EQ(rt_fname_parse(longer.c_str(), -1, &error, kParseCobol), nullptr);
  EXPECT_EQ(error, 188);
  FileNameRecord* r = rt_fname_parse(longest.c_str(), -1, &error, kParseCobol);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rt_fname_reparse(r, longer.c_str(), -1, kParseCobol), 0);
  EXPECT_EQ(r->last_error, 188);
  rt_fname_free(r);
}

TEST_F(ConfigChanges, NameToCobolFieldAndBack) {
  char field[16];
  std::memset(field, '#', sizeof field);
  EXPECT_EQ(gp_cname_to_cobol("my file", -1, field, 12), 9);
  EXPECT_EQ(std::string(field, 12), "\"my file\" ##") << "one space, the rest untouched";
  // Thirteen characters do not fit in 12 bytes: the answer is -1 and the first byte is a space, so
  // the field reads as blank instead of holding a shortened name. A size of 0 answers 0, not -1.
  EXPECT_EQ(gp_cname_to_cobol("abcdefghijklm", -1, field, 12), -1);
  EXPECT_EQ(field[0], ' ');
  EXPECT_EQ(gp_cname_to_cobol("abc", -1, field, 0), 0);
  std::memset(field, '#', sizeof field);
  EXPECT_EQ(gp_cname_to_cobol("abcd", -1, field, 4), 4);
  EXPECT_EQ(field[4], '#') << "a full field gets no space";

  rt_config_block.filename_escape_char = '^';
  for (const char* name : {"plain.dat", "with space", "q\"uote", "es^cape", "both ^\" here"}) {
    SCOPED_TRACE(name);
    char wide[300];
    const int n = gp_cname_to_cobol(name, -1, wide, -1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(wide[n], ' ');
    char back[260];
    // Passing n + 1 bytes includes the closing space. The conversion back must consume exactly the
    // n bytes written, so quotes and escapes have to match in both directions.
    EXPECT_EQ(gp_cobol_to_cname(wide, n + 1, back, -1, 0), n);
    EXPECT_STREQ(back, name);
  }
}

TEST(FileNames, TruncationMark) {
  char out[16];
  // The size includes the NUL: 4 characters, three dots and the NUL make 8. Without the mark, 7
  // characters fit.
  EXPECT_STREQ(gp_name_copy_trunc(out, "abcdefghij", 8, 1), "abcd...");
  EXPECT_STREQ(gp_name_copy_trunc(out, "abcdefghij", 8, 0), "abcdefg");
  EXPECT_STREQ(gp_name_copy_trunc(out, "abc", 8, 1), "abc") << "a text that fits is copied whole";
  std::strcpy(out, "keep");
  EXPECT_STREQ(gp_name_copy_trunc(out, "abcdefghij", 3, 1), "keep") << "no room for the mark";
  std::strcpy(out, "0123456789");
  // Source and destination are the same buffer; 2 characters, the mark and the NUL fill the 6
  // bytes.
  EXPECT_STREQ(gp_name_copy_trunc(out, out, 6, 1), "01...");
}

// All elements of a list with the state after each; the final call that sets kPathListDone is
// not listed.
std::vector<std::pair<std::string, uint32_t>> walk(const char* list, int out_size = 260,
                                                   uint32_t state = 0) {
  std::vector<std::pair<std::string, uint32_t>> got;
  const char* cursor = list;
  // The bound turns a list that never reports its end into a failed comparison instead of an
  // endless loop.
  for (int guard = 0; guard < 20; ++guard) {
    char out[400];
    // The state goes in and comes back through the same variable, so it has to survive from one
    // call to the next together with the cursor.
    gp_path_list_next(&cursor, out, out_size, &state);
    if (state & kPathListDone) break;
    got.emplace_back(out, state);
  }
  return got;
}

TEST(FileNames, DirectoryListsSplitAtColonAndSemicolon) {
  using V = std::vector<std::pair<std::string, uint32_t>>;
  EXPECT_EQ(walk("a;b"), (V{{"a", 0}, {"b", kPathListLast}}));
  EXPECT_EQ(walk("a;;b"), (V{{"a", 0}, {"", 0}, {"b", kPathListLast}}));
  EXPECT_EQ(walk("a::b"), (V{{"a", 0}, {"", 0}, {"b", kPathListLast}}));
  EXPECT_EQ(walk("/usr/lib:/opt;x"), (V{{"/usr/lib", 0}, {"/opt", 0}, {"x", kPathListLast}}));
  // A separator at the end yields no extra empty element; the last real element carries
  // kPathListEmptyEnd instead. Empty elements in the middle are returned as "".
  EXPECT_EQ(walk("a;"), (V{{"a", kPathListLast | kPathListEmptyEnd}}));
  EXPECT_EQ(walk("  \"x;y:z\";w"), (V{{"x;y:z", 0}, {"w", kPathListLast}}));
  EXPECT_EQ(walk("\"open"), (V{{"open", kPathListLast | kPathListInQuotes}}));
  EXPECT_EQ(walk(" a b;c", 260, kPathListSpaceEnds),
            (V{{"a", kPathListSpaceEnds | kPathListLast}}));
  const std::string overlong = std::string(300, 'x') + ";y";
  // An element that does not fit comes back empty with the overflow flag, and the walk goes on.
  // The flag covers that element only, since "y" no longer carries it.
  EXPECT_EQ(walk(overlong.c_str()), (V{{"", kPathListOverflow}, {"y", kPathListLast}}));
  EXPECT_EQ(walk(overlong.c_str(), -1).front().first.size(), 300u) << "no limit";
}

TEST(FileNames, DirectoryFieldToInternal) {
  char field[] = "dir1;dir2   ";
  // The field is changed in place: the first directory of the list is kept and a NUL is written
  // after it. That needs a byte behind the name, so a field filled to its last byte, like "abcd"
  // below, is refused.
  EXPECT_EQ(zK_directory_to_internal(12, field), 0);
  EXPECT_STREQ(field, "dir1");
  char spaces[] = "    ";
  EXPECT_EQ(zK_directory_to_internal(4, spaces), -1);
  char full[] = "abcd";
  EXPECT_EQ(zK_directory_to_internal(4, full), -1);
  char nul[] = {'a', 'b', '\0'};
  EXPECT_EQ(zK_directory_to_internal(3, nul), 0);
  EXPECT_STREQ(nul, "ab");
  std::string overlong = std::string(270, 'd') + " ";
  EXPECT_EQ(zK_directory_to_internal(static_cast<int>(overlong.size()), overlong.data()), -1);
}

// With a multi-byte code set recorded at start-up, a character is taken whole: here an escape
// character that is also the trail byte of a UTF-8 letter.
TEST_F(ConfigChanges, MultiByteCharactersAreTakenWhole) {
  rt_config_block.filename_escape_char = 0xA9;
  const char field[] = "caf\xC3\xA9 x";
  char out[32];
  // The code set is recorded by the init hook, which ran when the library was attached.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.utf8"), nullptr);
  // The code set is read in the init hook, so a changed locale has no effect until the module has
  // been tidied and initialised again.
  rt_fname_tidy(nullptr);
  rt_fname_init();
  EXPECT_EQ(gp_cobol_to_cname(field, sizeof field - 1, out, sizeof out, 0), 5);
  EXPECT_STREQ(out, "caf\xC3\xA9");
  char back[32];
  EXPECT_EQ(gp_cname_to_cobol("caf\xC3\xA9", -1, back, sizeof back), 5) << "nothing doubled";
  const char* cursor = "caf\xC3\xA9;x";
  uint32_t state = 0;
  gp_path_list_next(&cursor, out, sizeof out, &state);
  EXPECT_STREQ(out, "caf\xC3\xA9");
  // The fixture restores only the configuration block, so the locale has to be put back by hand
  // and recorded again, or later tests in this process would inherit it. The same field now
  // consumes all 7 bytes instead of 5.
  std::setlocale(LC_CTYPE, "C");
  rt_fname_tidy(nullptr);
  rt_fname_init();
  EXPECT_EQ(gp_cobol_to_cname(field, sizeof field - 1, out, sizeof out, 0), 7);
  EXPECT_STREQ(out, "caf\xC3 x") << "byte by byte, the escape takes the space";
}

TEST(FileNames, ThreadsShareThePool) {
  std::vector<std::thread> threads;
  // The four sets exist before the first thread starts and each thread touches only its own, so no
  // lock is needed here and the pool is the only thing they contend for.
  std::vector<std::set<FileNameRecord*>> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &seen] {
      const std::string name = "/dir" + std::to_string(t) + "/file.dat";
      for (int i = 0; i < 2000; ++i) {
        int error = 0;
        FileNameRecord* r = rt_fname_parse(name.c_str(), -1, &error, kParseCopy | kParseUpper);
        // The null check must come first, as the other two tests read through the record. In
        // "/dir2" the character at index 4 is the thread's digit, so a record handed to two
        // threads at once would show up as a wrong directory.
        if (r == nullptr || std::strcmp(r->upper_base, "FILE") != 0 ||
            r->directory[4] != '0' + t) {
          ADD_FAILURE() << "record " << i << " of thread " << t;
          return;
        }
        seen[t].insert(r);
        rt_fname_free(r);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<FileNameRecord*> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  // Each thread holds at most one record at a time, so four threads making 8000 parses between
  // them need no more than four distinct records.
  EXPECT_LE(all.size(), 4u) << "records go back to the pool and are taken again";
}

}  // namespace
