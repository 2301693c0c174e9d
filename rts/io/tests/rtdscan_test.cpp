// Directory scans: CBL_DIR_SCAN_START, _READ and _END over fixture trees (entries with their local
// last-write times in a child with its own time zone, attribute selection, "!" escapes, the name
// field, the end of a scan and handles that are no longer open), and the x"91" scans with their
// handle table (slots taken, grown, reused, the index limit, a failing scan) and the disk-space
// query.
#include "rts/io/rtdscan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cobdscan.h"
#include "cobinit.h"
#include "rts/core/owtime.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfsys.h"
#include "rts/io/tests/iotest.h"

namespace {

// 2021-06-15 12:34:56 UTC.
constexpr time_t kWritten = 1623760496;
// A file time counts units of 100 ns from 1601. 11644473600 seconds lie between 1601 and 1970, and
// each second has 10000000 units.
constexpr uint64_t kWrittenFileTime = (uint64_t{kWritten} + 11644473600u) * 10000000u;

// Copies the bytes because the record's fields are byte arrays and may not be aligned for T. The
// value is taken in the machine's own byte order, and p must have sizeof(T) bytes.
template <typename T>
T native(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A read entry with room for a name field of 64 bytes.
struct Entry {
  // The scan gets only the address of record and writes the name right behind it, so name must
  // stay the next member.
  CblDirScanEntry record;
  char name[64];

  // name_size is an input: it tells the scan how many bytes of name it may fill. The '#' filling
  // makes every byte that was not written show up in a comparison.
  explicit Entry(uint16_t field = sizeof name) {
    std::memset(&record, '#', sizeof record);
    std::memset(name, '#', sizeof name);
    std::memcpy(record.name_size, &field, sizeof field);
  }
  uint32_t attributes() const { return native<uint32_t>(record.attributes); }
  uint64_t size() const {
    return uint64_t{native<uint32_t>(record.size_high)} << 32 | native<uint32_t>(record.size_low);
  }
  // The name field up to its terminating space.
  std::string field() const {
    // This suits only names without spaces: a quoted "a b" would be cut after its a. Tests of such
    // names compare the raw bytes of name instead.
    const void* space = std::memchr(name, ' ', sizeof name);
    return std::string(name, space ? static_cast<const char*>(space) - name : sizeof name);
  }
  struct tm time() const {
    struct tm t {};
    // Year and month keep the counting of struct tm: 121 stands for 2021 and month 5 for June.
    t.tm_year = native<int32_t>(record.year);
    t.tm_mon = native<uint16_t>(record.month);
    t.tm_mday = native<uint16_t>(record.day);
    t.tm_hour = native<uint16_t>(record.hour);
    t.tm_min = native<uint16_t>(record.minute);
    t.tm_sec = native<uint16_t>(record.second);
    // -1 leaves it to the conversion to find out whether daylight saving time applies.
    t.tm_isdst = -1;
    return t;
  }
};

// A name parameter: native 2-byte length, then the text.
std::vector<uint8_t> name_param(const std::string& text, bool counted = true) {
  // The extra byte stays 0, so the text is terminated as well as counted.
  std::vector<uint8_t> p(2 + text.size() + 1, 0);
  const uint16_t n = counted ? static_cast<uint16_t>(text.size()) : 0;
  std::memcpy(p.data(), &n, 2);
  std::memcpy(p.data() + 2, text.data(), text.size());
  return p;
}

class DirScan : public iotest::TempDir {
 protected:
  void SetUp() override {
    iotest::TempDir::SetUp();
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    // Puts the real system calls back even when a test stopped before doing so itself. A replaced
    // readdir would otherwise break the scans of later tests.
    owdiskfs_sys = owdiskfs_sys_default;
    iotest::TempDir::TearDown();
  }
  void touch(const std::string& name, const std::string& content = "", time_t when = kWritten) {
    write(name, content);
    // The times are set after the content is written, since writing stamps the file with the
    // current time. Both access and write time become when.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }
  // Every entry of a scan by name, with the read results after the last one.
  struct Listing {
    int start = -1;
    std::map<std::string, uint32_t> entries;  // name -> attributes
    std::vector<int> after;                   // the result of the read past the end, and again
  };
  static Listing list(const std::string& name, uint32_t attributes, uint32_t flags = 0) {
    Listing out;
    void* handle = nullptr;
    const auto param = name_param(name);
    out.start = CBL_DIR_SCAN_START(&handle, param.data(), attributes, flags);
    // A start that failed gave no scan, so there is nothing to read or end, and after stays empty.
    if (out.start != 0) return out;
    Entry e;
    int rc;
    while ((rc = CBL_DIR_SCAN_READ(handle, &e.record)) == 0) out.entries[e.field()] = e.attributes();
    // A braced list is evaluated from left to right, so the result that ended the loop comes first
    // and that of the further read second.
    out.after = {rc, CBL_DIR_SCAN_READ(handle, &e.record)};
    EXPECT_EQ(CBL_DIR_SCAN_END(handle), 0);
    return out;
  }
  static std::set<std::string> names(const Listing& l) {
    std::set<std::string> s;
    for (const auto& [n, a] : l.entries) s.insert(n);
    return s;
  }
};

using Names = std::set<std::string>;

TEST_F(DirScan, ADirectoryListsItsEntriesWithTheirLocalWriteTimes) {
  touch("a.txt", "hello");
  touch("b.dat", "");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  // Three hours east of Greenwich: the files were written at 15:34:56 local time.
  const int rc = iotest::in_child([&] {
    // The zone is changed in the child only, so other tests keep theirs. In a TZ value a negative
    // offset means east of Greenwich: 12:34:56 UTC becomes 15:34:56.
    setenv("TZ", "XST-3", 1);
    tzset();
    const auto param = name_param(dir_);
    void* handle = nullptr;
    EXPECT_EQ(CBL_DIR_SCAN_START(&handle, param.data(), 0x1, 0), 0);
    std::set<std::string> seen;
    Entry e;
    int rc;
    while ((rc = CBL_DIR_SCAN_READ(handle, &e.record)) == 0) {
      const std::string name = e.field();
      seen.insert(name);
      SCOPED_TRACE(name);
      EXPECT_EQ(e.attributes(), 1u | 0x8 | 0x10) << "a writable file";
      EXPECT_EQ(e.size(), name == "a.txt" ? 5u : 0u);
      const struct tm t = e.time();
      EXPECT_EQ(std::tuple(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec),
                std::tuple(121, 5, 15, 15, 34, 56));
      EXPECT_EQ(native<uint16_t>(e.record.hundredths), 0u);
      EXPECT_EQ(e.record.daylight, 0xFF);
      // The way back uses the same zone: 15:34:56 local must give the 12:34:56 UTC that touch set.
      uint64_t back = 0;
      EXPECT_TRUE(ow_tm_to_filetime(&t, &back));
      EXPECT_EQ(back, kWrittenFileTime);
    }
    EXPECT_EQ(seen, (Names{"a.txt", "b.dat"})) << "no subdirectory without attribute 0x2";
    EXPECT_EQ(rc, 3) << "past the end";
    EXPECT_EQ(CBL_DIR_SCAN_READ(handle, &e.record), 127) << "again: the driver scan has closed";
    EXPECT_EQ(CBL_DIR_SCAN_END(handle), 0);
    // A failed expectation is recorded only in the child, so it has to leave as the exit status
    // for the parent to see it.
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(DirScan, AttributeFlagsSelectTheEntries) {
  touch("a.txt", "1");
  touch(".hidden", "");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  touch("ro.txt", "");
  // The file is made read-only last, because touch must first be able to write it.
  ASSERT_EQ(chmod(path("ro.txt").c_str(), 0444), 0);
  struct Case {
    uint32_t attributes;
    std::map<std::string, uint32_t> entries;
  };
  // Each larger value adds to the one before: 0x1 gives plain files, 0x2 also directories with "."
  // and "..", 0x4 also hidden names and the pipe. In the results 0x1, 0x2 and 0x4 mark file,
  // directory and other kinds. ro.txt has 0x9, which is 0x19 without the 0x10 of a writable entry,
  // and .hidden has 0x39, which is 0x19 with 0x20 added.
  const Case cases[] = {
      {0x1, {{"a.txt", 0x19}, {"ro.txt", 0x9}}},
      {0x2, {{"a.txt", 0x19}, {"ro.txt", 0x9}, {"sub", 0x1A}, {".", 0x1A}, {"..", 0x1A}}},
      {0x4, {{"a.txt", 0x19}, {"ro.txt", 0x9}, {"sub", 0x1A}, {".", 0x1A}, {"..", 0x1A},
             {".hidden", 0x39}, {"pipe", 0x1C}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    const Listing l = list(dir_, c.attributes);
    EXPECT_EQ(l.start, 0);
    EXPECT_EQ(l.entries, c.entries);
  }
}

TEST_F(DirScan, PatternsEscapesAndTheCurrentDirectory) {
  touch("a.txt");
  touch("b.txt");
  touch("c.dat");
  touch("x!y");
  touch("x!!y");
  struct Case {
    std::string name;
    uint32_t flags;
    Names expected;
  };
  // Without flags "!!" stands for a single "!", so x!!y finds the file x!y; flag 0x1 takes the
  // name as written. A pattern that matches nothing still starts a scan, whose first read already
  // reports the end.
  const Case cases[] = {
      {dir_ + "/*.txt", 0, {"a.txt", "b.txt"}},
      {dir_ + "/", 0, {"a.txt", "b.txt", "c.dat", "x!y", "x!!y"}},
      {dir_ + "/x!!y", 0, {"x!y"}},
      {dir_ + "/x!!y", 0x1, {"x!!y"}},
      {dir_ + "/*.none", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " flags " + std::to_string(c.flags));
    const Listing l = list(c.name, 0x1, c.flags);
    EXPECT_EQ(l.start, 0);
    EXPECT_EQ(names(l), c.expected);
    EXPECT_EQ(l.after, (std::vector<int>{3, 127})) << "past the end, then again";
  }
  // A name without a separator is looked for in the current directory.
  EXPECT_EQ(iotest::in_child([&] {
              if (chdir(dir_.c_str()) != 0) return 2;
              return names(list("*.dat", 0x1)) == Names{"c.dat"} ? 0 : 1;
            }),
            0);
  // A counted name ends at its length; a name too long for a pattern is refused.
  std::vector<uint8_t> counted = name_param(dir_ + "/*.datXYZ");
  const uint16_t n = static_cast<uint16_t>(dir_.size() + 6);
  std::memcpy(counted.data(), &n, 2);
  void* handle = nullptr;
  ASSERT_EQ(CBL_DIR_SCAN_START(&handle, counted.data(), 0x1, 0), 0);
  Entry e;
  EXPECT_EQ(CBL_DIR_SCAN_READ(handle, &e.record), 0);
  EXPECT_EQ(e.field(), "c.dat");
  EXPECT_EQ(CBL_DIR_SCAN_END(handle), 0);
  EXPECT_EQ(CBL_DIR_SCAN_START(&handle, name_param(std::string(300, 'x')).data(), 0x1, 0), 1);
}

TEST_F(DirScan, TheNameFieldHoldsWhatFits) {
  touch("a b");
  touch("long_name.txt");
  struct Case {
    std::string file;
    uint16_t field;
    std::string expected;  // the field's bytes
  };
  // "a b" is quoted because of its space: 5 characters and the closing space use 6 of the 8 bytes.
  // The 13 characters of long_name.txt do not fit in 5, so only a space is stored, with no cut-off
  // name. In exactly 13 bytes the name stands without a closing space, and a field of 0 bytes is
  // not touched.
  const Case cases[] = {
      {"a b", 8, "\"a b\" ##"},
      {"long_name.txt", 5, " ####"},
      {"long_name.txt", 13, "long_name.txt"},
      {"long_name.txt", 0, "#####"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " in " + std::to_string(c.field));
    void* handle = nullptr;
    ASSERT_EQ(CBL_DIR_SCAN_START(&handle, name_param(path(c.file)).data(), 0x1, 0), 0);
    Entry e(c.field);
    EXPECT_EQ(CBL_DIR_SCAN_READ(handle, &e.record), 0);
    EXPECT_EQ(std::string(e.name, c.expected.size()), c.expected);
    EXPECT_EQ(CBL_DIR_SCAN_END(handle), 0);
  }
}

TEST_F(DirScan, AHandleThatIsNoLongerOpenIsRefused) {
  touch("a.txt");
  void* handle = nullptr;
  ASSERT_EQ(CBL_DIR_SCAN_START(&handle, name_param(dir_).data(), 0x1, 0), 0);
  Entry e;
  ASSERT_EQ(CBL_DIR_SCAN_READ(handle, &e.record), 0);
  ASSERT_EQ(CBL_DIR_SCAN_END(handle), 0);
  // The handle's memory is freed: under AddressSanitizer any use of it would be reported.
  EXPECT_EQ(CBL_DIR_SCAN_READ(handle, &e.record), 127);
  EXPECT_EQ(CBL_DIR_SCAN_END(handle), 2);
  // The address of a local variable was never given out by a start, so it must be refused like an
  // ended handle.
  int local = 0;
  EXPECT_EQ(CBL_DIR_SCAN_READ(&local, &e.record), 127);
  EXPECT_EQ(CBL_DIR_SCAN_END(&local), 2);
  EXPECT_EQ(CBL_DIR_SCAN_END(nullptr), 2);
}

TEST_F(DirScan, TidyEndsScansLeftOpen) {
  touch("a.txt");
  // Each of the two unfinished scans holds one descriptor for its directory, hence before + 2
  // below. cobtidy has to end both kinds, as neither is ended here.
  const int before = iotest::open_descriptors();
  void* handle = nullptr;
  ASSERT_EQ(CBL_DIR_SCAN_START(&handle, name_param(dir_).data(), 0x1, 0), 0);
  Entry e;
  ASSERT_EQ(CBL_DIR_SCAN_READ(handle, &e.record), 0);
  uint8_t x91[2];
  uint8_t record[64];
  ASSERT_EQ(ow_dscan_first(x91, (dir_ + "/* ").c_str(), 0, record, sizeof record), 0);
  EXPECT_EQ(iotest::open_descriptors(), before + 2);
  EXPECT_EQ(cobtidy(), 0);
  EXPECT_EQ(iotest::open_descriptors(), before);
}

// --- x"91" ---------------------------------------------------------------------------------------

class X91 : public DirScan {
 protected:
  // The handle is two bytes, high byte first: 0xAB, 0xCD is 0xABCD. Index 0 means no scan.
  static uint16_t index(const uint8_t* handle) {
    return static_cast<uint16_t>(handle[0] << 8 | handle[1]);
  }
  // An x"91" pattern has no length, so the added space marks its end.
  std::string field(const std::string& pattern) const { return path(pattern) + " "; }
};

TEST_F(X91, EntriesCarryDosTimesAndBigEndianSizes) {
  touch("a.txt", std::string(300, 'a'));
  touch("old.txt", "", 157766400);  // 1975: no DOS date
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  const int rc = iotest::in_child([&] {
    setenv("TZ", "XST-3", 1);
    tzset();
    // The filling shows that the first call stores the handle itself.
    uint8_t handle[2] = {0xEE, 0xEE};
    uint8_t e[64];
    std::map<std::string, std::vector<uint8_t>> seen;
    // This call already delivers the first entry, so the loop stores an entry before it asks for
    // the next one. Attribute 0x10 lets the directory sub through.
    int rc = ow_dscan_first(handle, field("*").c_str(), 0x10, e, sizeof e);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(index(handle), 1);
    while (rc == 0) {
      const std::string name(reinterpret_cast<char*>(e + 9),
                             std::find(e + 9, e + sizeof e, ' ') - (e + 9));
      // The nine fixed bytes are the attribute, time, date and size, high bytes first. The time
      // packs 15 << 11 | 34 << 5 | 56 / 2 = 0x7C5C, the date (2021 - 1980) << 9 | 6 << 5 | 15 =
      // 0x52CF, and the 300 bytes of a.txt are 0, 0, 1, 44.
      seen[name] = std::vector<uint8_t>(e, e + 9);
      rc = ow_dscan_next(handle, e, sizeof e);
    }
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(index(handle), 0) << "the ended scan's handle is 0";
    // 15:34:56 local is DOS time 0x7C5C; 2021-06-15 is DOS date 0x52CF.
    EXPECT_EQ(seen["a.txt"], (std::vector<uint8_t>{0x20, 0x7C, 0x5C, 0x52, 0xCF, 0, 0, 1, 44}));
    // DOS dates begin with 1980, so for a file from 1975 both date and time are 0.
    EXPECT_EQ(seen["old.txt"], (std::vector<uint8_t>{0x20, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(seen.count("sub"), 1u);
    EXPECT_EQ(seen["sub"].at(0), 0x10);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(X91, NoMatchTakesNoSlotAndFreedSlotsAreReused) {
  touch("a.txt");
  touch("b.txt");
  uint8_t e[64];
  uint8_t none[2] = {0xAB, 0xCD};
  EXPECT_EQ(ow_dscan_first(none, field("*.none").c_str(), 0, e, sizeof e), 1);
  EXPECT_EQ(index(none), 0xABCD) << "untouched";
  EXPECT_EQ(ow_dscan_find_one(field("a.txt").c_str(), 0, e, sizeof e), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e + 9), 6), "a.txt ");
  EXPECT_EQ(ow_dscan_find_one(field("*.none").c_str(), 0, e, sizeof e), 1);

  // 40 scans at once: the table grows past its first 32 slots.
  std::vector<std::array<uint8_t, 2>> handles(40);
  for (size_t i = 0; i < handles.size(); ++i) {
    ASSERT_EQ(ow_dscan_first(handles[i].data(), field("*.txt").c_str(), 0, e, sizeof e), 0);
    EXPECT_EQ(index(handles[i].data()), i + 1) << "neither the no-match nor the look-ups kept one";
  }
  // Two files match, so each scan has a second entry to give. That all 40 deliver it shows that
  // growing the table kept the earlier slots.
  for (auto& h : handles) EXPECT_EQ(ow_dscan_next(h.data(), e, sizeof e), 0);
  // Ending a scan sets the caller's handle to 0, so a copy is needed to present the old index 6
  // again.
  std::array<uint8_t, 2> sixth = handles[5];
  EXPECT_EQ(ow_dscan_end(handles[5].data()), 0);
  EXPECT_EQ(index(handles[5].data()), 0);
  EXPECT_EQ(ow_dscan_end(sixth.data()), 2) << "already ended";
  EXPECT_EQ(ow_dscan_next(sixth.data(), e, sizeof e), 2);
  uint8_t again[2];
  ASSERT_EQ(ow_dscan_first(again, field("*.txt").c_str(), 0, e, sizeof e), 0);
  EXPECT_EQ(index(again), 6) << "the freed slot is reused";
  EXPECT_EQ(ow_dscan_end(again), 0);
  for (auto& h : handles) {
    // The sixth handle was set to 0 when it ended and is skipped.
    if (index(h.data()) != 0) {
      EXPECT_EQ(ow_dscan_end(h.data()), 0);
    }
  }
  // Index 0 is never given out, and no scan was started under the other two.
  const uint8_t unknown[][2] = {{0, 0}, {0x7F, 0xFF}, {0xFF, 0xFF}};
  for (const auto& u : unknown) {
    // The calls may write to the handle, so they get a copy of the constant bytes.
    uint8_t h[2] = {u[0], u[1]};
    EXPECT_EQ(ow_dscan_next(h, e, sizeof e), 2);
    EXPECT_EQ(ow_dscan_end(h), 2);
  }
}

TEST_F(X91, TheRecordStaysWithinTheArea) {
  touch("long_name.txt", "abc");
  struct Case {
    size_t size;
    std::string name_bytes;  // what follows the fixed part, up to the canary
  };
  // Nine bytes are fixed, so sizes 5 and 9 leave no room for a name. 12 leaves 3, too few for 13
  // characters, and only a space is stored. 22 is 9 + 13, the bare name, and 30 also has room for
  // its closing space.
  const Case cases[] = {{5, ""}, {9, ""}, {12, " ##"}, {22, "long_name.txt"}, {30, "long_name.txt "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    uint8_t e[40];
    // The array is larger than the largest area of 30, so the byte after the area exists in every
    // case and still holds '#' if nothing ran over.
    std::memset(e, '#', sizeof e);
    EXPECT_EQ(ow_dscan_find_one(field("long_name.txt").c_str(), 0, e, c.size), 0);
    EXPECT_EQ(e[c.size], '#') << "nothing past the area";
    if (c.size > 9) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(e + 9), c.name_bytes.size()), c.name_bytes);
    }
  }
}

TEST_F(X91, AScanThatFailsIsEndedWithoutKeepingItsSlot) {
  touch("a.txt");
  touch("b.txt");
  uint8_t e[64];
  uint8_t handle[2];
  ASSERT_EQ(ow_dscan_first(handle, field("*.txt").c_str(), 0, e, sizeof e), 0);
  // The end below sets handle to 0, so the index is kept for the checks of the stale handle and of
  // the reused slot.
  const uint8_t kept[2] = {handle[0], handle[1]};
  // A null result from readdir means the end unless errno is set. With EIO the call must answer 2,
  // a failure, and not 1 for no more entries.
  owdiskfs_sys.readdir = [](DIR*) -> struct dirent* {
    errno = EIO;
    return nullptr;
  };
  EXPECT_EQ(ow_dscan_next(handle, e, sizeof e), 2);
  owdiskfs_sys = owdiskfs_sys_default;
  // The driver has closed its directory: its end fails, but the scan object is gone all the same,
  // so the slot must not keep it (AddressSanitizer reports any later use).
  EXPECT_EQ(ow_dscan_end(handle), 2);
  EXPECT_EQ(index(handle), 0);
  uint8_t stale[2] = {kept[0], kept[1]};
  EXPECT_EQ(ow_dscan_end(stale), 2);
  EXPECT_EQ(ow_dscan_next(stale, e, sizeof e), 2);
  uint8_t next[2];
  ASSERT_EQ(ow_dscan_first(next, field("*.txt").c_str(), 0, e, sizeof e), 0);
  // Getting the same index again proves that the slot was freed although the end reported a
  // failure.
  EXPECT_EQ(index(next), index(kept));
  EXPECT_EQ(ow_dscan_end(next), 0);
}

// A driver whose scans hold no system resources, so that every handle index can be used up.
struct CheapScans {
  // Counts the scans ended, so that the test can see whether a scan without a slot is given back.
  static inline int ends = 0;
  // All scans share this one object, so 65535 of them can be open without a directory or
  // descriptor. The first function reports the end of the entries, the second counts the end of
  // the scan.
  static inline FsScan scan{[](FsScan*, char*, FsStatInfo*) { return 1; },
                            [](FsScan*) {
                              ++ends;
                              return 0;
                            }};
  // Claims just the one made-up directory, so scans of other names still reach the real drivers.
  static FsHandle* match(FsHandle* h, const char* directory) {
    if (std::strcmp(directory, "/zk-cheap") != 0) return nullptr;
    h->data = nullptr;
    return h;
  }
  static int release(FsHandle* h) {
    h->ops = nullptr;
    return 0;
  }
  static int dir_scan(FsHandle*, FsScan** out, FileNameRecord*, uint32_t, char* name,
                      FsStatInfo* info) {
    *out = &scan;
    // Starting a scan also delivers its first entry, so a name and its information must be filled
    // in here.
    std::strcpy(name, "f");
    *info = FsStatInfo{};
    return 0;
  }
  // The members are given by position: dir_scan must stay in the seventeenth place, after match,
  // release and fourteen operations this driver does not have.
  static constexpr FsDriverOps ops = {match,   release, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, dir_scan, 0};
};

TEST_F(X91, NoHandleIndexAbove0xFFFF) {
  FsDriverNode* node = rt_fsys_register(&CheapScans::ops, 0);
  uint8_t e[16];
  uint8_t handle[2];
  // None of these scans is ended, so at the end of the loop every index from 1 to 0xFFFF is taken.
  for (uint32_t i = 1; i <= 0xFFFF; ++i) {
    ASSERT_EQ(ow_dscan_first(handle, "/zk-cheap/* ", 0, e, sizeof e), 0);
    ASSERT_EQ(index(handle), i);
  }
  // Set to 0 just before the surplus scan, so that the count below is that scan's alone.
  CheapScans::ends = 0;
  // 0x1111 is a marker: a first call that finds no slot must leave the caller's handle as it was.
  handle[0] = handle[1] = 0x11;
  EXPECT_EQ(ow_dscan_first(handle, "/zk-cheap/* ", 0, e, sizeof e), 2);
  EXPECT_EQ(CheapScans::ends, 1) << "the scan that found no slot is ended";
  EXPECT_EQ(index(handle), 0x1111);
  // Builds the handle of index 0x100 by hand, since the loop reused one handle and kept none of
  // the earlier ones. Ending that scan makes it the only free slot, so the next scan must get it.
  handle[0] = 0x01;
  handle[1] = 0x00;
  EXPECT_EQ(ow_dscan_end(handle), 0);
  ASSERT_EQ(ow_dscan_first(handle, "/zk-cheap/* ", 0, e, sizeof e), 0);
  EXPECT_EQ(index(handle), 0x100) << "a freed slot is still handed out";
  rt_fsys_deregister(node);
}

TEST(DiskFreeSpace, ReportsTheCurrentVolumeClampedToFourBytes) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(".", &vfs), 0);
  // Block counts are in units of f_frsize; f_bsize stands in where that is 0.
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // Volumes of 4 GiB and more do not fit in four bytes and are reported as 0xFFFFFFFF instead of
  // wrapping round.
  auto clamp = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
  uint8_t block[8] = {0, 'Z', 0, 0, 0, 0, 0, 0};  // a drive letter is not read
  ASSERT_EQ(ow_disk_free_space(block), 0);
  auto be32 = [](const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };
  // The answer overwrites the block: available bytes in the first four, the total in the last
  // four, high byte first. The total does not change while the test runs, so it is compared
  // exactly.
  EXPECT_EQ(be32(block + 4), clamp(uint64_t{vfs.f_blocks} * unit));
  const uint32_t available = clamp(uint64_t{vfs.f_bavail} * unit);
  if (available == 0xFFFFFFFFu) {
    EXPECT_EQ(be32(block), available);
  } else {
    // Other processes may write meanwhile.
    EXPECT_NEAR(static_cast<double>(be32(block)), available, 64.0 * 1024 * 1024);
  }
}

}  // namespace
