// File-name library routines: split and join through the big-endian block as tables, the
// call-by-number split and join, the conversions, and the program-directory lists read and changed
// through the environment.
#include "rts/io/rtfnlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cobenviron.h"
#include "cobinit.h"
#include "rts/core/rttune.h"

namespace {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Restores the configuration block around a test that changes it.
class ConfigChanges : public testing::Test {
 protected:
  void SetUp() override { rt_config_save(&saved_); }
  void TearDown() override { rt_config_restore(&saved_); }
  RtsConfigBlock saved_;
};

// --- Split ---------------------------------------------------------------------------------------

struct SplitCase {
  const char* field;  // the buffer's text; the rest of the buffer is spaces
  uint8_t options;
  int result;
  int path_offset, path_length, base_offset, base_length, ext_offset, ext_length;
  int name_length, device_length, flags;
  const char* after;  // the buffer's start afterwards (null: unchanged)
};

TEST(SplitFilename, FillsTheBlock) {
  const SplitCase cases[] = {
      {"/dir/file.txt", 0, 0, 1, 5, 6, 4, 11, 3, 13, 5, 0, nullptr},
      {"*.cbl", 0, 0, 1, 0, 1, 1, 3, 3, 5, 0, 0x1, nullptr},
      {"/a?/x.c", 0, 0, 1, 4, 5, 1, 7, 1, 7, 4, 0x2, nullptr},
      // Quoted with a space: the quotes stay, the offsets count past the opening one.
      {"\"/my dir/a b.txt\"", 0, 0, 2, 8, 10, 3, 14, 3, 17, 8, 0x4, nullptr},
      // Quotes that are not needed are dropped from the buffer.
      {"\"sub/f.c\"", 0, 0, 1, 4, 5, 1, 7, 1, 7, 4, 0, "sub/f.c "},
      {"LPT1", 0, 0, 1, 4, 5, 0, 5, 0, 4, 4, 0, nullptr},
      {"\"|sort -r\"", 0, 0, 2, 8, 10, 0, 10, 0, 10, 8, 0x4, nullptr},
      {"file.", 0, 0, 1, 0, 1, 4, 5, 1, 5, 0, 0, nullptr},
      {"..", 0, 0, 1, 2, 3, 0, 3, 0, 2, 2, 0, nullptr},
      {"//srv/share/f", 0, 0, 1, 12, 13, 1, 14, 0, 13, 6, 0, nullptr},
      // No drive letters: "C:" is an ordinary first component.
      {"C:/f.c", 0, 0, 1, 3, 4, 1, 6, 1, 6, 3, 0, nullptr},
      {"/dir/file.txt", 0x1, 0, 1, 5, 6, 4, 11, 3, 13, 5, 0, "/DIR/FILE.TXT"},
      {"a//b", 0, 4, 0, 0, 0, 0, 0, 0, 4, 0, 0, nullptr},
      {"...\\x", 0, 4, 0, 0, 0, 0, 0, 0, 5, 0, 0, nullptr},
      {"", 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"\"open", 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.field);
    char buffer[40];
    std::memset(buffer, ' ', sizeof buffer);
    std::memcpy(buffer, c.field, std::strlen(c.field));
    FileNameSplitBlock block;
    std::memset(&block, 0xEE, sizeof block);
    block.options = c.options;
    put16(block.buffer_size, sizeof buffer);
    ASSERT_EQ(CBL_SPLIT_FILENAME(&block, buffer), c.result);
    EXPECT_EQ(get16(block.name_length), c.name_length);
    EXPECT_EQ(std::string(buffer, std::strlen(c.after ? c.after : c.field)),
              c.after ? c.after : c.field);
    if (c.result != 0) continue;
    EXPECT_EQ(get16(block.path_offset), c.path_offset);
    EXPECT_EQ(get16(block.path_length), c.path_length);
    EXPECT_EQ(get16(block.base_offset), c.base_offset);
    EXPECT_EQ(get16(block.base_length), c.base_length);
    EXPECT_EQ(get16(block.extension_offset), c.ext_offset);
    EXPECT_EQ(get16(block.extension_length), c.ext_length);
    EXPECT_EQ(get16(block.device_length), c.device_length);
    EXPECT_EQ(block.flags, c.flags);
    // Fields split does not write.
    EXPECT_EQ(get16(block.output_size), 0xEEEE);
  }
}

TEST(SplitFilename, TextNamesAndBufferLimits) {
  FileNameSplitBlock block{};
  block.options = 0x2;
  char text[] = "d/x.y\0more";
  put16(block.buffer_size, sizeof text);
  ASSERT_EQ(CBL_SPLIT_FILENAME(&block, text), 0);
  EXPECT_EQ(get16(block.name_length), 5);
  EXPECT_EQ(get16(block.base_offset), 3);
  // Without a NUL the whole buffer is the name.
  char bare[3] = {'a', '.', 'b'};
  put16(block.buffer_size, sizeof bare);
  ASSERT_EQ(CBL_SPLIT_FILENAME(&block, bare), 0);
  EXPECT_EQ(get16(block.name_length), 3);
  EXPECT_EQ(get16(block.extension_offset), 3);

  put16(block.buffer_size, 0);
  EXPECT_EQ(CBL_SPLIT_FILENAME(&block, text), 4);

  // 260 characters and more: a field does not convert, a text is counted.
  std::string longest(300, 'a');
  put16(block.buffer_size, 300);
  block.options = 0;
  EXPECT_EQ(CBL_SPLIT_FILENAME(&block, longest.data()), 4);
  EXPECT_EQ(get16(block.name_length), 0);
  block.options = 0x2;
  EXPECT_EQ(CBL_SPLIT_FILENAME(&block, longest.data()), 4);
  EXPECT_EQ(get16(block.name_length), 300);
}

TEST_F(ConfigChanges, SplitLeavesAFieldWhosePlainFormDoesNotFit) {
  rt_config_block.filename_escape_char = '^';
  // "a^ b" is the name "a b", whose plain form "a b" in quotes needs 5 bytes of the 4.
  char field[4] = {'a', '^', ' ', 'b'};
  FileNameSplitBlock block{};
  put16(block.buffer_size, sizeof field);
  EXPECT_EQ(CBL_SPLIT_FILENAME(&block, field), 4);
  EXPECT_EQ(get16(block.name_length), 0xFFFF);
  EXPECT_EQ(std::string(field, 4), "a^ b");
  // With room it is written back quoted.
  char wide[8] = {'a', '^', ' ', 'b', ' ', ' ', ' ', ' '};
  put16(block.buffer_size, sizeof wide);
  ASSERT_EQ(CBL_SPLIT_FILENAME(&block, wide), 0);
  EXPECT_EQ(std::string(wide, 6), "\"a b\" ");
  EXPECT_EQ(block.flags, 0x4);
  EXPECT_EQ(get16(block.base_offset), 2);
  EXPECT_EQ(get16(block.base_length), 3);
}

TEST_F(ConfigChanges, DeviceNamesSplitAsNamesWhileDetectionIsOff) {
  rt_config_block.device_name_detection = 0;
  char field[] = "LPT1 ";
  FileNameSplitBlock block{};
  put16(block.buffer_size, sizeof field - 1);
  ASSERT_EQ(CBL_SPLIT_FILENAME(&block, field), 0);
  EXPECT_EQ(get16(block.path_length), 0);
  EXPECT_EQ(get16(block.base_length), 4);
  EXPECT_EQ(get16(block.device_length), 0);
}

// --- Join ----------------------------------------------------------------------------------------

struct JoinCase {
  const char* path;
  const char* base;
  const char* extension;
  uint8_t options;
  uint8_t flags;
  int result;
  const char* joined;  // what the output starts with
};

TEST(JoinFilename, BuildsTheName) {
  const JoinCase cases[] = {
      {"/dir", "file", "txt", 0, 0, 0, "/dir/file.txt "},
      {"/dir/", "file", "txt", 0, 0, 0, "/dir/file.txt "},
      {"d", "/x", "", 0, 0, 0, "d/x "},
      {"", "file", ".c", 0, 0, 0, "file.c "},
      // No drive letters: a letter or a letter and a colon is a directory like any other.
      {"C", "file", "txt", 0, 0, 0, "C/file.txt "},
      {"C:", "file", "txt", 0, 0, 0, "C:/file.txt "},
      {"/dir", "file", "txt", 0x1, 0, 0, "/DIR/FILE.TXT "},
      {"/dir", "file", "txt", 0x2, 0, 0, "/dir/file.txt"},
      // As they stand: the space is part of the base, and the COBOL result is quoted.
      {"/d", "my file", "c", 0, 0x4, 0, "\"/d/my file.c\" "},
      {"/d", "a|b", "c", 0, 0, 4, nullptr},
      {"LPT1", "", "", 0, 0, 0, "LPT1 "},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "|" + c.base + "|" + c.extension);
    FileNameSplitBlock block{};
    block.options = c.options;
    block.flags = c.flags;
    put16(block.path_offset, 1);
    put16(block.path_length, static_cast<int>(std::strlen(c.path)));
    put16(block.base_offset, 1);
    put16(block.base_length, static_cast<int>(std::strlen(c.base)));
    put16(block.extension_offset, 0);  // 0 is the start too
    put16(block.extension_length, static_cast<int>(std::strlen(c.extension)));
    char output[40];
    std::memset(output, '#', sizeof output);
    put16(block.output_size, sizeof output);
    ASSERT_EQ(CBL_JOIN_FILENAME(&block, output, c.path, c.base, c.extension), c.result);
    if (c.result != 0) continue;
    const size_t n = (c.options & 0x2) ? std::strlen(c.joined) + 1 : std::strlen(c.joined);
    EXPECT_EQ(std::string(output, n), std::string(c.joined, n));
    EXPECT_EQ(get16(block.name_length), n - 1);
    EXPECT_EQ(output[n], '#');  // one terminator, the rest untouched
  }
}

