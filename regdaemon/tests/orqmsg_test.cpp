// The message catalogue: composition, cutting, language files along COBDIR, typed inserts and
// the helpers around them.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/orqmsg.h"

namespace {

// Compares the exact text, length and return code that the message calls give for fixed numbers,
// flags and inserts. The helper get() sends a lookup through message_get with a buffer that starts
// as "unchanged"; a failing code comes back as "rc=N:" plus the buffer, so one string comparison
// covers both the code and whether anything was written. Where a text comes from depends on COBDIR
// and the locale variables, which belong to the whole process, so the cases that look texts up set
// or unset COBDIR first. The fixture makes temporary directories for the cases that need language
// files.
std::string get(int number, int flags, std::initializer_list<MsgInsert> inserts = {},
                const char* component = "ORQTCP2") {
  char buffer[300] = "unchanged";
  const int rc = message_get(number, buffer, sizeof buffer, nullptr, component, flags, inserts);
  return rc == kMsgOk ? std::string(buffer) : "rc=" + std::to_string(rc) + ":" + buffer;
}

TEST(OrqMsg, BuiltInMessages) {
  unsetenv("COBDIR");
  // Flags 0 writes component, number and text; 1 drops the component, as in "0118E"; 3 drops the
  // number too and leaves just the text with its own severity letter, if it has one.
  EXPECT_EQ(get(117, 0),
            "ORQTCP2-0117E ORQTCP2 failed to initialize the network. Ensure TCP/IP is loaded.");
  EXPECT_EQ(get(101, 3, {msg_text("4.14.02.17")}), "ORQTCP2 Version 4.14.02.17");
  EXPECT_EQ(get(118, 1),
            "0118E ORQTCP2 could not find port number for zkcobol in the 'services' file.");
  EXPECT_EQ(get(111, 3, {msg_number(-7)}),
            "E Failed to add ORQTCP2 as a service. Failure code = -7.");
  EXPECT_EQ(get(16, 3, {msg_text("X")}), "E Cannot find X2 -  cannot be used without a 2 process.");
  // Neither 170 nor -1 has a message: the code is 54 and the buffer keeps what it held.
  EXPECT_EQ(get(170, 0), "rc=54:unchanged");
  EXPECT_EQ(get(-1, 0), "rc=54:unchanged");
}

TEST(OrqMsg, CutToTheBuffer) {
  unsetenv("COBDIR");
  char buffer[10];
  size_t length = 0;
  // Ten bytes hold nine characters and the terminator, and the length reported is that of the cut
  // text, not of the whole message.
  EXPECT_EQ(message_get(117, buffer, sizeof buffer, &length, "ORQTCP2", 0), kMsgCut);
  EXPECT_STREQ(buffer, "ORQTCP2-0");
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(message_fetch(false, 117, buffer, sizeof buffer, &length, 3, nullptr), kMsgCut);
  EXPECT_STREQ(buffer, "E ORQTCP2");
}

TEST(OrqMsg, InsertsOfTheWrongKindGiveEmptyText) {
  unsetenv("COBDIR");
  // The insert is a text where the message wants a number, so its place stays empty, and the %n in
  // it must never be taken as a format.
  EXPECT_EQ(get(111, 3, {msg_text("%n%n")}),
            "E Failed to add ORQTCP2 as a service. Failure code = .");
  EXPECT_EQ(get(111, 3), "E Failed to add ORQTCP2 as a service. Failure code = .");
  EXPECT_EQ(get(101, 3, {msg_number(4)}), "ORQTCP2 Version ");
}

// Language files in two COBDIR directories.
class LanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/orqmsg_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    mkdir((root_ + "/one").c_str(), 0700);
    mkdir((root_ + "/two").c_str(), 0700);
    // The directories are separated by a semicolon and searched from left to right.
    setenv("COBDIR", (root_ + "/one;" + root_ + "/two").c_str(), 1);
    // These two outrank LANG and would otherwise decide the language in place of the German set
    // below.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "de_DE.UTF-8", 1);
  }
  // COBDIR and LANG stay set after the directory is gone, so a later case has to set up its own.
  void TearDown() override {
    const std::string command = "rm -rf '" + root_ + "'";
    (void)std::system(command.c_str());
  }
  void write(const std::string& path, const std::string& text) {
    std::ofstream(root_ + "/" + path, std::ios::binary) << text;
  }
  std::string root_;
};

