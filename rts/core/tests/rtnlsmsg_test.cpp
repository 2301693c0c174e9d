// NLS message files: the image reader against damaged and hostile images, formatting with
// inserts, the COBOL routines, the cache of loaded files and the search by language.
#include "rts/core/rtnlsmsg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/tests/msgfile.h"
#include "rts/core/rtdeinit.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rttune.h"

namespace {

using msgtest::message_file;
using msgtest::one_set;
using msgtest::put16;
using msgtest::put32;

// Reads a handle as the routines store it, most significant byte first: the bytes 0, 0, 1, 2 give
// 258.
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// ---- The image reader ---------------------------------------------------------------------------

struct Found {
  // The text is meaningful only with status 0; the helpers leave it empty for any other status.
  int status;
  std::string text;
};

// Looks a message up in an image held in a block of exactly its size, so that the sanitizer
// catches any read past its end.
Found find_in(const std::string& file, int set, int number) {
  // The check runs first, and its failure ends the lookup, so a bad header never reaches
  // rt_nlsmsg_find. The text buffer is filled with 'x' beforehand, so that a missing NUL would
  // show up in the comparison.
  std::vector<uint8_t> image(file.begin(), file.end());
  if (int rc = rt_nlsmsg_image_check(image.data(), image.size())) return {rc, ""};
  char text[kNlsTextSize];
  std::memset(text, 'x', sizeof text);
  int rc = rt_nlsmsg_find(image.data(), image.size(), set, number, text);
  return {rc, rc == 0 ? std::string(text) : ""};
}

// A file with set 1 of two texts and set 2 absent; the layout is fixed: index of set 1 at 36.
const std::string kTwoSets =
    message_file({std::vector<std::optional<std::string>>{"first", "second"}, std::nullopt});
// A 24-byte header, then 6 bytes for each of the two sets: a 4-byte offset of the set's message
// index and a 2-byte message count. Set 1 therefore has its offset at 24 and its count at 28, and
// its index starts at 36.
constexpr size_t kIndex = 24 + 2 * 6;

// Set 2 is within the directory but has offset 0, while set 3 is beyond the set count; both answer
// kNlsNoSet. Sets and messages are numbered from 1, so 0 is as absent as a number past the end.
TEST(ImageReader, FindsMessagesAndTellsMissingSetsFromMissingMessages) {
  struct Case {
    const char* what;
    int set;
    int number;
    Found want;
  } cases[] = {
      {"first message", 1, 1, {0, "first"}},
      {"last message", 1, 2, {0, "second"}},
      {"set 0", 0, 1, {kNlsNoSet, ""}},
      {"set beyond the count", 3, 1, {kNlsNoSet, ""}},
      {"set with offset 0", 2, 1, {kNlsNoSet, ""}},
      {"message 0", 1, 0, {kNlsNoMessage, ""}},
      {"message beyond the count", 1, 3, {kNlsNoMessage, ""}},
  };
  for (const Case& c : cases) {
    Found f = find_in(kTwoSets, c.set, c.number);
    EXPECT_EQ(f.status, c.want.status) << c.what;
    EXPECT_EQ(f.text, c.want.text) << c.what;
  }
}

// Each case patches the file with set 1 of "first" and "second".
using Patch = void (*)(std::string& b);

// An index entry is 4 bytes: the text length, then a 3-byte offset. So kIndex + 1 to kIndex + 3
// hold the offset of message 1, and kIndex + 4 the length of message 2. The index offset
// 0xFFFFFFFF is tried with message 2 because its entry lies 4 bytes further on: a 32-bit sum would
// wrap to 3 and seem to be inside the image.
TEST(ImageReader, RefusesDamagedAndHostileImagesWithoutReadingOutsideThem) {
  struct Case {
    const char* what;
    int set;
    int number;
    Found want;
    Patch patch;
  } cases[] = {
      {"shorter than the header", 1, 1, {kNlsBadFile, ""}, [](std::string& b) { b.resize(23); }},
      {"signature differs in its first byte", 1, 1, {kNlsBadFile, ""},
       [](std::string& b) { b[0] = 'z'; }},
      {"signature differs in its carriage return", 1, 1, {kNlsBadFile, ""},
       [](std::string& b) { b[15] = '\n'; }},
      {"signature differs in its last byte", 1, 1, {kNlsBadFile, ""},
       [](std::string& b) { b[19] = 0x03; }},
      {"set count past the directory", 59999, 1, {kNlsBadFile, ""},
       [](std::string& b) { put16(b, 20, 60000); }},
      {"message index past the end", 1, 1, {kNlsBadFile, ""},
       [](std::string& b) { put32(b, 24, static_cast<uint32_t>(b.size() - 2)); }},
      {"message index at the largest offset", 1, 2, {kNlsBadFile, ""},
       [](std::string& b) { put32(b, 24, 0xFFFFFFFF); }},
      {"message count past the end", 1, 65535, {kNlsBadFile, ""},
       [](std::string& b) { put16(b, 28, 65535); }},
      {"text offset past the end", 1, 1, {kNlsBadFile, ""},
       [](std::string& b) { b[kIndex + 2] = 0x7F; }},
      {"text length one past the end", 1, 2, {kNlsBadFile, ""},
       [](std::string& b) { b[kIndex + 4] = 7; }},
      {"message offset 0 is an absent message", 1, 1, {kNlsNoMessage, ""},
       [](std::string& b) { b[kIndex + 1] = b[kIndex + 2] = b[kIndex + 3] = 0; }},
      {"the top bit of the offset is ignored", 1, 1, {0, "first"},
       [](std::string& b) { b[kIndex + 1] = static_cast<char>(b[kIndex + 1] | 0x80); }},
      {"a text that ends with the file", 1, 2, {0, "second"}, [](std::string&) {}},
  };
  // The case with length 7 relies on this: "second" has 6 bytes and ends the file, so one byte
  // more is exactly one past the end.
  ASSERT_EQ(kTwoSets.substr(kTwoSets.size() - 6), "second");
  for (const Case& c : cases) {
    // Each case patches a fresh copy, so the damage of one does not carry over to the next.
    std::string image = kTwoSets;
    c.patch(image);
    Found f = find_in(image, c.set, c.number);
    EXPECT_EQ(f.status, c.want.status) << c.what;
    EXPECT_EQ(f.text, c.want.text) << c.what;
  }
}

// ---- Formatting ---------------------------------------------------------------------------------

// An insert block: the count, then native words, unaligned after the count.
std::vector<uint8_t> inserts(const std::vector<uint64_t>& words, int count = -1) {
  // Two bytes of count, most significant first, then 8 bytes a word in the machine's own order. A
  // count given by the caller may differ from the number of words, as in the case that announces
  // 7.
  std::vector<uint8_t> b(2 + 8 * words.size());
  const int n = count < 0 ? static_cast<int>(words.size()) : count;
  b[0] = static_cast<uint8_t>(n >> 8);
  b[1] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < words.size(); ++i) std::memcpy(b.data() + 2 + 8 * i, &words[i], 8);
  return b;
}

