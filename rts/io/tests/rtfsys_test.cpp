// The file-system switch: driver order, fall-through after failed opens, mode strings of text
// streams, stat and scans by name; and the text streams over the disk driver: lines, carriage
// returns, Ctrl-Z, push-back, items and seeks.
#include "rts/io/rtfsys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "rts/io/owdiskfs.h"
#include "rts/io/rtfname.h"
#include "rts/io/tests/iotest.h"

namespace {

// A driver that claims one directory and fails every open and stat with a chosen error.
struct FakeState {
  // Compared whole with the directory the switch asks about, so "" claims just names that have no
  // directory.
  std::string claims;
  int32_t error = 19;
  // What slot 3 answers. It is kept apart from the flags word in ops so that a case can make the
  // two disagree.
  uint32_t flags = 0;
  int matches = 0;
  int opens = 0;
  int releases = 0;
  int redirects = 0;
  uint32_t mode = 0;
};

// N serves only to give each instance its own static state and ops. FakeA and FakeB therefore
// count separately and have different ops addresses, which the tests compare to tell which driver
// answered.
template <int N>
struct Fake {
  static inline FakeState state;
  // Counts refusals as well as claims. On a claim it fills in just data; the ops pointer that the
  // tests find in the handle afterwards is set by the switch.
  static FsHandle* match(FsHandle* h, const char* directory) {
    ++state.matches;
    if (state.claims != directory) return nullptr;
    h->data = &state;
    return h;
  }
  // Clears the handle so that a test can see from a null ops that it was released, and counts the
  // call.
  static int release(FsHandle* h) {
    ++state.releases;
    h->ops = nullptr;
    h->data = nullptr;
    return 0;
  }
  // Has no alternative to give; the count shows whether the switch asked for one.
  static FsHandle* redirect(FsHandle*, FsHandle*) {
    ++state.redirects;
    return nullptr;
  }
  static uint32_t flags_of(FsHandle*) { return state.flags; }
  static int stat(FsHandle*, const char*, FsStatInfo*) { return state.error; }
  // Returns no handle even when the chosen error is 0. That pair, null with error 0, is one of the
  // cases in which the switch must go on to the next driver.
  static FsHandle* open(FsHandle*, const char*, uint32_t mode, int32_t* error) {
    ++state.opens;
    state.mode = mode;
    *error = state.error;
    return nullptr;
  }
  static int dir_scan(FsHandle*, FsScan**, FileNameRecord*, uint32_t, char*, FsStatInfo*) {
    return 2;
  }
  // The static flags word is set by each case; slot 3 answers state.flags.
  static inline FsDriverOps ops = {match,   release, redirect, flags_of, nullptr, stat,
                                   open,    nullptr, nullptr,  nullptr,  nullptr, nullptr,
                                   nullptr, nullptr, nullptr,  nullptr,  dir_scan, 0};
};
using FakeA = Fake<0>;
using FakeB = Fake<1>;

class Switch : public iotest::TempDir {
 protected:
  // The drivers point at static ops that outlive the case, so a node left registered would go on
  // claiming directories in later cases.
  void TearDown() override {
    for (FsDriverNode* node : nodes_) rt_fsys_deregister(node);
    iotest::TempDir::TearDown();
  }
  // Resets the counters and sets both flag words before registering. State and ops belong to the
  // type F, so adding the same fake again while it is still registered would change the earlier
  // registration too.
  template <typename F>
  void add(int32_t priority, const std::string& claims, int32_t error, uint32_t flags = 0,
           uint32_t slot_flags = 0) {
    F::state = FakeState{};
    F::state.claims = claims;
    F::state.error = error;
    F::state.flags = slot_flags;
    F::ops.flags = flags;
    nodes_.push_back(rt_fsys_register(&F::ops, priority));
  }
  // Opens by name as a caller of the switch would. The record is freed before the handle is
  // returned, so the handle must not depend on it.
  FsHandle* open(const std::string& name, uint32_t mode, int32_t* error) {
    int parse_error = 0;
    FileNameRecord* record = rt_fname_parse(name.c_str(), -1, &parse_error, 0);
    EXPECT_NE(record, nullptr);
    FsHandle* h = rt_fsys_open(nullptr, record, mode, error);
    rt_fname_free(record);
    return h;
  }
  std::vector<FsDriverNode*> nodes_;
};

TEST_F(Switch, OpenFallsThroughOnErrors0_19And26NotOn2) {
  write("f.dat", "data");
  for (int32_t error : {0, 19, 26, 2}) {
    SCOPED_TRACE(error);
    // Priority 10 puts the fake ahead of the disk driver, which holds the real file. A successful
    // open thus proves that the switch passed the fake's failure by.
    add<FakeA>(10, dir_, error);
    int32_t got = -1;
    FsHandle* h = open(path("f.dat"), kFsRead, &got);
    EXPECT_EQ(FakeA::state.opens, 1);
    EXPECT_EQ(FakeA::state.releases, 1) << "the failed driver's handle is released";
    if (error == 2) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(got, 2);
    } else {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->ops, &owdiskfs_ops);
      EXPECT_EQ(got, 0);
      h->ops->close(h);
    }
    // Takes the fake out before the next round adds it again; with two nodes sharing one state,
    // the expected count of one open would not hold.
    rt_fsys_deregister(nodes_.back());
    nodes_.pop_back();
  }
}