class JoinFields : public testing::Test {
 protected:
  // Selects the three parts as whole fields of the given lengths.
  void select(int path_length, int base_length, int ext_length, int output_size) {
    block_ = FileNameSplitBlock{};
    put16(block_.path_offset, 1);
    put16(block_.path_length, path_length);
    put16(block_.base_offset, 1);
    put16(block_.base_length, base_length);
    put16(block_.extension_offset, 1);
    put16(block_.extension_length, ext_length);
    put16(block_.output_size, output_size);
  }
  FileNameSplitBlock block_;
  char output_[400];
};

TEST_F(JoinFields, PartsAreCobolFieldsAtTheirOffsets) {
  const char path[] = "xx/dir   ";
  const char base[] = "file     ";
  const char ext[] = "\"t x\"    ";
  select(7, 9, 9, sizeof output_);
  put16(block_.path_offset, 3);
  ASSERT_EQ(CBL_JOIN_FILENAME(&block_, output_, path, base, ext), 0);
  EXPECT_EQ(std::string(output_, 16), "\"/dir/file.t x\" ");
  EXPECT_EQ(get16(block_.name_length), 15);
}

TEST_F(JoinFields, TooShortOrTooLongAnswersOne) {
  select(4, 4, 3, 12);  // "/dir/file.txt" needs 13
  EXPECT_EQ(CBL_JOIN_FILENAME(&block_, output_, "/dir", "file", "txt"), 1);
  EXPECT_EQ(get16(block_.name_length), 13);
  select(4, 4, 3, 0);
  EXPECT_EQ(CBL_JOIN_FILENAME(&block_, output_, "/dir", "file", "txt"), 1);

  const std::string path(200, 'p');
  const std::string base(70, 'b');
  select(200, 70, 0, sizeof output_);
  EXPECT_EQ(CBL_JOIN_FILENAME(&block_, output_, path.c_str(), base.c_str(), ""), 1);
  // A base longer than a base may be is refused, not cut to a different name.
  const std::string long_base(258, 'b');
  select(0, 258, 0, sizeof output_);
  EXPECT_EQ(CBL_JOIN_FILENAME(&block_, output_, "", long_base.c_str(), ""), 1);
}

