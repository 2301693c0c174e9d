// Daemon utilities: ORQ.INI look-ups, trace output and its log copy, settings, and the helpers.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "regdaemon/orqutils.h"

namespace {

// An unreadable file comes back as an empty string, so a missing file shows up as a failed
// comparison, not as an error of its own.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the code
// under test opens the file. Earlier content is replaced.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test runs in its own process, in a fresh directory that is also the current one.
class OrqUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orqutils_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Relative names in the tests, such as orqtcp2.log or fatal.out, land in this directory and go
    // away with it in TearDown.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ini_ = dir_ + "/ORQ.INI";
    setenv("ORQ_INI", ini_.c_str(), 1);
    output_ = std::tmpfile();
    ASSERT_NE(output_, nullptr);
  }
  void TearDown() override {
    std::fclose(output_);
    std::string command = "rm -rf '" + dir_ + "'";
    (void)std::system(command.c_str());
  }
  // What trace_print wrote to output_ so far.
  std::string printed() {
    // Flush before moving the position, or buffered trace text would be missed. Reading goes from
    // the start to end of file, so each call returns the whole output and a trace_print may follow
    // directly.
    std::fflush(output_);
    std::rewind(output_);
    std::string text;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, output_)) > 0) text.append(chunk, n);
    return text;
  }
  std::string lookup(const char* default_value = "dflt") {
    // The preset differs from the default, so a look-up that wrote nothing would return
    // "untouched" and not pass for one that fell back to the default.
    char value[64] = "untouched";
    ini_get_value("orqtcp-base", "close_negotiate", default_value, value, sizeof value);
    return value;
  }

  std::string dir_;
  std::string ini_;
  FILE* output_ = nullptr;
};

// ---- ORQ.INI ----

struct IniCase {
  const char* name;
  std::string content;
  const char* expected;
};

TEST_F(OrqUtils, IniLineRules) {
  // A 300-character comment whose tail spells a valid entry: a reader that takes long lines in
  // pieces must not treat the rest as a line of its own.
  const std::string long_comment = ";" + std::string(280, 'x') + "close_negotiate=yes";
  // Here "dflt" means not found. The header must be the whole line, the key must start its line
  // after blanks or tabs and be followed directly by "=", and the section ends at the next header.
  const IniCase cases[] = {
      {"plain entry", "[orqtcp-base]\nclose_negotiate=no\n", "no"},
      {"blank before =", "[orqtcp-base]\nclose_negotiate = no\n", "dflt"},
      {"bare [ header", "[\nclose_negotiate=no\n", "dflt"},
      {"prefix header", "[orqtcp-\nclose_negotiate=no\n", "dflt"},
      {"header with tail", "[orqtcp-base] x\nclose_negotiate=no\n", "dflt"},
      {"CRLF file", "[orqtcp-base]\r\nclose_negotiate=no\r\n", "no"},
      {"long line skipped whole", "[orqtcp-base]\n" + long_comment + "\n", "dflt"},
      {"leading blanks and tabs", "[orqtcp-base]\n \t close_negotiate=yes\n", "yes"},
      {"comment", "[orqtcp-base]\n;close_negotiate=no\n", "dflt"},
      {"next header ends search", "[orqtcp-base]\n[x]\nclose_negotiate=no\n", "dflt"},
      {"first match", "[orqtcp-base]\nclose_negotiate=a\nclose_negotiate=b\n", "a"},
      {"value after first =", "[orqtcp-base]\nclose_negotiate=a=b\n", "a=b"},
      {"other section", "[orqtcp-servers]\nclose_negotiate=no\n", "dflt"},
      {"entry before section", "close_negotiate=no\n[orqtcp-base]\n", "dflt"},
      {"no line end at the end", "[orqtcp-base]\nclose_negotiate=no", "no"},
      {"key is case-sensitive", "[orqtcp-base]\nCLOSE_NEGOTIATE=no\n", "dflt"},
      {"longer key", "[orqtcp-base]\nclose_negotiate_x=no\n", "dflt"},
  };
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(ini_, c.content);
    FILE* file = std::fopen(ini_.c_str(), "r");
    ASSERT_NE(file, nullptr);
    // ini_find_in_stream takes no default, so the buffer is preset and must still hold "dflt" when
    // nothing matches.
    char value[64] = "dflt";
    ini_find_in_stream(file, "orqtcp-base", "close_negotiate", value, sizeof value);
    std::fclose(file);
    EXPECT_STREQ(value, c.expected);
  }
}