// The static word decides, whatever slot 3 answers: a driver's slot 3 may answer for another
// driver behind it.
TEST_F(Switch, TheStaticFlagsWordSteersTheFallThrough) {
  write("f.dat", "data");
  int32_t got = -1;
  // Error 19 would normally let the disk driver try. The static word forbids it, so the open ends
  // with 19 although the file exists, and the alternatives bit from slot 3 causes no redirect.
  add<FakeA>(10, dir_, 19, kFsDriverNoFallThrough, kFsDriverAlternatives);
  EXPECT_EQ(open(path("f.dat"), kFsRead, &got), nullptr);
  EXPECT_EQ(got, 19);
  EXPECT_EQ(FakeA::state.redirects, 0);
  rt_fsys_deregister(nodes_.back());
  nodes_.pop_back();

  // The same two flags with their places exchanged: now the redirect is asked for, gives nothing,
  // and the open still reaches the disk driver.
  add<FakeA>(10, dir_, 19, kFsDriverAlternatives, kFsDriverNoFallThrough);
  FsHandle* h = open(path("f.dat"), kFsRead, &got);
  EXPECT_EQ(FakeA::state.redirects, 1) << "its own alternative is asked first";
  ASSERT_NE(h, nullptr);
  h->ops->close(h);
}

TEST_F(Switch, DriversAreAskedByPriorityThenRegistration) {
  FsHandle h{};
  add<FakeA>(31, dir_, 19);
  add<FakeB>(31, dir_, 19);
  ASSERT_EQ(rt_fsys_find(&h, dir_.c_str()), &h);
  EXPECT_EQ(h.ops, &FakeA::ops);
  EXPECT_EQ(h.data, &FakeA::state);
  // The next driver for the same directory, into another handle: the first is kept.
  FsHandle next{};
  // With a separate target both handles stay matched, so the first needs its own release later on.
  ASSERT_EQ(rt_fsys_next(&h, &next, dir_.c_str()), &next);
  EXPECT_EQ(next.ops, &FakeB::ops);
  EXPECT_EQ(h.ops, &FakeA::ops);
  // A null target moves the handle itself on: its hold on FakeB is released first, then the disk
  // driver fills it.
  ASSERT_EQ(rt_fsys_next(&next, nullptr, dir_.c_str()), &next);
  EXPECT_EQ(next.ops, &owdiskfs_ops) << "the disk driver comes after priority 31";
  EXPECT_EQ(FakeB::state.releases, 1);
  EXPECT_EQ(rt_fsys_next(&next, nullptr, dir_.c_str()), nullptr) << "the disk driver ends the walk";
  EXPECT_EQ(next.ops, nullptr);
  EXPECT_EQ(rt_fsys_release(&h), 0);
  EXPECT_EQ(h.ops, nullptr);

  rt_fsys_deregister(nodes_[0]);
  // Keeps nodes_ in step with the registrations, so that TearDown does not deregister the same
  // node twice.
  nodes_.erase(nodes_.begin());
  ASSERT_NE(rt_fsys_find(&h, dir_.c_str()), nullptr);
  EXPECT_EQ(h.ops, &FakeB::ops);
  rt_fsys_release(&h);

  // 40 places the fake behind the disk driver, where 31 placed it ahead. Once FakeB, now at index
  // 0, is gone, the disk driver is the first to claim the directory.
  add<FakeA>(40, dir_, 19);
  rt_fsys_deregister(nodes_[0]);
  nodes_.erase(nodes_.begin());
  ASSERT_NE(rt_fsys_find(&h, dir_.c_str()), nullptr);
  EXPECT_EQ(h.ops, &owdiskfs_ops);
  rt_fsys_release(&h);
}