// Stores only the address, so the string must outlive the insert block; the tests pass literals.
uint64_t str(const char* s) { return reinterpret_cast<uintptr_t>(s); }

// A missing insert is not an error here: the conversion prints nothing but keeps its width, so %5s
// gives five spaces. At most six conversions get an insert, which is why the final %1$d prints
// nothing although insert 1 exists. Numbers use the low 32 bits of their word: 0x100000007 prints
// as 7.
TEST(Format, PutsInsertsWhereTheTextSays) {
  const std::vector<uint64_t> six{1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    const char* text;
    std::vector<uint8_t> inserts;
    const char* want;
  } cases[] = {
      {"string and number", "%s-%d", inserts({str("abc"), static_cast<uint64_t>(-42)}), "abc--42"},
      {"second insert, then the first", "%2$s before %1$s", inserts({str("a"), str("b")}),
       "b before a"},
      {"a positional reference sets the next insert", "%2$s %s",
       inserts({str("a"), str("b"), str("c")}), "b c"},
      {"%% takes no insert", "100%% %s", inserts({str("sure")}), "100% sure"},
      {"an insert beyond the count prints nothing", "[%s|%5s|%d]", inserts({str("a")}),
       "[a|     |]"},
      {"without inserts every conversion is empty", "<%s%d>", {}, "<>"},
      {"a seventh conversion gets no insert", "%d%d%d%d%d%d%1$d", inserts(six), "123456"},
      {"a count above 6 counts as 6", "%6$d%7$d", inserts({1, 2, 3, 4, 5, 6, 7}, 7), "6"},
      {"only the low 32 bits of a number", "%u %x %X %c %05d",
       inserts({0x100000007, 255, 255, 'Q', 42}), "7 ff FF Q 00042"},
  };
  for (const Case& c : cases) {
    char out[64];
    int status = 0;
    // An empty vector stands for no insert block at all and is passed as null. The result is the
    // length of the text without its NUL.
    const int n = rt_nlsmsg_format(c.text, out, sizeof out,
                                   c.inserts.empty() ? nullptr : c.inserts.data(), &status);
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_STREQ(out, c.want) << c.what;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.want))) << c.what;
  }
}