TEST_F(ConfigChanges, CallByNumberSplitKeepsCaseAndQuotesParts) {
  rt_config_block.case_sensitivity = 0;  // names keep their case all the same
  char path[20];
  char base[20];
  char ext[20];
  ASSERT_EQ(_zKiD78C("/Dir/Read Me.Txt   ", path, base, ext), 0);
  // The field's first space ends the name.
  EXPECT_EQ(std::string(path, 6), "/Dir/ ");
  EXPECT_EQ(std::string(base, 5), "Read ");
  EXPECT_EQ(std::string(ext, 1), " ");
  ASSERT_EQ(_zKiD78C("\"/Dir/Read Me.Txt\" ", path, base, ext), 0);
  EXPECT_EQ(std::string(path, 6), "/Dir/ ");
  EXPECT_EQ(std::string(base, 10), "\"Read Me\" ");
  EXPECT_EQ(std::string(ext, 4), "Txt ");

  std::memset(path, 'x', sizeof path);
  std::memset(base, 'x', sizeof base);
  std::memset(ext, 'x', sizeof ext);
  ASSERT_EQ(_zKiD78C("a//b ", path, base, ext), 0);
  EXPECT_EQ(std::string(path, 2), " x");
  EXPECT_EQ(std::string(base, 2), " x");
  EXPECT_EQ(std::string(ext, 2), " x");
}