TEST_F(Switch, NameWithoutDirectoryIsOfferedFirstToTheDriverOfTheEmptyDirectory) {
  write("t.txt", "line\n");
  // The bare name reaches the disk driver without a directory, so the file has to be in the
  // current one.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  add<FakeA>(0, "", 19);
  FsTextStream* s = rt_fsys_fopen("t.txt", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FakeA::state.opens, 1);
  EXPECT_EQ(rt_fsys_fhandle(s)->ops, &owdiskfs_ops);
  rt_fsys_fclose(s);
  // rt_fsys_open goes on after 26, but a text stream does not, so the same file that opened above
  // is now refused.
  FakeA::state.error = 26;
  EXPECT_EQ(rt_fsys_fopen("t.txt", "r"), nullptr) << "a text stream goes on only after 0 and 19";
}

TEST_F(Switch, ModeStrings) {
  struct ModeCase {
    const char* mode;
    uint32_t open_mode;  // 0: refused with 13
  };
  // The values show how the letters combine: "b" adds 0x4, as in 0x1 to 0x5 and 0x30A to 0x30E,
  // and "+" turns "w" into 0x30B by adding 0x1. What follows "+" may be ignored, as in "r+x",
  // while "rx" is refused.
  const ModeCase cases[] = {
      {"r", 0x1},     {"rb", 0x5},   {"r+", 0xB},  {"rb+", 0xF}, {"w", 0x30A},  {"wb", 0x30E},
      {"w+", 0x30B},  {"r+x", 0xB},  {"a", 0},     {"", 0},      {"rx", 0},     {"rbx", 0},
      {"wb b", 0},
  };
  add<FakeA>(10, dir_, 19);
  FsHandle h{};
  // One matched handle serves the whole table, so a failed stream open must leave it matched and
  // usable.
  ASSERT_NE(rt_fsys_find(&h, dir_.c_str()), nullptr);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // Starting from zero lets a refused mode prove that the string was rejected before the driver
    // was called.
    FakeA::state.opens = 0;
    int32_t error = -1;
    EXPECT_EQ(rt_fsys_stream_open(&h, "x", c.mode, &error), nullptr);
    if (c.open_mode == 0) {
      EXPECT_EQ(error, 13);
      EXPECT_EQ(FakeA::state.opens, 0);
    } else {
      EXPECT_EQ(error, 19);
      EXPECT_EQ(FakeA::state.mode, c.open_mode);
    }
  }
  rt_fsys_release(&h);
}

TEST_F(Switch, NoDriverForAMissingDirectory) {
  int32_t error = -1;
  EXPECT_EQ(open(path("missing/f.dat"), kFsRead, &error), nullptr);
  EXPECT_EQ(error, 21);
  EXPECT_EQ(open("a//b", kFsRead, &error), nullptr) << "a name that cannot be split";
  EXPECT_EQ(error, 21);
  FsStatInfo info{};
  // A directory without a driver gives a different code by operation: 21 from open, 19 from stat
  // and 2 from a directory scan.
  EXPECT_EQ(rt_fsys_stat(path("missing/f.dat").c_str(), &info), 19);
  EXPECT_EQ(rt_fsys_fopen(path("missing/f.dat").c_str(), "r"), nullptr);
  int parse_error = 0;
  FileNameRecord* pattern = rt_fname_parse(path("missing/*").c_str(), -1, &parse_error, kParseCopy);
  FsScan* scan = nullptr;
  char name[260];
  EXPECT_EQ(rt_fsys_dir_scan(&scan, pattern, 0, name, &info), 2);
  rt_fname_free(pattern);
}