TEST_F(LanguageFiles, FileLinesReplaceBuiltInTexts) {
  // A line's number is the message number plus one: 0119 holds message 118. The lines are out of
  // order, mix both line endings and finish with one of 300 characters, which a search that finds
  // nothing must get past.
  write("two/ORQ08.LNG",
        "header line\r\n"
        "0119 E ORQTCP2 findet keine Portnummer.\r\n"
        "0102 W Test\n"
        "0112 E Fehler %s und %d.\n"
        "0003\n" +
            std::string(300, '7') + "\n");
  EXPECT_EQ(get(118, 0), "ORQTCP2-0118E ORQTCP2 findet keine Portnummer.");
  EXPECT_EQ(get(101, 3, {msg_text("4.14.02.17")}), "W Test");
  // The file's text has two places but one insert was passed, a number in the position of %s;
  // neither place is filled and the words around them stay.
  EXPECT_EQ(get(111, 3, {msg_number(5)}), "E Fehler  und .");
  EXPECT_EQ(get(2, 1), "0002");  // a line shorter than six characters is an empty text
  EXPECT_EQ(get(117, 1),
            "0117E ORQTCP2 failed to initialize the network. Ensure TCP/IP is loaded.");

  char buffer[64];
  // With true as first argument the built-in texts are no fallback: a message the file lacks is an
  // error.
  EXPECT_EQ(message_fetch(true, 117, buffer, sizeof buffer, nullptr, 0, "X"), kMsgNoSuchMessage);
  EXPECT_EQ(message_fetch(true, 101, buffer, sizeof buffer, nullptr, 0, "X"), kMsgOk);
  EXPECT_STREQ(buffer, "X-0101W Test");
}

TEST_F(LanguageFiles, NameIsTriedAsWrittenThenInLowerCase) {
  write("two/orq08.lng", "header\n0119 lower\n");
  EXPECT_EQ(get(118, 3), "lower");
  // This file is made after a lookup has already found the other one, so the choice of file must
  // not be kept between calls.
  write("one/ORQ08.LNG", "header\n0119 upper\n");
  EXPECT_EQ(get(118, 3), "upper");
}

TEST_F(LanguageFiles, FrenchCanadianPicksItsOwnFile) {
  write("one/ORQ07.LNG", "header\n0119 france\n");
  write("one/ORQ02.LNG", "header\n0119 canada\n");
  setenv("LANG", "fr_CA", 1);
  EXPECT_EQ(get(118, 3), "canada");
  // Only fr_CA has a file number of its own, 2; other French locales share 7.
  setenv("LANG", "fr_BE.UTF-8", 1);
  EXPECT_EQ(get(118, 3), "france");
  unsetenv("COBDIR");
  FILE* file = nullptr;
  EXPECT_EQ(language_file_open(&file), kMsgNoLanguageFile);
}

TEST(OrqMsg, LanguageNumbers) {
  struct Case {
    const char* lc_all;
    const char* lang;
    int number;
  };
  // A null leaves the variable unset. LC_ALL wins over LANG, but an empty LC_ALL counts as unset,
  // and an unlisted language such as ko_KR falls back to 1.
  const Case cases[] = {
      {nullptr, "da_DK", 3},  {nullptr, "de_DE.UTF-8", 8}, {nullptr, "en_GB", 5},
      {nullptr, "en_US", 1},  {nullptr, "es_ES", 12},      {nullptr, "fi_FI", 6},
      {nullptr, "fr_CA", 2},  {nullptr, "fr_FR", 7},       {nullptr, "it_IT", 9},
      {nullptr, "ja_JP", 20}, {nullptr, "nl_NL", 4},       {nullptr, "nb_NO", 10},
      {nullptr, "nn_NO", 10}, {nullptr, "no_NO", 10},      {nullptr, "pt_BR", 11},
      {nullptr, "sv_SE", 13}, {nullptr, "C", 1},           {nullptr, "POSIX", 1},
      {nullptr, "ko_KR", 1},  {nullptr, nullptr, 1},       {"de_DE", "fr_FR", 8},
      {"", "sv_SE", 13},
  };
  unsetenv("LC_MESSAGES");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lang ? c.lang : "-"));
    if (c.lc_all) setenv("LC_ALL", c.lc_all, 1);
    else unsetenv("LC_ALL");
    if (c.lang) setenv("LANG", c.lang, 1);
    else unsetenv("LANG");
    EXPECT_EQ(language_number(), c.number);
  }
}