TEST_F(OrqUtils, IniValueAndDefaultAreCutToTheBuffer) {
  write_file(ini_, "[orqtcp-base]\nclose_negotiate=yes!\n");
  // Room for two characters and the NUL: "yes!" becomes "ye" and "default" becomes "de". The
  // result is the length stored, 2, not the length of the full value.
  char value[3];
  EXPECT_EQ(ini_get_value("orqtcp-base", "close_negotiate", "d", value, sizeof value), 2);
  EXPECT_STREQ(value, "ye");
  EXPECT_EQ(ini_get_value("orqtcp-base", "missing", "default", value, sizeof value), 2);
  EXPECT_STREQ(value, "de");
}

TEST_F(OrqUtils, IniWithoutDefaultLeavesTheBufferAlone) {
  write_file(ini_, "[orqtcp-base]\n");
  char value[16] = "untouched";
  EXPECT_EQ(ini_get_value("orqtcp-base", "close_negotiate", nullptr, value, sizeof value), 0);
  EXPECT_STREQ(value, "untouched");
}

TEST_F(OrqUtils, IniDeletedFileCountsAsAbsentUntilReset) {
  write_file(ini_, "[orqtcp-base]\nclose_negotiate=no\n");
  EXPECT_EQ(lookup(), "no");
  ASSERT_EQ(unlink(ini_.c_str()), 0);
  EXPECT_EQ(lookup(), "dflt");
  write_file(ini_, "[orqtcp-base]\nclose_negotiate=later\n");
  EXPECT_EQ(lookup(), "dflt");  // the search is not repeated
  // The absence found after the unlink is remembered, so a file created later under the same name
  // is seen only after this call.
  ini_reset();
  EXPECT_EQ(lookup(), "later");
}

TEST_F(OrqUtils, IniIsReadOnlyFromTheNamedFile) {
  // A file in the current directory is never looked at.
  write_file(dir_ + "/local.ini", "[orqtcp-base]\nclose_negotiate=planted\n");
  write_file("ORQ.INI.planted", "[orqtcp-base]\nclose_negotiate=planted\n");
  // Replaces the name set in SetUp with one that does not exist. The answer "planted" would reveal
  // a fallback to some other file.
  setenv("ORQ_INI", (dir_ + "/absent.ini").c_str(), 1);
  EXPECT_EQ(lookup(), "dflt");
}

// ---- Trace output ----

TEST_F(OrqUtils, TraceNothingBeforeOutputIsEnabled) {
  EXPECT_EQ(trace_print(output_, "text %d\n", 1), 0);
  EXPECT_EQ(printed(), "");
}

TEST_F(OrqUtils, TraceExpandsItsOwnConversions) {
  // The settings are global and TearDown does not restore them; tests that set these flags rely on
  // each running in its own process.
  daemon_settings.output_enabled = true;
  trace_print(output_, "%d|%x|%s|%ld|%lx|", -42, 255u, "abc", 123456789012L, 0xabcdefUL);
  // Conversions printf does not share reach the expander through an unchecked pointer.
  int (*unchecked)(FILE*, const char*, ...) = trace_print;
  // An unknown conversion yields its letter ("q"), one with the l prefix yields nothing, "%%"
  // yields "%", and a lone "%" at the end yields nothing. This gives "q||%|" after the first
  // call's text.
  unchecked(output_, "%q|%lq|%%|%");
  EXPECT_EQ(printed(), "-42|ff|abc|123456789012|abcdef|q||%|");
}

TEST_F(OrqUtils, TraceTextIsNeverAFormatAgain) {
  daemon_settings.output_enabled = true;
  daemon_settings.debug_mode = true;
  const int n = trace_print(output_, "registered %s\n", "NAME%s%n%x");
  const std::string text = printed();
  // The result counts everything printed, including the nine characters of time stamp that
  // debug_mode puts in front.
  EXPECT_EQ(n, static_cast<int>(text.size()));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d registered NAME%s%n%x\n)")))
      << text;
}

TEST_F(OrqUtils, TraceHoldsAtMost4095Characters) {
  daemon_settings.output_enabled = true;
  // debug_mode stays off, so no time stamp takes part of the room: of 5000 characters asked for,
  // exactly 4095 are counted.
  const std::string big(5000, 'x');
  EXPECT_EQ(trace_print(output_, "%s", big.c_str()), 4095);
}

TEST_F(OrqUtils, TraceNullFormatIsALineEnd) {
  daemon_settings.output_enabled = true;
  // Debug mode would normally stamp the line; a null format must give the bare line end even so.
  daemon_settings.debug_mode = true;
  const char* none = nullptr;
  trace_print(output_, none);
  EXPECT_EQ(printed(), "\n");
}