TEST_F(Switch, StatByName) {
  write("five.dat", "12345");
  FsStatInfo info{};
  ASSERT_EQ(rt_fsys_stat(path("five.dat").c_str(), &info), 0);
  EXPECT_EQ(info.kind, kFsKindFile);
  EXPECT_EQ(info.size_low, 5u);
  EXPECT_EQ(rt_fsys_stat(path("none.dat").c_str(), &info), 19);
  EXPECT_EQ(rt_fsys_is_directory(dir_.c_str()), 1);
  EXPECT_EQ(rt_fsys_is_directory(path("five.dat").c_str()), 0);
  // path puts one separator after dir_, so the character at index dir_.size() is the one to
  // replace.
  std::string backslashed = path("five.dat");
  backslashed[dir_.size()] = '\\';
  EXPECT_EQ(rt_fsys_stat(backslashed.c_str(), &info), 0) << "a backslash separates";
}

TEST_F(Switch, DirectoryScanThroughTheSwitch) {
  write("a.txt", "1");
  write("b.txt", "22");
  write("c.dat", "");
  write(".hidden.txt", "");
  write("x!y", "");
  // A directory whose name fits "*.txt", so that the selection, not the pattern, decides whether
  // it is listed.
  ASSERT_EQ(mkdir(path("sub.txt").c_str(), 0700), 0);
  // Runs one scan to its end and returns the first call's result with the names found. The set
  // ignores order, which a directory does not promise, but would also hide a name delivered twice.
  auto scan_all = [&](const std::string& pattern, uint32_t selection, uint32_t record_flags = 0) {
    std::set<std::string> names;
    int error = 0;
    FileNameRecord* record = rt_fname_parse(path(pattern).c_str(), -1, &error, kParseCopy);
    record->flags |= record_flags;
    FsScan* scan = nullptr;
    char name[260];
    FsStatInfo info{};
    // This call already delivers the first match, hence the do loop: the name is stored before the
    // next one is asked for.
    int rc = rt_fsys_dir_scan(&scan, record, selection, name, &info);
    // The pattern is freed while the scan is still running, so the scan must keep what it needs of
    // it.
    rt_fname_free(record);
    if (rc != 0) return std::pair{rc, names};
    do {
      names.insert(name);
      if (std::string(name) == "b.txt") {
        EXPECT_EQ(info.size_low, 2u);
        EXPECT_EQ(info.kind, kFsKindFile);
        EXPECT_EQ(info.attributes & kFsAttrArchive, kFsAttrArchive);
      }
    } while (rt_fsys_scan_next(scan, name, &info) == 0);
    EXPECT_EQ(rt_fsys_scan_next(scan, name, &info), 2) << "the scan has run out";
    EXPECT_EQ(rt_fsys_scan_end(scan), 2) << "its find handle was closed when it ran out";
    return std::pair{0, names};
  };
  using Names = std::set<std::string>;
  // Selection 0 leaves out both the dot file and the directory.
  EXPECT_EQ(scan_all("*.txt", 0), std::pair(0, Names{"a.txt", "b.txt"}));
  EXPECT_EQ(scan_all("*.txt", 0x10),
            std::pair(0, Names{"a.txt", "b.txt", ".hidden.txt", "sub.txt"}));
  // Without the high bit, 0x10 adds dot files and directories, whereas 0x2 adds directories but
  // not .hidden.txt.
  EXPECT_EQ(scan_all("*", 0x2), std::pair(0, Names{".", "..", "a.txt", "b.txt", "c.dat", "x!y",
                                                     "sub.txt"}));
  // With the high bit set the values act differently: 0x10 now adds directories alone, and 0x2
  // adds the dot file alone.
  EXPECT_EQ(scan_all("*", 0x80000010), std::pair(0, Names{".", "..", "a.txt", "b.txt", "c.dat",
                                                           "x!y", "sub.txt"}));
  EXPECT_EQ(scan_all("*", 0x80000002), std::pair(0, Names{"a.txt", "b.txt", "c.dat", "x!y",
                                                           ".hidden.txt"}));
  EXPECT_EQ(scan_all("?.dat", 0), std::pair(0, Names{"c.dat"}));
  // 1 means the directory was scanned and nothing matched, as distinct from the 2 of a missing
  // directory or a scan that has run out.
  EXPECT_EQ(scan_all("*.none", 0).first, 1);
  // In a record flagged as a pattern "!!" stands for one "!", so "x!!y" finds the file x!y.
  EXPECT_EQ(scan_all("x!!y", 0, kFnamePattern), std::pair(0, Names{"x!y"}));
  EXPECT_EQ(scan_all("x!y", 0, kFnamePattern).first, 1) << "a single ! is dropped";

  // Ending a scan that has not run out closes it.
  int error = 0;
  // Both a.txt and b.txt match, so one name is still due after the first call.
  FileNameRecord* record = rt_fname_parse(path("*.txt").c_str(), -1, &error, kParseCopy);
  FsScan* scan = nullptr;
  char name[260];
  FsStatInfo info{};
  ASSERT_EQ(rt_fsys_dir_scan(&scan, record, 0, name, &info), 0);
  EXPECT_EQ(rt_fsys_scan_end(scan), 0);
  rt_fname_free(record);
}

