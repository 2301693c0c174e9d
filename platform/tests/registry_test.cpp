// The file-backed registry: reading hive files in UTF-8 and UTF-16LE, enumeration order and limits,
// malformed hives, and writers that never lose a hive.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/tests/utf16le.h"

namespace {

// Gives each test an empty hive directory of its own. Tests put a hive there as raw bytes or
// through the writers, then read it back with text() and dump(), which use only the public read
// calls, or with read_file() when the bytes on disk matter.
class Registry : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so the template has to be a writable array.
    char templ[] = "/tmp/zkreg.XXXXXX";
    dir_ = mkdtemp(templ);
    // Must come before any registry call in the test: both hives are then looked up in this
    // directory and not in the system's or the user's own.
    setenv("ZK_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // Replaces the whole file. The stream is a temporary that is closed at the end of the statement,
  // so the bytes are on file before the next registry call; NULs and UTF-16 bytes in the text go
  // out unchanged.
  void write_hive(const std::string& text, const char* file = "HKLM.reg") {
    std::ofstream(dir_ + "/" + file) << text;
  }
  std::string read_file(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Names starting with a dot are left out, "." and ".." among them. The rest are sorted because
  // readdir promises no order.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The text of a string value, or "<rc>" when the query fails.
  std::string text(const char* path, const char* name, RegHive hive = kRegLocalMachine) {
    RegKey* key = nullptr;
    // A failed open and a failed query give the same form, so "<2>" means that either the key or
    // the value was not found.
    if (int rc = reg_open_key(hive, path, &key); rc != kRegOk) return "<" + std::to_string(rc) + ">";
    unsigned char data[512];
    size_t size = sizeof data;
    uint32_t type = 0;
    int rc = reg_query_value(key, name, &type, data, &size);
    reg_close_key(key);
    if (rc != kRegOk) return "<" + std::to_string(rc) + ">";
    // The size counts the NUL, which is dropped here: "/opt/cob" comes back with size 9 and gives
    // 8 characters. Size 0 is kept from wrapping around.
    return std::string(reinterpret_cast<char*>(data), size ? size - 1 : 0);
  }

  // The whole hive through the read API: a line per key ("[path]") and per value
  // ("name type data"), texts as given, other data in hex.
  std::string dump(RegHive hive = kRegLocalMachine) {
    RegKey* root = nullptr;
    if (int rc = reg_open_key(hive, "", &root); rc != kRegOk) return "<" + std::to_string(rc) + ">";
    std::string out;
    dump_key(root, "", out);
    reg_close_key(root);
    return out;
  }
  // Walks depth first: the key's line, its values, then each subkey with everything below it. It
  // appends to out and returns void because ASSERT_EQ can only be used in a void function; a
  // failed assertion leaves just this level of the recursion.
  static void dump_key(RegKey* key, const std::string& path, std::string& out) {
    out += "[" + path + "]\n";
    char name[128];
    unsigned char data[256];
    for (uint32_t i = 0;; ++i) {
      // Both sizes are set again for each value, since the call replaces the buffer sizes with the
      // lengths it found.
      size_t name_size = sizeof name, size = sizeof data;
      uint32_t type = 0;
      int rc = reg_enum_value(key, i, name, &name_size, &type, data, &size);
      if (rc == kRegNoMoreItems) break;
      // A name over 127 bytes or data over 256 gives 234 and fails here, so hives used with dump()
      // have to stay below that.
      ASSERT_EQ(rc, kRegOk);
      out += std::string(name, name_size) + " " + std::to_string(type) + " ";
      if (type == kRegSz || type == kRegExpandSz) {
        // Strings come with their NUL, so size is at least 1 and the last byte is left out.
        out.append(reinterpret_cast<char*>(data), size - 1);
      } else {
        char hex[4];
        for (size_t k = 0; k < size; ++k) {
          // Bytes appear in stored order, low byte first for a number: dword:0000002a is printed
          // as 2a000000.
          std::snprintf(hex, sizeof hex, "%02x", data[k]);
          out += hex;
        }
      }
      out += "\n";
    }
    for (uint32_t i = 0;; ++i) {
      size_t name_size = sizeof name;
      if (reg_enum_key(key, i, name, &name_size) != kRegOk) break;
      RegKey* sub = nullptr;
      ASSERT_EQ(reg_open_subkey(key, name, &sub), kRegOk);
      // The root has an empty path, so its subkeys get no leading backslash: "Software" first,
      // then "Software\Veltranique". Each level has its own name buffer, so the deeper call does
      // not overwrite this one.
      dump_key(sub, path.empty() ? name : path + "\\" + name, out);
      reg_close_key(sub);
    }
  }

  std::string dir_;
};


// One hive as a registry editor exports it (CRLF lines, header first), a macro so that the compiler
// spells it both in UTF-8 and in UTF-16: texts, a dword, an expandable string, continued binary
// data, and names and texts outside ASCII, one outside the BMP.
#define ZK_EXPORTED_HIVE                                                                     \
  "Windows Registry Editor Version 5.00\r\n"                                                 \
  "\r\n"                                                                                     \
  "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Environment]\r\n"                             \
  "\"COBDIR\"=\"/opt/cob\"\r\n"                                                              \
  "\"Text\"=\"caf\u00e9 \u20ac \U0001F600\"\r\n"                                             \
  "\"Count\"=dword:0000002a\r\n"                                                             \
  "\"Expand\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,e9,00,3d,d8,00,de,00,00\r\n"        \
  "\"Bytes\"=hex:01,\\\r\n"                                                                  \
  "  02\r\n"                                                                                 \
  "@=\"d\u00e9faut\"\r\n"                                                                    \
  "\r\n"                                                                                     \
  "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\K\u00f6ln \U0001F600]\r\n"                    \
  "\"N\u00e4me\"=\"\U0001F600\"\r\n"

// Written out by hand, so a mistake shared by all encodings still shows. The root, Software and
// Software\Veltranique have no header in the file and exist only as parents. The default value's
// line starts with a space because its name is empty. In Expand, the bytes 3d,d8,00,de are the
// surrogates D83D DE00, which join to U+1F600.
const std::string kExportedDump =
    "[]\n"
    "[Software]\n"
    "[Software\\Veltranique]\n"
    "[Software\\Veltranique\\Environment]\n"
    "COBDIR 1 /opt/cob\n"
    "Text 1 caf\u00e9 \u20ac \U0001F600\n"
    "Count 4 2a000000\n"
    "Expand 2 %HOME%\u00e9\U0001F600\n"
    "Bytes 3 0102\n"
    " 1 d\u00e9faut\n"
    "[Software\\Veltranique\\K\u00f6ln \U0001F600]\n"
    "N\u00e4me 1 \U0001F600\n";

// The empty u"" literal passes its prefix on to every unprefixed literal joined to it, which turns
// the whole macro into UTF-16.
const std::string kExportedUtf16 = kUtf16Bom + utf16le(u"" ZK_EXPORTED_HIVE);

// The plain hive for the read tests: LF line ends, escaped quotes and backslashes, a continued hex
// line and a comment line. The three keys under 5.0 are deliberately out of alphabetical order,
// and 5.0 has no header of its own.
constexpr const char* kHive =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Environment]\n"
    "\"COBDIR\"=\"/opt/cob\"\n"
    "\"Quoted\"=\"say \\\"hi\\\" to C:\\\\dir\"\n"
    "\"Count\"=dword:0000002a\n"
    "\"Expand\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,e9,00,00,00\n"
    "\"Bytes\"=hex:01,02,\\\n"
    "  03\n"
    "@=\"default\"\n"
    "\n"
    "; a comment\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\Zeta]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\COBOL]\n"
    "\"Version\"=\"5.0\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Corvane\\5.0\\Alpha]\n";

TEST_F(Registry, ValuesOfEveryType) {
  write_hive(kHive);
  const char* env = "Software\\Veltranique\\Environment";
  EXPECT_EQ(text(env, "COBDIR"), "/opt/cob");
  EXPECT_EQ(text(env, "cobdir"), "/opt/cob") << "names are found without regard to case";
  EXPECT_EQ(text(env, "Quoted"), "say \"hi\" to C:\\dir");
  EXPECT_EQ(text(env, "Expand"), "%HOME%\xC3\xA9") << "UTF-16LE converted to UTF-8, NUL dropped";
  EXPECT_EQ(text(env, ""), "default");
  EXPECT_EQ(text(env, "Missing"), "<2>");
  EXPECT_EQ(text("Software\\Nobody", "x"), "<2>");

  // Key paths, like value names, are found whatever their case.
  RegKey* key = nullptr;
  ASSERT_EQ(reg_open_key(kRegLocalMachine, "software\\VELTRANIQUE\\environment", &key), kRegOk);
  unsigned char data[16];
  size_t size = sizeof data;
  uint32_t type = 0;
  ASSERT_EQ(reg_query_value(key, "Count", &type, data, &size), kRegOk);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data[0], 0x2a);
  // The query before left 4 in size, and the next call would take that as the room in data.
  size = sizeof data;
  ASSERT_EQ(reg_query_value(key, "Bytes", &type, data, &size), kRegOk);
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("\x01\x02\x03"));
  reg_close_key(key);
}

