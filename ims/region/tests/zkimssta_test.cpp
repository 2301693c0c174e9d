// ZKIMSSTA through the run time: the shown status and text of each kind of status, statuses in
// EBCDIC converted through the recording _CODESET, and the text always written whole.
#include <string>

#include "imsfixture.h"

namespace {

using imstest::ImsTest;
using StatusTextTest = ImsTest;

// Also cuts a string longer than n, so an expected text must not exceed 40 characters. The one for
// 9/000 is exactly 40.
std::string blank_padded(const std::string& s, size_t n) {
  std::string t = s;
  t.resize(n, ' ');
  return t;
}

TEST_F(StatusTextTest, ShowsEveryKindOfStatusWithItsText) {
  struct Case {
    // After '9' or 'I' the second byte is a binary number shown as three digits, so 13 becomes
    // 9/013. Otherwise both bytes are characters, followed by three blanks.
    unsigned char status[2];
    const char* shown;
    const char* text;
    // F3 F5 are two EBCDIC digits, so both bytes are converted. After F9 or C9 the second byte is
    // a number that a conversion would spoil, so the length is 1.
    const char* converted;  // the length _CODESET is given, big-endian; null: no call
  } cases[] = {
      {{'3', '5'}, "35   ", "File not found", nullptr},
      {{'9', 13}, "9/013", "File not found", nullptr},
      {{'9', 65}, "9/065", "File in use by another task", nullptr},
      {{'9', 0}, "9/000", "See Veltranique run-time system messages", nullptr},
      {{'9', 255}, "9/255", "See Veltranique run-time system messages", nullptr},
      {{'I', 1}, "I/001", "Missing required DBDGEN.  See IMSMTO.LOG", nullptr},
      {{'I', 2}, "I/002", "Missing required \"IMSLIBx\" setting", nullptr},
      {{'I', 3}, "I/003", "\"IMSLIBNO\" invalid - maximum is 25", nullptr},
      {{'I', 4}, "I/004", "Concat\"d IMSLIB error - see IMSMTO.LOG", nullptr},
      {{'I', 9}, "I/009", "Unknown ZKIMS error code", nullptr},
      {{'3', '0'}, "30   ", "See Veltranique file status msgs", nullptr},
      {{'0', '2'}, "02   ", "See Veltranique file status msgs", nullptr},
      {{'3', '4'}, "34   ", "Size of var lth recd out of bounds", nullptr},
      {{'4', '4'}, "44   ", "Size of var lth recd out of bounds", nullptr},
      {{'8', '6'}, "86   ", "Trelliq internal error", nullptr},
      {{0xF3, 0xF5}, "35   ", "File not found", "\0\0\0\2"},
      {{0xF9, 0x41}, "9/065", "File in use by another task", "\0\0\0\1"},
      {{0xC9, 0x03}, "I/003", "\"IMSLIBNO\" invalid - maximum is 25", "\0\0\0\1"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, because the checks below count the _CODESET calls of this one alone.
    zk_record_clear();
    unsigned char status[2] = {c.status[0], c.status[1]};
    char shown[5], text[40];
    // Filled with x so that padding the module failed to write would show.
    std::memset(shown, 'x', sizeof shown);
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(call("ZKIMSSTA", {status, shown, text}), 0) << c.shown;
    EXPECT_EQ(std::string(shown, 5), c.shown);
    EXPECT_EQ(std::string(text, 40), blank_padded(c.text, 40)) << c.shown;
    EXPECT_EQ(status[0], c.status[0]) << "the caller's status stays as it came";
    EXPECT_EQ(status[1], c.status[1]);
    const auto converted = calls_of("_CODESET");
    if (!c.converted) {
      EXPECT_TRUE(converted.empty()) << c.shown;
      continue;
    }
    ASSERT_EQ(converted.size(), 1u) << c.shown;
    EXPECT_EQ(item(converted[0], 0), std::string(1, '\0')) << "EBCDIC to ASCII";
    // The length 4 is given because the expected bytes begin with zeros, which would end a plain C
    // string.
    EXPECT_EQ(item(converted[0], 1), std::string(c.converted, 4)) << c.shown;
    // Compares as many bytes as were recorded, with the caller's bytes as they were before
    // conversion.
    EXPECT_EQ(item(converted[0], 2),
              std::string(reinterpret_cast<const char*>(c.status), item(converted[0], 2).size()));
  }
}

}  // namespace