TEST(CallByNumber, JoinAnswersTheLength) {
  char output[40];
  EXPECT_EQ(_zKiD78D(output, "/Dir ", "file ", "txt "), 13);
  EXPECT_EQ(std::string(output, 14), "/Dir/file.txt ");
  EXPECT_EQ(_zKiD78D(output, "/d ", "\"a b\" ", "c "), 10);
  EXPECT_EQ(std::string(output, 11), "\"/d/a b.c\" ");
  // A base that does not convert is not cut short.
  const std::string long_base(300, 'b');
  EXPECT_EQ(_zKiD78D(output, "/d ", long_base.c_str(), " "), -1);
  EXPECT_EQ(output[0], ' ');
}

TEST_F(ConfigChanges, CallByNumberJoinKeepsShortPartsWhileLongNamesAreOff) {
  rt_config_block.long_filenames = 0;
  char output[40];
  EXPECT_EQ(_zKiD78D(output, "/d ", "abcdefgh ", "c "), 13);
  EXPECT_EQ(_zKiD78D(output, "/d ", "abcdefghijklm ", "c "), -1);
}

// --- Conversion ----------------------------------------------------------------------------------

TEST(FilenameConvert, BothDirectionsUpperCaseAndFind) {
  char out[32];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(CBL_FILENAME_CONVERT(0x1, "my file", out, -1, sizeof out), 9);
  EXPECT_EQ(std::string(out, 10), "\"my file\" ");
  EXPECT_EQ(CBL_FILENAME_CONVERT(0x5, "a.b", out, -1, sizeof out), 3);
  EXPECT_EQ(std::string(out, 4), "A.B ");
  // A field too small answers -1 with a space in its first byte, and nothing is upper-cased.
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(CBL_FILENAME_CONVERT(0x5, "abcdef", out, -1, 3), -1);
  EXPECT_EQ(std::string(out, 4), " ###");

  EXPECT_EQ(CBL_FILENAME_CONVERT(0x0, "\"a b\".c rest", out, 12, sizeof out), 7);
  EXPECT_STREQ(out, "a b.c");
  EXPECT_EQ(CBL_FILENAME_CONVERT(0x4, "x/y.z ", out, 6, sizeof out), 5);
  EXPECT_STREQ(out, "X/Y.Z");
  EXPECT_EQ(CBL_FILENAME_CONVERT(0x2, "a b  ", out, 5, sizeof out), 5);
  EXPECT_STREQ(out, "a b  ");
  // Find: the first unquoted character of the set.
  char set[] = "./";
  EXPECT_EQ(CBL_FILENAME_CONVERT(0x8, "\"a.b\"/c ", set, 8, 2), 5);
  // Without a destination the conversion only counts, and find is off.
  EXPECT_EQ(CBL_FILENAME_CONVERT(0x8, "ab.c ", nullptr, 5, 0), 4);
  EXPECT_EQ(CBL_FILENAME_CONVERT(0x1, "ab c", nullptr, -1, 0), 6);
  EXPECT_EQ(CBL_FILENAME_MAX_LENGTH(), 259);
}