TEST_F(OrqUtils, TraceFoldsALongDebugLineOnce) {
  daemon_settings.output_enabled = true;
  daemon_settings.debug_mode = true;
  std::string line;
  // Ten words of six characters and then longer ones of seven, each with its blank; the resize
  // cuts the last word so the line has exactly 120 characters.
  for (int i = 0; line.size() < 120; ++i) line += "word" + std::to_string(i) + " ";
  line.resize(120);
  trace_print(output_, "%s", line.c_str());
  const std::string text = printed();
  // The stamp cannot be predicted, so it is taken from the output itself; only the text and the
  // fold are checked.
  const std::string full = text.substr(0, 9) + line;  // "HH:MM:SS " and the line
  // The last blank at or before index 79. With the stamp, word10 ends at index 74, so the fold
  // falls at 75. That blank stays after the eight added ones, which puts word11 under the start of
  // the text, at column 9.
  const size_t blank = full.rfind(' ', 79);
  EXPECT_EQ(text, full.substr(0, blank) + "\n        " + full.substr(blank));

  // Plain output neither stamps nor folds.
  daemon_settings.plain_output = true;
  std::rewind(output_);
  // 120 is the bare line; a stamp alone would have made it 129.
  EXPECT_EQ(trace_print(output_, "%s", line.c_str()), 120);
}