// --- Text streams --------------------------------------------------------------------------------

class Streams : public iotest::TempDir {
 protected:
  // The lines fgets returns for content, read with buffers of size bytes.
  std::vector<std::string> lines(const std::string& content, const char* mode, int size) {
    write("t.txt", content);
    FsTextStream* s = rt_fsys_fopen(path("t.txt").c_str(), mode);
    EXPECT_NE(s, nullptr);
    std::vector<std::string> got;
    if (s == nullptr) return got;
    // The size passed in must not exceed these 64 bytes.
    char buffer[64];
    // The guard ends the loop after 20 lines, so that an fgets that never reports the end fails
    // the comparison instead of hanging.
    for (int guard = 0; guard < 20 && rt_fsys_fgets(s, buffer, size) != nullptr; ++guard) {
      got.emplace_back(buffer);
    }
    rt_fsys_fclose(s);
    return got;
  }
};

TEST_F(Streams, LinesDropCarriageReturnsAndAFinalCtrlZ) {
  using L = std::vector<std::string>;
  EXPECT_EQ(lines("a\r\nb\r\n", "r", 64), (L{"a\n", "b\n"}));
  EXPECT_EQ(lines("a\r\nb\r\n", "rb", 64), (L{"a\r\n", "b\r\n"}));
  EXPECT_EQ(lines("abc\x1a", "r", 64), (L{"abc"}));
  // Binary mode keeps carriage returns but still drops a Ctrl-Z at the end.
  EXPECT_EQ(lines("a\nb\x1a", "rb", 64), (L{"a\n", "b"}));
  EXPECT_EQ(lines("a\x1a" "b\n", "r", 64), (L{"a\x1a" "b\n"})) << "only at the end";
  // The dropped Ctrl-Z still yields an empty line rather than null, unlike a lone carriage return,
  // which reads as end of file.
  EXPECT_EQ(lines("x\n\x1a", "r", 64), (L{"x\n", ""}));
  EXPECT_EQ(lines("last line", "r", 64), (L{"last line"}));
  // A size of 4 leaves room for three characters and the terminator.
  EXPECT_EQ(lines("abcdefg\n", "r", 4), (L{"abc", "def", "g\n"}));
  // The first call uses up its three characters on "a" and two returns, so it stops before "b" and
  // delivers just "a".
  EXPECT_EQ(lines("a\r\rb\n", "r", 4), (L{"a", "b\n"})) << "a dropped return counts";
  EXPECT_EQ(lines("\r", "r", 64), L{}) << "nothing stored: end of file";
  EXPECT_EQ(lines("", "r", 64), L{});
  const std::string longer(600, 'x');
  // 601 characters in pieces of 63 make nine full buffers and a last one of 34.
  EXPECT_EQ(lines(longer + "\n", "r", 64).size(), 10u) << "across buffer refills";
}