// --- Program-directory lists ---------------------------------------------------------------------

class DirectoryLists : public testing::Test {
 protected:
  void SetUp() override { cobinit(); }
  static std::string get(int32_t selector) {
    int32_t length = 0;
    EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_GET(selector, &length, nullptr), 0);
    std::string value(static_cast<size_t>(length) + 1, '#');
    length += 1;
    EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_GET(selector, &length, value.data()), 0);
    EXPECT_EQ(value[static_cast<size_t>(length)], '\0');
    value.resize(static_cast<size_t>(length));
    return value;
  }
};

TEST_F(DirectoryLists, SetPlacesADirectoryOnceKeepingCaseAndNeighbours) {
  ASSERT_EQ(cobputenv("COBDIR=/one;/Two;;/three:/Four"), 0);
  ASSERT_EQ(CBL_PROGRAM_DIR_SEARCH_SET(0x2, "/three"), 0);
  EXPECT_EQ(get(0), "/three;/one;/Two;/Four;");
  EXPECT_STREQ(std::getenv("COBDIR"), "/three;/one;/Two;/Four;");
  // Compared as written: "/two" is another directory than "/Two".
  ASSERT_EQ(CBL_PROGRAM_DIR_SEARCH_SET(0x4, "/two"), 0);
  EXPECT_EQ(get(0), "/three;/one;/Two;/Four;/two;");
  ASSERT_EQ(CBL_PROGRAM_DIR_SEARCH_SET(0x4, "/one"), 0);
  EXPECT_EQ(get(0), "/three;/Two;/Four;/two;/one;");

  ASSERT_EQ(CBL_PROGRAM_DIR_SEARCH_SET(0x0, "/only"), 0);
  EXPECT_EQ(get(0), "/only");
}

TEST_F(DirectoryLists, SetKeepsAQuotedElementWholeAndStartsAnUnsetList) {
  ASSERT_EQ(cobputenv("COBPATH=\"/a;b\":/c"), 0);
  ASSERT_EQ(CBL_PROGRAM_DIR_SEARCH_SET(0x5, "/d"), 0);
  EXPECT_EQ(get(1), "\"/a;b\";/c;/d;");
  ASSERT_EQ(cobputenv("COBDIR="), 0);
  ASSERT_EQ(CBL_PROGRAM_DIR_SEARCH_SET(0x2, "/x"), 0);
  EXPECT_EQ(get(0), "/x;");
}

TEST_F(DirectoryLists, SelectorsOutsideTheRoutinesAnswerOne) {
  for (int32_t selector : {0x6, 0x7, 0x8, 0x10, -1}) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_SET(selector, "/x"), 1);
  }
  int32_t length = 10;
  char buffer[10];
  EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_GET(2, &length, buffer), 1);
  EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_GET(-1, &length, buffer), 1);
}

TEST_F(DirectoryLists, GetAsksForTheLengthOrCopiesWhatFits) {
  ASSERT_EQ(cobputenv("COBDIR=/abc"), 0);
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  int32_t length = 0;
  EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_GET(0, &length, buffer), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer[0], '#');
  length = 4;  // no room for the NUL
  EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_GET(0, &length, buffer), 2);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer[0], '#');
  length = 5;
  EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_GET(0, &length, buffer), 0);
  EXPECT_STREQ(buffer, "/abc");

  ASSERT_EQ(cobputenv("COBPATH="), 0);
  length = sizeof buffer;
  EXPECT_EQ(CBL_PROGRAM_DIR_SEARCH_GET(1, &length, buffer), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buffer[0], '\0');
}

}  // namespace