TEST_F(Registry, EnumerationInFileOrderKeepingCase) {
  write_hive(kHive);
  RegKey* key = nullptr;
  ASSERT_EQ(reg_open_key(kRegLocalMachine, "Software\\Veltranique\\Corvane\\5.0", &key), kRegOk);
  std::vector<std::string> names;
  char name[64];
  for (uint32_t i = 0;; ++i) {
    size_t size = sizeof name;
    int rc = reg_enum_key(key, i, name, &size);
    if (rc == kRegNoMoreItems) break;
    ASSERT_EQ(rc, kRegOk);
    names.emplace_back(name, size);
  }
  // File order; sorted names would begin with Alpha.
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "COBOL", "Alpha"}));
  reg_close_key(key);

  ASSERT_EQ(reg_open_key(kRegLocalMachine, "Software\\Veltranique\\Environment", &key), kRegOk);
  std::vector<std::string> values;
  for (uint32_t i = 0;; ++i) {
    // With null data and a size of 0 the call only reports the size needed, so it returns 0 and
    // not 234.
    size_t size = sizeof name, dsize = 0;
    int rc = reg_enum_value(key, i, name, &size, nullptr, nullptr, &dsize);
    if (rc == kRegNoMoreItems) break;
    ASSERT_EQ(rc, kRegOk);
    values.emplace_back(name, size);
  }
  // The default value is enumerated too, at its place in the file and with an empty name.
  EXPECT_EQ(values, (std::vector<std::string>{"COBDIR", "Quoted", "Count", "Expand", "Bytes", ""}));
  reg_close_key(key);
}