TEST(OrqMsg, Compose) {
  char out[300];
  size_t length = 0;
  // For a line from a file the leading "0119 " and the line ending are removed, and the number
  // printed is the one passed in: "C-0118" and "E text" make 12 characters.
  EXPECT_EQ(message_compose(out, sizeof out, "0119 E text\r\n", true, 118, "C", 0, &length), 12u);
  EXPECT_STREQ(out, "C-0118E text");
  const std::string big(400, 'x');
  // The result stops at 255 characters although the buffer has room for 299.
  EXPECT_EQ(message_compose(out, sizeof out, big.c_str(), false, 1, "C", 0, &length), 255u);
  EXPECT_EQ(message_compose(out, 5, "abcdef", false, 1, nullptr, 3, &length), 4u);
  EXPECT_STREQ(out, "abcd");
}

TEST(OrqMsg, InsertArgs) {
  char text[64] = "open %FILE% in %DIR%, %x";
  const char* const two[] = {"a.dat", "/tmp"};
  size_t length = 0;
  // Arguments fill the places by position, whatever the names between the percent signs; "%x" has
  // no closing sign and stays.
  EXPECT_EQ(message_insert_args(text, sizeof text, &length, 2, two), 22u);
  EXPECT_STREQ(text, "open a.dat in /tmp, %x");
  char again[64] = "%A% and %B%";
  const char* const one[] = {"it"};
  // With fewer arguments than places, the last place here repeats the one argument.
  message_insert_args(again, sizeof again, nullptr, 1, one);
  EXPECT_STREQ(again, "it and it");
  char cut[8] = "%A%xyz";
  const char* const longer[] = {"123456789"};
  EXPECT_EQ(message_insert_args(cut, sizeof cut, nullptr, 1, longer), 7u);
  EXPECT_STREQ(cut, "1234567");
}

TEST(OrqMsg, ListAll) {
  unsetenv("COBDIR");
  std::vector<char> buffer(64 * 1024);
  size_t position = 0;
  ASSERT_EQ(message_list_all(buffer.data(), buffer.size(), &position, "NET"), 0);
  std::vector<std::string> entries;
  // Stopping one byte short of position keeps a lone closing NUL from counting as an entry, while
  // an empty message in the middle, such as 52, still counts.
  for (size_t i = 0; i + 1 < position;) {
    entries.emplace_back(buffer.data() + i);
    i += entries.back().size() + 1;
  }
  ASSERT_EQ(entries.size(), static_cast<size_t>(kMessageCount));
  EXPECT_EQ(buffer[position - 1], '\0');
  EXPECT_EQ(entries[0], "0000I A NET call has completed correctly.");
  EXPECT_EQ(entries[52], "");
  EXPECT_EQ(entries[101], "ORQTCP2-0101ORQTCP2 Version 99");
  EXPECT_EQ(entries[167], "ORQTCP2-0167  ZKDS startup options:");

  char small[40];
  // position comes in holding the end of the full list, so the check below also shows that it is
  // set afresh.
  EXPECT_EQ(message_list_all(small, sizeof small, &position, "NET"), kMsgCut);
  EXPECT_LE(position, sizeof small);
  EXPECT_EQ(small[position - 1], '\0');
}

TEST(OrqMsg, FileClose) {
  EXPECT_EQ(file_close(std::tmpfile()), 0);
  EXPECT_EQ(file_close(nullptr), -1);
}

}  // namespace