// A refusal is reported through the status, while the function returns 0, the same as for an empty
// text, so a caller must look at the status. "%s%n" shows that output already produced is thrown
// away. Inserts count from 1, so %0$d is refused too.
TEST(Format, RefusesConversionsItDoesNotKnowWith406) {
  const auto ins = inserts({str("a"), 5});
  for (const char* text : {"%n", "%s%n", "%*d", "%ld", "%f", "%.3s", "%0$d", "ends with %"}) {
    char out[32] = "untouched";
    int status = 0;
    EXPECT_EQ(rt_nlsmsg_format(text, out, sizeof out, ins.data(), &status), 0) << text;
    EXPECT_EQ(status, kNlsBadFormat) << text;
    EXPECT_STREQ(out, "") << text;
  }
}

// ---- Files and routines -------------------------------------------------------------------------

// The routines as a COBOL program calls them.
struct Nls {
  static int open(const std::string& name, uint32_t* handle, int length = -1) {
    // The routine takes the name's length in a single byte, so a name may have up to 255
    // characters. A length of -1 means the whole name; other values let a test pass a length that
    // does not match.
    uint8_t n = static_cast<uint8_t>(length < 0 ? name.size() : length);
    uint8_t h[4] = {};
    const int rc = CBL_NLS_OPEN_MSG_FILE(name.c_str(), &n, h);
    *handle = be32(h);
    return rc;
  }
  // COBOL binary fields have their high byte first: 0xABCD is stored as AB, CD.
  static void put(uint8_t* field, int value) {
    field[0] = static_cast<uint8_t>(value >> 8);
    field[1] = static_cast<uint8_t>(value);
  }
  // The reverse of be32: writes the handle into the four bytes of h and returns h, so that it can
  // stand directly in a call.
  static uint8_t* handle_of(uint32_t handle, uint8_t* h) {
    for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(handle >> (24 - 8 * i));
    return h;
  }
  static Found read(uint32_t handle, int set, int number, size_t length = 100,
                    const std::vector<uint8_t>& ins = {}) {
    uint8_t h[4];
    // The message is named by two 16-bit fields, the set and then the number.
    const uint8_t id[4] = {static_cast<uint8_t>(set >> 8), static_cast<uint8_t>(set),
                           static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    // The routine finds the buffer's length in its first two bytes and its text space after them.
    // Eight more bytes of 0xEE follow as a guard, checked after the call.
    std::vector<uint8_t> buffer(2 + length + 8, 0xEE);
    buffer[0] = static_cast<uint8_t>(length >> 8);
    buffer[1] = static_cast<uint8_t>(length);
    const int rc = CBL_NLS_READ_MSG(handle_of(handle, h), id, ins.empty() ? nullptr : ins.data(),
                                    buffer.data());
    // Nothing is written past the buffer's length.
    for (size_t i = 2 + length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
    std::string text;
    if (rc == 0) {
      const auto* t = reinterpret_cast<const char*>(buffer.data() + 2);
      // strnlen keeps the scan inside the buffer even if the NUL is missing. In that case the size
      // equals the length and the next check fails.
      text.assign(t, strnlen(t, length));
      EXPECT_LT(text.size(), length);
    }
    return {rc, text};
  }
  static int close(uint32_t handle) {
    uint8_t h[4];
    return CBL_NLS_CLOSE_MSG_FILE(handle_of(handle, h));
  }
  // What a get leaves behind: its status, the result length as stored in the caller's record, and
  // the text if the status is 0.
  struct Got {
    int status;
    int length;
    std::string text;
  };
  // Names are passed as COBOL fields, ended by a space.
  static Got get(const std::string& name, const std::string& extension = "msg", int set = 1,
                 int number = 1, const std::string& language_dir = "", size_t length = 100,
                 const std::vector<uint8_t>& ins = {}, bool use_inserts = false) {
    // Five 16-bit fields: set, number, buffer length, result length and the flag that inserts are
    // to be used. The result length starts as 0xABCD, so a test can tell a stored 0 from a field
    // the routine left alone.
    uint8_t record[10] = {};
    const int fields[5] = {set, number, static_cast<int>(length), 0xABCD, use_inserts ? 1 : 0};
    for (int i = 0; i < 5; ++i) put(record + 2 * i, fields[i]);
    std::string buffer(length + 1, '\xEE');
    // An empty directory is passed as a single NUL, not as a space.
    const std::string dir = language_dir.empty() ? std::string(1, '\0') : language_dir + " ";
    const int rc = CBL_NLS_GET_MSG(dir.c_str(), (name + " ").c_str(), (extension + " ").c_str(),
                                   record, buffer.data(), ins.empty() ? nullptr : ins.data());
    // The result length is taken from bytes 6 and 7 of the record whatever the status, since
    // failures are checked for it too.
    return {rc, record[6] << 8 | record[7], rc == 0 ? std::string(buffer.c_str()) : ""};
  }
};

class NlsFiles : public msgtest::TempDir {
 protected:
  // environment() must run before cobinit, which reads the settings at start-up. It is virtual so
  // that a derived fixture can choose another language without repeating these steps.
  void SetUp() override {
    TempDir::SetUp();
    unsetenv("COBDIR");
    environment();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(cobinit(), 0);
    msgtest::restart_messages();
  }
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    TempDir::TearDown();
  }
  // Settings the run time must see at start-up.
  virtual void environment() { setenv("COBLANG", "7", 1); }
};

// Byte 5 belongs to the signature, so one changed letter there is enough for a refusal. 21 bytes
// hold the whole signature but not the 24-byte header. Each refusal must also leave the handle at
// 0, the value the helper gave it before the call.
TEST_F(NlsFiles, OpenRefusesBadNamesAndFiles) {
  write("good.msg", one_set({"hello"}));
  std::string bad = one_set({"hello"});
  bad[5] = 'M';
  write("bad.msg", bad);
  write("short.msg", one_set({"hello"}).substr(0, 21));
  write("empty.msg", "");
  struct Case {
    const char* what;
    std::string name;
    int length;
    int want;
  } cases[] = {
      {"name length 0", "good.msg", 0, kNlsNotFound},
      {"name length 1", "good.msg", 1, kNlsBadLength},
      {"a name of spaces", "    ", -1, kNlsBadFile},
      {"no such file", "none.msg", -1, kNlsNotFound},
      {"signature differs in one byte", "bad.msg", -1, kNlsBadFile},
      {"shorter than its header", "short.msg", -1, kNlsBadFile},
      {"an empty file", "empty.msg", -1, kNlsBadFile},
      {"a message file", "good.msg", -1, 0},
      {"the name ends at a space", "good.msg and more", -1, 0},
  };
  for (const Case& c : cases) {
    uint32_t handle = 0;
    EXPECT_EQ(Nls::open(c.name, &handle, c.length), c.want) << c.what;
    EXPECT_EQ(handle != 0, c.want == 0) << c.what;
  }
}

// The damaged file still opens, and its message 1 still reads: where a text ends is checked only
// when that message is asked for. The unknown handle m + h + 1 is larger than both real ones, so
// it cannot match either.
TEST_F(NlsFiles, ReadAnswersEachFailureWithItsStatus) {
  std::string hostile = kTwoSets;
  hostile[kIndex + 4] = 7;  // message 2 claims a byte past the end
  write("m.msg", one_set({"twenty characters!!!", "%n", "x"}));
  write("hostile.msg", hostile);
  uint32_t m = 0;
  uint32_t h = 0;
  ASSERT_EQ(Nls::open("m.msg", &m), 0);
  ASSERT_EQ(Nls::open("hostile.msg", &h), 0);
  struct Case {
    const char* what;
    uint32_t handle;
    int set;
    int number;
    size_t length;
    Found want;
  } cases[] = {
      {"unknown handle", m + h + 1, 1, 1, 100, {kNlsBadHandle, ""}},
      {"buffer length 1", m, 1, 1, 1, {kNlsBadLength, ""}},
      {"buffer length 0", m, 1, 1, 0, {kNlsBadLength, ""}},
      {"no such set", m, 2, 1, 100, {kNlsNoSet, ""}},
      {"no such message", m, 1, 4, 100, {kNlsNoMessage, ""}},
      {"a conversion the formatter refuses", m, 1, 2, 100, {kNlsBadFormat, ""}},
      {"the whole text", m, 1, 1, 100, {0, "twenty characters!!!"}},
      {"a 10-byte buffer gets 9 characters and a NUL", m, 1, 1, 10, {0, "twenty ch"}},
      {"a text past the end of its file", h, 1, 2, 100, {kNlsBadFile, ""}},
      {"the same file's sound message", h, 1, 1, 100, {0, "first"}},
  };
  for (const Case& c : cases) {
    Found f = Nls::read(c.handle, c.set, c.number, c.length);
    EXPECT_EQ(f.status, c.want.status) << c.what;
    EXPECT_EQ(f.text, c.want.text) << c.what;
  }
}

// The second read passes no insert block. The same text then comes out with its conversions empty
// and its fixed parts intact, and the read still succeeds.
TEST_F(NlsFiles, ReadFormatsWithTheCallersInserts) {
  write("m.msg", one_set({"%2$s, then %1$s (%3$d)"}));
  uint32_t handle = 0;
  ASSERT_EQ(Nls::open("m.msg", &handle), 0);
  EXPECT_EQ(Nls::read(handle, 1, 1, 100, inserts({str("a"), str("b"), 3})).text, "b, then a (3)");
  EXPECT_EQ(Nls::read(handle, 1, 1).text, ", then  ()");
}

// Both opens give the same handle, and the file stays until it has been closed as often as it was
// opened. It is deleted from the disk first, so the read between the closes can only be served
// from memory. After the last close the handle fails for reading and closing alike.
TEST_F(NlsFiles, EachOpenNeedsItsCloseAndAFreedFileIsUnknown) {
  write("m.msg", one_set({"text"}));
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(Nls::open("m.msg", &first), 0);
  ASSERT_EQ(Nls::open("m.msg", &second), 0);
  EXPECT_EQ(first, second);
  remove("m.msg");
  EXPECT_EQ(Nls::close(first), 0);
  EXPECT_EQ(Nls::read(first, 1, 1).text, "text");
  EXPECT_EQ(Nls::close(first), 0);
  EXPECT_EQ(Nls::read(first, 1, 1).status, kNlsBadHandle);
  EXPECT_EQ(Nls::close(first), kNlsBadHandle);
}

// The calls run while the table is built; the loop only compares. A buffer of 4 takes 3 characters
// and a NUL, and the stored length is 3, not the full 5. A buffer length of 1 is refused with the
// result length untouched, while the other failures store 0. The overlong name comes to 251 + 1 +
// 4 = 256 characters with its dot and extension.
TEST_F(NlsFiles, GetBuildsTheNameAndStoresTheResultLength) {
  write("app.msg", one_set({"plain", "with %s"}));
  write("noext", one_set({"no extension"}));
  write("UPPER.MSG", one_set({"upper"}));
  write("lower.msg", one_set({"lower"}));
  const auto ins = inserts({str("insert")});
  struct Case {
    const char* what;
    Nls::Got got;
    Nls::Got want;
  } cases[] = {
      {"name and extension", Nls::get("app"), {0, 5, "plain"}},
      {"an empty extension drops the dot", Nls::get("noext", ""), {0, 12, "no extension"}},
      {"the upper-case form of the file part", Nls::get("upper", "msg"), {0, 5, "upper"}},
      {"the lower-case form of the file part", Nls::get("LOWER", "MSG"), {0, 5, "lower"}},
      {"inserts used when the flag says so",
       Nls::get("app", "msg", 1, 2, "", 100, ins, true),
       {0, 11, "with insert"}},
      {"inserts ignored without the flag",
       Nls::get("app", "msg", 1, 2, "", 100, ins, false),
       {0, 5, "with "}},
      {"cut to the buffer", Nls::get("app", "msg", 1, 1, "", 4), {0, 3, "pla"}},
      {"buffer length 1", Nls::get("app", "msg", 1, 1, "", 1), {kNlsBadLength, 0xABCD, ""}},
      {"an empty name", Nls::get("", "msg"), {kNlsBadFile, 0, ""}},
      {"a name too long for its buffer",
       Nls::get(std::string(251, 'n'), "msgx"),
       {kNlsBadFile, 0, ""}},
      {"no such file", Nls::get("none"), {kNlsNotFound, 0, ""}},
      {"no such message", Nls::get("app", "msg", 1, 9), {kNlsNoMessage, 0, ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.status, c.want.status) << c.what;
    EXPECT_EQ(c.got.length, c.want.length) << c.what;
    EXPECT_EQ(c.got.text, c.want.text) << c.what;
  }
}

// Fetching a to e fills the five places, and the repeated a makes b the oldest, so f takes b's
// place. With the files deleted, only the cache can answer. Had the cache dropped files in order
// of loading, a would be missing instead of b.
TEST_F(NlsFiles, FiveFetchedFilesStayCachedAndTheLeastRecentlyUsedIsDropped) {
  for (char c = 'a'; c <= 'f'; ++c) write(std::string(1, c) + ".msg", one_set({std::string(1, c)}));
  for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_EQ(Nls::get(name).status, 0) << name;
  ASSERT_EQ(Nls::get("a").status, 0);  // used again: b is now the least recently used
  ASSERT_EQ(Nls::get("f").status, 0);
  for (char c = 'a'; c <= 'f'; ++c) remove(std::string(1, c) + ".msg");
  EXPECT_EQ(Nls::get("b").status, kNlsNotFound);
  for (const char* name : {"a", "c", "d", "e", "f"}) {
    Nls::Got got = Nls::get(name);
    EXPECT_EQ(got.status, 0) << name;
    EXPECT_EQ(got.text, name);
  }
}

// With a held open, six other files pass through the remaining four places. By the time g is
// fetched, a has gone unused the longest and would be the one to drop if the open did not protect
// it.
TEST_F(NlsFiles, AFileHeldOpenIsNeverEvicted) {
  for (char c = 'a'; c <= 'g'; ++c) write(std::string(1, c) + ".msg", one_set({std::string(1, c)}));
  uint32_t held = 0;
  ASSERT_EQ(Nls::open("a.msg", &held), 0);
  for (const char* name : {"b", "c", "d", "e", "f", "g"})
    ASSERT_EQ(Nls::get(name).status, 0) << name;
  remove("a.msg");
  EXPECT_EQ(Nls::read(held, 1, 1).text, "a");
  EXPECT_EQ(Nls::get("a").text, "a");  // the open file serves fetches by its name too
}

// After the loop the handle is that of e, the last file opened. Closing it ends its only open,
// which frees one place for f; the other four stay held.
TEST_F(NlsFiles, WithFiveFilesHeldOpenASixthFindsNoPlace) {
  uint32_t handle = 0;
  for (char c = 'a'; c <= 'e'; ++c) {
    write(std::string(1, c) + ".msg", one_set({std::string(1, c)}));
    ASSERT_EQ(Nls::open(std::string(1, c) + ".msg", &handle), 0);
  }
  write("f.msg", one_set({"f"}));
  EXPECT_EQ(Nls::get("f").status, kNlsNoMemory);
  ASSERT_EQ(Nls::close(handle), 0);  // e leaves the cache
  EXPECT_EQ(Nls::get("f").text, "f");
}

// The tidy drops the file although its open was never matched by a close. As the file is also gone
// from the disk, the get cannot load it again and reports it as not found.
TEST_F(NlsFiles, TheRunUnitsEndEmptiesTheCacheEvenOfOpenFiles) {
  write("m.msg", one_set({"text"}));
  uint32_t handle = 0;
  ASSERT_EQ(Nls::open("m.msg", &handle), 0);
  remove("m.msg");
  rt_exit_tidy_late(nullptr);
  EXPECT_EQ(Nls::read(handle, 1, 1).status, kNlsBadHandle);
  EXPECT_EQ(Nls::get("m").status, kNlsNotFound);
}

// Six fetches would have pushed an ordinary file out of the five places, yet own.msg still answers
// after its deletion. The text is cut to the smaller of line and buffer: first to the line width,
// later to 9 characters and a NUL in a buffer of 10. A missing message leaves the buffer empty.
TEST_F(NlsFiles, TheRunTimesOwnFilesStayCachedBeyondFive) {
  std::setlocale(LC_CTYPE, "C");  // start-up set the user's locale: lines of 80 bytes
  write("own.msg",
        one_set({"own text that is longer than one line of the terminal, so that it has to be "
                 "cut at eighty"}));
  char buffer[256];
  ASSERT_EQ(rt_nlsmsg_read_hook("own.msg", 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::strlen(buffer), rt_msg_line_width());
  for (char c = 'a'; c <= 'f'; ++c) {
    write(std::string(1, c) + ".msg", one_set({std::string(1, c)}));
    ASSERT_EQ(Nls::get(std::string(1, c)).status, 0);
  }
  remove("own.msg");
  ASSERT_EQ(rt_nlsmsg_read_hook("own.msg", 1, buffer, 10), 0);
  EXPECT_STREQ(buffer, "own text ");
  EXPECT_EQ(rt_nlsmsg_read_hook("own.msg", 2, buffer, sizeof buffer), kNlsNoMessage);
  EXPECT_STREQ(buffer, "");
}

// The number is used as it stands, without the shift by one that rts.msg has: 2 gives the second
// text. The hook is a pointer that must be set once cobinit has run. It returns 1 when it has
// filled the buffer and 0 when there is no such message.
TEST_F(NlsFiles, ErrorDescriptionsAreMessageNOfTheErrorTextFile) {
  write("rts.err", one_set({"one", "two", "three"}));
  char buffer[256];
  ASSERT_NE(zKt_Pop_error_message, nullptr);
  EXPECT_EQ(zKt_Pop_error_message(2, buffer), 1);
  EXPECT_STREQ(buffer, "two");
  EXPECT_EQ(zKt_Pop_error_message(4, buffer), 0);
}

// Eight names compete for five places, so files are evicted and loaded again throughout the run,
// while every thread also opens, reads and closes a.msg.
TEST_F(NlsFiles, ConcurrentCallersShareTheCacheAndTheRunTimeMessages) {
  for (char c = 'a'; c <= 'h'; ++c) write(std::string(1, c) + ".msg", one_set({std::string(1, c)}));
  // 35 places make 34 the last index, which is message 35 of the file and built-in number 34. The
  // restart below is needed because the fixture started the messages before this file existed.
  std::vector<std::optional<std::string>> rts(35);
  rts[34] = "[cut]";
  write("rts.msg", message_file({rts}));
  msgtest::restart_messages();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, since the loop goes on changing it while the thread runs. It also
    // shifts each thread's sequence: at i = 0 the four threads ask for a, b, c and d.
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string name(1, static_cast<char>('a' + (i + t) % 8));
        const Nls::Got got = Nls::get(name);
        if (got.status != 0 || got.text != name) ++wrong;
        if (std::strcmp(_zKgetrtsmsg(34), "[cut]") != 0) ++wrong;
        uint32_t handle = 0;
        if (Nls::open("a.msg", &handle) != 0 || Nls::read(handle, 1, 1).text != "a" ||
            Nls::close(handle) != 0) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- The search ---------------------------------------------------------------------------------

TEST_F(NlsFiles, TheDefaultDirectoryIsLookedForAlongCobdir) {
  // The names are fetched in lower case but stored in upper case. COBDIR is split at colons and
  // semicolons alike, a directory that does not exist is passed over, and the first directory with
  // the file wins.
  write("one/lang/default/SHARED.MSG", one_set({"from one"}));
  write("two/lang/default/SHARED.MSG", one_set({"from two"}));
  write("two/lang/default/ONLY.MSG", one_set({"only in two"}));
  setenv("COBDIR", (path("none") + ":" + path("one") + ";" + path("two")).c_str(), 1);
  EXPECT_EQ(Nls::get("shared").text, "from one");
  EXPECT_EQ(Nls::get("only").text, "only in two");
  EXPECT_EQ(Nls::get("missing").status, kNlsNotFound);
}

// The fixture sets COBLANG to 7, which selects the library with 07 in its name. File A is in that
// library and in the DF one, and B is in the DF one and the default directory, so the two answers
// together give the order of all three places.
TEST_F(NlsFiles, TheLanguageLibraryOfTheLanguageComesBeforeTheDefaultOne) {
  write("cob/ZKLANG07.lbr/A.MSG", one_set({"seven"}));
  write("cob/ZKLANGDF.lbr/A.MSG", one_set({"default language"}));
  write("cob/ZKLANGDF.lbr/B.MSG", one_set({"default language"}));
  write("cob/lang/default/B.MSG", one_set({"default directory"}));
  setenv("COBDIR", path("cob").c_str(), 1);
  EXPECT_EQ(Nls::get("a").text, "seven");
  EXPECT_EQ(Nls::get("b").text, "default language");
}

// The directory argument is a prefix to which the two-digit language and .lbr are added: mine/MY
// becomes mine/MY07.lbr. The first get uses it up, so the second, which gives none, does not find
// a file lying in the same library.
TEST_F(NlsFiles, ALanguageDirectoryServesTheNextLibraryPathOnly) {
  write("mine/MY07.lbr/FIRST.MSG", one_set({"first"}));
  write("mine/MY07.lbr/SECOND.MSG", one_set({"second"}));
  EXPECT_EQ(Nls::get("first", "msg", 1, 1, path("mine/MY")).text, "first");
  EXPECT_EQ(Nls::get("second").status, kNlsNotFound);
  // A directory given while the file is found by its own name waits for the next library path.
  write("here.msg", one_set({"here"}));
  // This get is answered from the current directory and leaves the given prefix unused, so the
  // next get, which gives none, is the one that searches the library.
  EXPECT_EQ(Nls::get("here", "msg", 1, 1, path("mine/MY")).text, "here");
  EXPECT_EQ(Nls::get("second").text, "second");
}

// The same file and arguments are found in the test before; only long_filenames differs. The
// outcome is an ordinary not found, not a cut-off path that might name another file.
TEST_F(NlsFiles, ALanguageDirectoryTooLongForItsBufferFindsNothing) {
  rt_config_block.long_filenames = 0;
  write("mine/MY07.lbr/FIRST.MSG", one_set({"first"}));
  EXPECT_EQ(Nls::get("first", "msg", 1, 1, path("mine/MY")).status, kNlsNotFound);
}

class NlsLanguage : public NlsFiles {
 protected:
  // LC_ALL and LC_MESSAGES take precedence over LANG, so both are cleared to let the German locale
  // decide.
  void environment() override {
    unsetenv("COBLANG");
    setenv("LANG", "de_DE.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
};

// The English library is there as well, so falling back to language 01 would give "english" and be
// noticed.
TEST_F(NlsLanguage, WithoutANumberTheLocalesLanguageChoosesTheLibrary) {
  write("cob/ZKLANG08.lbr/A.MSG", one_set({"german"}));
  write("cob/ZKLANG01.lbr/A.MSG", one_set({"english"}));
  setenv("COBDIR", path("cob").c_str(), 1);
  EXPECT_EQ(Nls::get("a").text, "german");
}

// Here LANG holds a bare number instead of a locale name, and COBLANG is cleared so that it does
// not decide.
class NlsLanguageNumber : public NlsFiles {
 protected:
  void environment() override {
    unsetenv("COBLANG");
    setenv("LANG", "120", 1);
  }
};

// 120 is above 99 and could not fill the two digits of a library name, so the search goes to
// ZKLANG01.lbr.
TEST_F(NlsLanguageNumber, ANumberOutsideOneTo99MeansLanguage01) {
  write("cob/ZKLANG01.lbr/A.MSG", one_set({"english"}));
  setenv("COBDIR", path("cob").c_str(), 1);
  EXPECT_EQ(Nls::get("a").text, "english");
}

}  // namespace