TEST_F(Registry, BuffersTooSmallAskForMore) {
  write_hive(kHive);
  RegKey* key = nullptr;
  ASSERT_EQ(reg_open_key(kRegLocalMachine, "Software\\Veltranique\\Environment", &key), kRegOk);
  char name[6];
  size_t size = sizeof name;  // "COBDIR" needs 7 with its NUL
  unsigned char data[8];
  size_t dsize = sizeof data;
  EXPECT_EQ(reg_enum_value(key, 0, name, &size, nullptr, data, &dsize), kRegMoreData);
  // The name's length comes back without the NUL, so a caller needs one byte more than this: 7 for
  // "COBDIR".
  EXPECT_EQ(size, 6u);
  // Now the name just fits and only the data is too small. Unlike the name's length, the data size
  // reported includes the NUL.
  size = 7;
  char name7[7];
  dsize = 8;  // "/opt/cob" needs 9 with its NUL
  EXPECT_EQ(reg_enum_value(key, 0, name7, &size, nullptr, data, &dsize), kRegMoreData);
  EXPECT_EQ(dsize, 9u);
  reg_close_key(key);
}

TEST_F(Registry, MissingHiveIsEmpty) {
  RegKey* key = nullptr;
  // The fresh directory holds no HKCU.reg; that counts as an empty hive, so the key is simply not
  // found.
  EXPECT_EQ(reg_open_key(kRegCurrentUser, "Software", &key), kRegNotFound);
}