TEST_F(Streams, PushBackAtTheEnd) {
  write("t.txt", "ab");
  FsTextStream* s = rt_fsys_fopen(path("t.txt").c_str(), "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(rt_fsys_feof(s), 0);
  EXPECT_EQ(rt_fsys_getc(s), 'a');
  EXPECT_EQ(rt_fsys_getc(s), 'b');
  EXPECT_EQ(rt_fsys_getc(s), -1);
  EXPECT_EQ(rt_fsys_feof(s), 1);
  // Success is 0 here, not the character as with the C library's ungetc. Pushing back also clears
  // the end-of-file state, which the next failed read sets again.
  EXPECT_EQ(rt_fsys_ungetc('x', s), 0);
  EXPECT_EQ(rt_fsys_feof(s), 0);
  EXPECT_EQ(rt_fsys_getc(s), 'x');
  EXPECT_EQ(rt_fsys_getc(s), -1);
  rt_fsys_ungetc('\n', s);
  char buffer[8];
  EXPECT_STREQ(rt_fsys_fgets(s, buffer, sizeof buffer), "\n") << "a pushed line feed ends a line";
  EXPECT_EQ(rt_fsys_fgets(s, buffer, sizeof buffer), nullptr);
  // With room for just the terminator the result is an empty string, even at the end of the file
  // where a larger buffer gives null.
  EXPECT_STREQ(rt_fsys_fgets(s, buffer, 1), "");
  rt_fsys_fclose(s);
  rt_fsys_fclose(nullptr);
}

TEST_F(Streams, ItemsAndSeeks) {
  write("t.txt", "0123456789");
  FsTextStream* s = rt_fsys_fopen(path("t.txt").c_str(), "rb");
  ASSERT_NE(s, nullptr);
  char items[12];
  EXPECT_EQ(rt_fsys_fread(items, 4, 3, s), 2u) << "whole items only";
  // Twelve bytes were asked for and ten exist: the two bytes of the unfinished third item are
  // stored though the count leaves them out.
  EXPECT_EQ(std::string(items, 10), "0123456789");
  EXPECT_EQ(rt_fsys_rewind(s), 0u);
  // Two reads put the reader at 2, so the relative seek by 2 that follows must return the new
  // position 4.
  EXPECT_EQ(rt_fsys_getc(s), '0');
  EXPECT_EQ(rt_fsys_getc(s), '1');
  // From the current position of the reader, not of the handle, which read the whole buffer.
  EXPECT_EQ(rt_fsys_fseek(s, 2, 1), 4u);
  EXPECT_EQ(rt_fsys_getc(s), '4');
  // Counted from the end: 10 - 3 = 7. The result is the new position, not the 0 of the C library's
  // fseek.
  EXPECT_EQ(rt_fsys_fseek(s, -3, 2), 7u);
  EXPECT_EQ(rt_fsys_getc(s), '7');
  rt_fsys_fclose(s);
}

TEST_F(Streams, WriteStreamCreatesAnExclusiveOwnerOnlyFile) {
  FsTextStream* s = rt_fsys_fopen(path("new.txt").c_str(), "w");
  ASSERT_NE(s, nullptr);
  FsHandle* h = rt_fsys_fhandle(s);
  // Writes through the handle under the stream, so the bytes do not pass through the stream's
  // buffer.
  EXPECT_EQ(h->ops->write(h, "text\n", 5), 5);
  struct stat st;
  ASSERT_EQ(stat(path("new.txt").c_str(), &st), 0);
  // The mask covers the permission bits of group and others; none may be set, even while the file
  // is still open.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(rt_fsys_fopen(path("new.txt").c_str(), "r"), nullptr) << "others may not read";
  rt_fsys_fclose(s);
  EXPECT_EQ(read("new.txt"), "text\n");
  // The same open that was refused above succeeds once the writer is closed, so the refusal came
  // from the open stream and not from the file's permissions.
  s = rt_fsys_fopen(path("new.txt").c_str(), "r");
  ASSERT_NE(s, nullptr);
  rt_fsys_fclose(s);
}

}  // namespace