TEST_F(OrqUtils, LogCopyAppendsToAnOwnerOnlyFile) {
  daemon_settings.output_enabled = true;
  daemon_settings.log_copy = true;
  trace_print(output_, "one\n");
  trace_print(output_, "two\n");
  EXPECT_EQ(read_file("orqtcp2.log"), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat("orqtcp2.log", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A failed copy switches this flag off, as the next tests show, so it must survive two
  // successful writes.
  EXPECT_TRUE(daemon_settings.log_copy);
}

TEST_F(OrqUtils, LogCopyNeverFollowsALink) {
  write_file("target", "keep\n");
  // The target exists and can be written, so following the link would succeed and change "keep".
  ASSERT_EQ(symlink("target", "orqtcp2.log"), 0);
  daemon_settings.output_enabled = true;
  daemon_settings.log_copy = true;
  trace_print(output_, "one\n");
  trace_print(output_, "two\n");
  // The message comes once, ahead of the first text, because the failure clears log_copy. Normal
  // output carries on regardless.
  EXPECT_EQ(printed(), "Error writing to file - turning off file update\none\ntwo\n");
  EXPECT_EQ(read_file("target"), "keep\n");
  EXPECT_FALSE(daemon_settings.log_copy);
}

TEST_F(OrqUtils, LogCopyRefusesAFileThatIsNotRegular) {
  // The FIFO has the log's name and owner-only permissions, which leaves its type as the reason
  // for the refusal.
  ASSERT_EQ(mkfifo("orqtcp2.log", 0600), 0);
  daemon_settings.output_enabled = true;
  daemon_settings.log_copy = true;
  // A FIFO without a reader would block a write-only open; O_NONBLOCK is not ours to add, so
  // open it for reading here first: the copy must still refuse it.
  const int reader = ::open("orqtcp2.log", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  trace_print(output_, "one\n");
  ::close(reader);
  EXPECT_EQ(printed(), "Error writing to file - turning off file update\none\n");
  EXPECT_FALSE(daemon_settings.log_copy);
}

TEST_F(OrqUtils, FatalExitPrintsPlainlyAndEndsWithOne) {
  daemon_settings.output_enabled = true;
  daemon_settings.debug_mode = true;
  // The statement runs in a child process, so redirecting stdout leaves the test program's own
  // stdout alone. The child shares the current directory, so fatal.out can be read afterwards. The
  // empty pattern accepts any stderr text.
  EXPECT_EXIT(
      {
        if (!std::freopen("fatal.out", "w", stdout)) std::abort();
        fatal_exit("ORQTCP2-0117E failed");
      },
      ::testing::ExitedWithCode(1), "");
  // No time stamp appears although debug_mode is on, and fatal_exit adds the line end itself.
  EXPECT_EQ(read_file("fatal.out"), "ORQTCP2-0117E failed\n");
}

// ---- Settings ----

TEST_F(OrqUtils, SettingsFromTheEnvironmentLoadNoRuntime) {
  setenv("ORQ_PROBE", "env", 1);
  setenv("ORQ_UPPER", "upper", 1);
  const std::string big(300, 'v');
  setenv("ORQ_BIG", big.c_str(), 1);
  unsetenv("ORQ_NONE");
  struct Case {
    const char* name;
    const char* expected;
  };
  // "orq_upper" is found through its upper-case form, and the 300-character value must arrive
  // uncut.
  for (const Case& c : {Case{"ORQ_PROBE", "env"}, Case{"orq_upper", "upper"},
                        Case{"ORQ_BIG", big.c_str()}, Case{"ORQ_NONE", nullptr}}) {
    SCOPED_TRACE(c.name);
    char* value = settings_get(c.name);
    if (c.expected) {
      EXPECT_STREQ(value, c.expected);
    }
    else EXPECT_EQ(value, nullptr);
    // The caller owns the returned string; freeing the null result of ORQ_NONE does nothing.
    free(value);
  }
  // RTLD_NOLOAD gives a handle only for a library already in the process, so null shows that the
  // look-ups above did not load it.
  EXPECT_EQ(dlopen("libcobkrnm.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(dlopen("libcobkrns.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST_F(OrqUtils, SettingsAskALoadedRuntimeFirst) {
  ASSERT_NE(dlopen(ORQ_STANDIN_RTS, RTLD_NOW), nullptr) << dlerror();
  // Both names are set in the environment with distinct values, so the answer tells which source
  // supplied it.
  setenv("ORQ_PROBE", "env", 1);
  setenv("ORQ_OTHER", "other", 1);
  char* value = settings_get("ORQ_PROBE");
  EXPECT_STREQ(value, "from-runtime");
  free(value);
  value = settings_get("ORQ_OTHER");  // the run time knows nothing of it
  EXPECT_STREQ(value, "other");
  free(value);
}

// ---- Helpers ----

TEST(OrqHelpers, Texts) {
  EXPECT_EQ(token_length("ab \"c d\" e"), 2u);
  // Blanks inside double quotes do not end a token, so the quoted part counts whole, quotes
  // included; word_length below stops at the first blank regardless.
  EXPECT_EQ(token_length("\"c d\" e"), 5u);
  EXPECT_EQ(token_length(nullptr), 0u);
  EXPECT_EQ(word_length("\"c d\" e"), 2u);
  EXPECT_EQ(word_length("abc"), 3u);
  const char* text = "a,b";
  EXPECT_EQ(find_char(text, ','), text + 1);
  // Unlike strchr, a search for the NUL finds nothing.
  EXPECT_EQ(find_char(text, '\0'), nullptr);
  EXPECT_EQ(find_char(nullptr, 'a'), nullptr);
  const char* node = "xxZKNODE:1";
  EXPECT_EQ(find_text(node, "ZKNODE:"), node + 2);
  EXPECT_EQ(find_text("abc", "d"), nullptr);

  char out[8] = {};
  // The delimiter is copied too and the result points just past it. No NUL is relied on, hence the
  // explicit length in the next check.
  EXPECT_EQ(copy_until_char(out, "ab:cd", ':', 8), out + 3);
  EXPECT_EQ(std::string(out, 3), "ab:");
  EXPECT_EQ(copy_until_char(out, "abcdef", ':', 3), nullptr);
  EXPECT_EQ(copy_until_char(out, "ab", ':', 8), nullptr);  // stops at the NUL

  EXPECT_EQ(text_compare_nocase("ZkName", "zkNAME"), 0);
  EXPECT_LT(text_compare_nocase(nullptr, "a"), 0);
  EXPECT_EQ(text_compare_nocase(nullptr, nullptr), 0);
  EXPECT_LT(text_compare_nocase("a", "B"), 0);
  // These two bytes differ only in bit 0x20, just as ASCII upper and lower case do.
  EXPECT_NE(text_compare_nocase("\xc4", "\xe4"), 0);  // only letters below 0x80 fold
  EXPECT_EQ(text_compare_nocase_n("abcX", "ABCy", 3), 0);

  char address[16];
  // Copied bytewise, so the value is in network order whatever the machine's byte order.
  const unsigned char bytes[4] = {192, 0, 2, 10};
  uint32_t network;
  std::memcpy(&network, bytes, 4);
  EXPECT_STREQ(format_ip_address(network, address, sizeof address), "192.0.2.10");
  EXPECT_STREQ(format_ip_address(network, address, 6), "192.0");
}

TEST(OrqHelpers, BytesAndTime) {
  unsigned char b[4];
  put_be32(b, 0x01020304u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(get_be32(b), 0x01020304u);
  put_be16(b, 0xabcd);
  EXPECT_EQ(get_be16(b), 0xabcd);
  EXPECT_EQ(get_be16(nullptr), 0);
  EXPECT_EQ(get_be32(nullptr), 0u);
  const uint32_t ms = uptime_milliseconds();
  // The seconds are read after the milliseconds, so a second may turn over in between.
  EXPECT_LE(uptime_seconds(), ms / 1000 + 1);
  EXPECT_GT(time_seconds(), 1600000000);
}

TEST(OrqHelpers, PointerUsable) {
  int local = 0;
  EXPECT_EQ(pointer_usable(&local, 0, 1), 1);
  EXPECT_EQ(pointer_usable("literal", 0, 0), 1);
  // The third argument asks for write access, which a string literal's read-only memory does not
  // give.
  EXPECT_EQ(pointer_usable("literal", 0, 1), 0);
  EXPECT_EQ(pointer_usable(nullptr, 0, 0), 0);
  // The page is mapped but allows no access, so being mapped must not be enough to count as
  // usable.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_EQ(pointer_usable(page, 0, 0), 0);
  munmap(page, 4096);
}

TEST_F(OrqUtils, ReadFileLines) {
  write_file("lines", "alpha\nbeta\ngamma\n");
  char buffer[64];
  // Capacity going in, bytes used coming out, so it is set again before every call.
  size_t size = sizeof buffer;
  EXPECT_EQ(read_file_lines("lines", nullptr, buffer, &size), 0);
  // Each line keeps its line end and gains a NUL: 7 + 6 + 7 bytes, plus one closing NUL, makes 21.
  // The filtered result below has no closing NUL.
  EXPECT_EQ(std::string(buffer, size), std::string("alpha\n\0beta\n\0gamma\n\0\0", 21));
  size = sizeof buffer;
  EXPECT_EQ(read_file_lines("lines", "et", buffer, &size), 0);
  EXPECT_EQ(std::string(buffer, size), std::string("beta\n\0", 6));
  size = sizeof buffer;
  EXPECT_EQ(read_file_lines("lines", "zeta", buffer, &size), 2);
  // "alpha" takes 7 bytes and "beta" 6 more, so 10 is too small; what is returned must still end
  // in a NUL.
  size = 10;
  EXPECT_EQ(read_file_lines("lines", nullptr, buffer, &size), 6);
  EXPECT_LE(size, 10u);
  EXPECT_EQ(buffer[size - 1], '\0');
  size = sizeof buffer;
  EXPECT_EQ(read_file_lines("absent", nullptr, buffer, &size), 1);
}

TEST_F(OrqUtils, StreamLength) {
  write_file("five", "12345");
  FILE* file = std::fopen("five", "r");
  int error = -1;
  EXPECT_EQ(stream_length(file, &error), 5);
  EXPECT_EQ(error, 0);
  std::fclose(file);
  EXPECT_EQ(stream_length(nullptr, &error), -1);
  EXPECT_NE(error, 0);
}

TEST_F(OrqUtils, ProductDirectoryOfAModuleOrTheProgram) {
  char buffer[4096];
  ASSERT_EQ(find_product_directory(buffer, sizeof buffer, "libc.so.6"), 0);
  EXPECT_EQ(buffer[std::strlen(buffer) - 1], '/');
  EXPECT_TRUE(std::ifstream(std::string(buffer) + "libc.so.6").good()) << buffer;
  // The directory is cached; without this the next call could answer with the C library's
  // directory.
  find_product_directory_forget();
  // A module that is not loaded falls back to the program's own directory, checked below as a
  // prefix of the executable's path.
  ASSERT_EQ(find_product_directory(buffer, sizeof buffer, "NOTLOADED"), 0);
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(std::string(exe).rfind(buffer, 0), 0u) << buffer;
  char small[4];
  EXPECT_EQ(find_product_directory(small, sizeof small, nullptr), -2);  // the cached one, cut
  EXPECT_EQ(std::strlen(small), 3u);
}

TEST_F(OrqUtils, ProductDirectoryFromTheRegistry) {
  setenv("ZK_REGISTRY_DIR", dir_.c_str(), 1);
  char buffer[4096];
  // The directory is set but holds no HKLM.reg yet. The failure must not be cached, since the same
  // call succeeds once the file exists.
  EXPECT_EQ(find_product_directory(buffer, sizeof buffer, nullptr), -1);
  write_file("HKLM.reg",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltranique\\Corvane\\4.0\\COBOL\\4.0\\Setup]\n"
             "\"RootDir\"=\"\\\"" + dir_ + "\\\\root\\\"\"\n");
  ASSERT_EQ(find_product_directory(buffer, sizeof buffer, nullptr), 0);
  // The stored quotes are dropped, the escaped backslash becomes a slash and a closing slash is
  // added.
  EXPECT_EQ(std::string(buffer), dir_ + "/root/");
}
}  // namespace