TEST_F(Registry, EveryFileEncodingReadsTheSame) {
  const struct {
    const char* label;
    std::string file;
  } cases[] = {
      {"UTF-8", ZK_EXPORTED_HIVE},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" ZK_EXPORTED_HIVE},
      {"UTF-16LE with byte-order mark", kExportedUtf16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_hive(c.file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dump(), kExportedDump);
    // A well-formed hive must be read without any message, whatever its encoding.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(Registry, MalformedFileEmptiesTheHiveWithOneMessageNamingTheLine) {
  // Each file is good up to its third line.
  const std::string good = "[HKEY_LOCAL_MACHINE\\Software\\X]\n\"ok\"=\"1\"\n";
  const std::u16string good16 = u"[HKEY_LOCAL_MACHINE\\Software\\X]\n\"ok\"=\"1\"\n";
  const struct {
    const char* label;
    std::string file;
  } cases[] = {
      {"unterminated text", good + "\"A\"=\"unterminated\n"},
      {"bad dword", good + "\"A\"=dword:xyz\n"},
      {"odd hex digit", good + "\"A\"=hex(2):41,00,4\n"},
      {"other hive's root", good + "[HKEY_CURRENT_USER\\Software]\n"},
      {"garbage", good + "garbage\n"},
      {"NUL inside a text", good + "\"A\"=\"x" + std::string(1, '\0') + "y\"\n"},
      {"UTF-16 with an odd byte count", kUtf16Bom + utf16le(good16) + "A"},
      {"UTF-16 lone high surrogate",
       kUtf16Bom + utf16le(good16 + u"\"A\"=\"" u"\xD83D" u"x\"\n\"B\"=\"2\"\n")},
      {"UTF-16 lone low surrogate",
       kUtf16Bom + utf16le(good16 + u"\"A\"=\"" u"\xDE00" u"\"\n\"B\"=\"2\"\n")},
      {"UTF-16 high surrogate ending the file",
       kUtf16Bom + utf16le(good16 + u"\"A\"=\"" u"\xD83D")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_hive(c.file);
    testing::internal::CaptureStderr();
    // "ok" stands on the good second line, yet it is gone as well: one bad line empties the whole
    // hive, not just what follows it.
    EXPECT_EQ(text("Software\\X", "ok"), "<2>");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::HasSubstr(dir_ + "/HKLM.reg:3: malformed line"));
    // text() opens the hive once, so a single line end means a single message.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // A value line needs a key header before it, so here the first line is already malformed.
  write_hive("\"A\"=\"value before any key\"\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(text("Software", "A"), "<2>");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("HKLM.reg:1:"));
}

TEST_F(Registry, WritersRoundTripWithOwnerOnlyFiles) {
  ASSERT_EQ(reg_set_value(kRegCurrentUser, "Software\\Veltranique\\Environment", "Path", kRegSz,
                          "/a:/b", 6),
            kRegOk);
  // Quotes, a backslash and a two-byte UTF-8 character have to survive the way into hex(2)
  // UTF-16LE and back.
  const char expand[] = "%HOME%/x \"q\" \\ \xC3\xA9";
  ASSERT_EQ(reg_set_value(kRegCurrentUser, "Software\\Veltranique\\Environment", "E", kRegExpandSz,
                          expand, sizeof expand),
            kRegOk);
  uint32_t n = 7;
  ASSERT_EQ(reg_set_value(kRegCurrentUser, "Software\\Veltranique", "N", kRegDword, &n, 4), kRegOk);
  EXPECT_EQ(text("Software\\Veltranique\\Environment", "PATH", kRegCurrentUser), "/a:/b");
  EXPECT_EQ(text("Software\\Veltranique\\Environment", "E", kRegCurrentUser), expand);

  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/HKCU.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The lock file stays beside the hive after a write.
  EXPECT_EQ(files(), (std::vector<std::string>{"HKCU.reg", "HKCU.reg.lock"})) << "no temporary left";

  // Overwrite and delete.
  ASSERT_EQ(reg_set_value(kRegCurrentUser, "Software\\Veltranique\\Environment", "path", kRegSz,
                          "/c", 3),
            kRegOk);
  // Setting "path" replaced the value stored as "Path"; names differing only in case are one
  // value.
  EXPECT_EQ(text("Software\\Veltranique\\Environment", "Path", kRegCurrentUser), "/c");
  EXPECT_EQ(reg_delete_value(kRegCurrentUser, "Software\\Veltranique\\Environment", "PATH"), kRegOk);
  EXPECT_EQ(text("Software\\Veltranique\\Environment", "Path", kRegCurrentUser), "<2>");
  EXPECT_EQ(reg_delete_value(kRegCurrentUser, "Software\\Veltranique\\Environment", "PATH"),
            kRegNotFound);
}

// 6.1 and 6.10 share their first characters, so this fails if keys are matched by text prefix and
// not by whole components. P\6.1 has no header of its own and exists only through the longer path
// below it.
TEST_F(Registry, DeleteKeyTakesEverythingBelowAndNothingBeside) {
  write_hive(
      "[HKEY_LOCAL_MACHINE\\P\\6.1\\C\\1\\Install]\n\"WORK\"=\"/w\"\n"
      "[HKEY_LOCAL_MACHINE\\P\\6.10]\n\"V\"=\"kept\"\n"
      "[HKEY_LOCAL_MACHINE\\P]\n\"Version\"=\"6.1\"\n");
  EXPECT_EQ(reg_delete_key(kRegLocalMachine, "p\\6.1"), kRegOk);  // names without regard to case
  RegKey* key = nullptr;
  EXPECT_EQ(reg_open_key(kRegLocalMachine, "P\\6.1", &key), kRegNotFound);
  EXPECT_EQ(reg_open_key(kRegLocalMachine, "P\\6.1\\C\\1\\Install", &key), kRegNotFound);
  EXPECT_EQ(text("P\\6.10", "V"), "kept");
  EXPECT_EQ(text("P", "Version"), "6.1");
  EXPECT_EQ(reg_delete_key(kRegLocalMachine, "P\\6.1"), kRegNotFound);
  EXPECT_EQ(reg_delete_key(kRegLocalMachine, "P\\missing\\x"), kRegNotFound);
  EXPECT_EQ(reg_delete_key(kRegLocalMachine, ""), kRegAccessDenied);
  // A lone backslash names no component, so it means the root just as the empty path does.
  EXPECT_EQ(reg_delete_key(kRegLocalMachine, "\\"), kRegAccessDenied);
  EXPECT_EQ(text("P", "Version"), "6.1");
}

// A malformed hive reads as empty, so a writer that went on from there would replace the file with
// the new value alone and lose "keep". It must refuse and leave every byte as it was.
TEST_F(Registry, WriterNeverReplacesAMalformedHive) {
  const std::string bad = "[HKEY_LOCAL_MACHINE\\Software]\n\"keep\"=\"me\"\nbroken line\n";
  write_hive(bad);
  testing::internal::CaptureStderr();
  EXPECT_EQ(reg_set_value(kRegLocalMachine, "Software", "new", kRegSz, "v", 2), kRegAccessDenied);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file("HKLM.reg"), bad);
}

TEST_F(Registry, WriterRewritesAUtf16HiveAsUtf8) {
  write_hive(kExportedUtf16);
  // Size 4 is one byte for n, two for the u with diaeresis in UTF-8, and the NUL.
  ASSERT_EQ(reg_set_value(kRegLocalMachine, "Software\\New", "V", kRegSz, "n\u00fc", 4), kRegOk);
  EXPECT_EQ(dump(), kExportedDump + "[Software\\New]\nV 1 n\u00fc\n");
  const std::string file = read_file("HKLM.reg");
  // rfind from position 0 can match only at the very start, so nothing, not even a byte-order
  // mark, may come before the header.
  EXPECT_EQ(file.rfind("Windows Registry Editor Version 5.00\n", 0), 0u) << file;
  EXPECT_THAT(file, testing::HasSubstr("\"Text\"=\"caf\u00e9 \u20ac \U0001F600\"\n"));
}

// Each write reads the hive, changes it and renames a new file over it. Without the lock around
// all of that, one thread could rename a copy made before the other's write and drop its value.
// The names are distinct, w1_0 to w2_24, so all 2 x 25 must be there.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  auto writer = [](int id) {
    for (int i = 0; i < 25; ++i) {
      std::string name = "w" + std::to_string(id) + "_" + std::to_string(i);
      // The result is not checked in the thread; a failed write shows up as a count below 50.
      reg_set_value(kRegLocalMachine, "Software\\Load", name.c_str(), kRegSz, "x", 2);
    }
  };
  std::thread a(writer, 1), b(writer, 2);
  a.join();
  b.join();
  RegKey* key = nullptr;
  ASSERT_EQ(reg_open_key(kRegLocalMachine, "Software\\Load", &key), kRegOk);
  int count = 0;
  char name[32];
  size_t size = sizeof name;
  while (reg_enum_value(key, static_cast<uint32_t>(count), name, &size, nullptr, nullptr, nullptr) ==
         kRegOk) {
    ++count;
    // After "w1_0" the size is 4, too small for the next name and its NUL; left so, the loop would
    // end after one value.
    size = sizeof name;
  }
  reg_close_key(key);
  EXPECT_EQ(count, 50);
}

}  // namespace
