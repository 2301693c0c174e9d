// Tests of program libraries, each library written by the test from a description of its
// members (small generated-code programs that answer a number): registration of the live
// members, aliases, CALL of the library's own name, a broken member, the library driver's
// operations, reuse and closing, files that are no library, faulty directories, the program
// look-up and the hand-over list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "gntwriter.h"
#include "lbrwriter.h"
#include "rts/core/owerrno.h"
#include "rts/core/rtmsg.h"
#include "rts/core/tests/msgfile.h"
#include "rts/core/thrareas.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/lddisk.h"
#include "rts/loader/ldint1.h"
#include "rts/loader/ldlbr.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/svarea.h"
#include "rts/loader/xestate.h"
#include "rts/loader/xecancel.h"

namespace fs = std::filesystem;

namespace {

// A generated-code program NAME that answers value (mov eax,value; ret).
std::vector<uint8_t> program(const std::string& name, uint8_t value) {
  // The value is written as two hex digits into the low byte of the instruction's 32-bit operand.
  // For 25 the code becomes B8 19 00 00 00 C3.
  char text[256];
  std::snprintf(text, sizeof text,
                "section .text 0x60000020 bytes B8 %02X 00 00 00 C3\n"
                "section .zkhdr 0x40 header\nprogram %s\nsymbol %s 1 0\n",
                value, name.c_str(), name.c_str());
  std::vector<uint8_t> bytes;
  std::string error;
  // An EXPECT, since ASSERT can be used only in functions that return nothing. After a failure the
  // bytes are returned as they are.
  EXPECT_TRUE(gntw::write_from_text(text, ".", &bytes, &error)) << error;
  return bytes;
}

lbrw::Entry member(const std::string& name, std::vector<uint8_t> data, uint8_t flags = 0) {
  lbrw::Entry e;
  e.name = name;
  e.data = std::move(data);
  e.flags = flags;
  // Every member gets the same fixed time, which the stat test expects back. The packed words are
  // 0x4BC0 for the time and 0x5D81 for the date, whose year is counted from 1980.
  e.dos_time = 9 << 11 | 30 << 5;              // 09:30:00
  e.dos_date = (2026 - 1980) << 9 | 12 << 5 | 1;  // 2026-12-01
  return e;
}

int open_descriptors() {
  int n = 0;
  // Reading the directory opens a descriptor that is counted too. Both counts of a comparison
  // include it, so only their difference means anything.
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

class LbrTest : public testing::Test {
 protected:
  void SetUp() override {
    // A directory of its own per case: libraries and the programs loaded out of them outlive a
    // tidy, so a later case must not find an earlier one's library under the same path.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("ldlbr_test." + std::to_string(getpid()) + "." + info->test_suite_name() + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The search path is set before start(), which brings the run time up with it.
    setenv("COBPATH", dir_.c_str(), 1);
    start();
  }
  // Starts the run time. This static test program exports nothing the search could find, so the
  // disk-search cell is bound here.
  void start() {
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    // Set after every cobinit, so that a case that tidies and starts again gets the same search.
    ld_disk_searcher = zK_ld_disk_search;
  }
  void TearDown() override {
    // The programs loaded out of the case's libraries leave the table (the last one closes its
    // library), then the libraries no program held close.
    if (_zKinit != 0) {
      // Goes over each file of the case, library or not. A file that is not open as a library
      // gives null, and both steps below pass over it.
      for (const auto& entry : fs::directory_iterator(dir_)) {
        LbrLibrary* lib = open_library(entry.path().filename().string());
        // The pointer is tested on each round, because cancelling the last program closes the
        // library and the look-up below then gives null.
        for (uint32_t i = 0; lib && i < lib->member_count; ++i) {
          if (EntryRecord* p = lib->members[i].program) {
            // The name is copied first, since it belongs to the record that the cancel removes.
            const std::string name(p->name, p->name_length);
            ld_cancel_by_name(ctx_, name.c_str(), 0, 0);
            // Looked up again after every cancel, as the old pointer is dead once the library has
            // closed.
            lib = open_library(entry.path().filename().string());
          }
        }
        // Reached only by a library that is still open after its programs are gone, such as one
        // that holds nothing but data.
        if (lib) ld_lbr_close(ctx_, lib);
      }
      cobtidy();
    }
    unsetenv("COBPATH");
    fs::remove_all(dir_);
  }
  void write(const std::string& file, const std::vector<uint8_t>& bytes, const fs::path& in = {}) {
    // An empty directory argument means the case's own directory.
    const fs::path where = (in.empty() ? dir_ : in) / file;
    std::ofstream(where, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void library(const std::string& file, const lbrw::Library& lib) { write(file, lbrw::build(lib)); }
  // The standard library LIBA.lbr: LIBA (1), a deleted GONE, BETA (2), ALPHA (3).
  void liba() {
    lbrw::Library lib;
    // The deleted entry gets no member record, so the open library's members are LIBA at 0, BETA
    // at 1 and ALPHA at 2.
    lib.entries = {member("LIBA.gnt", program("LIBA", 1)), member("GONE.gnt", {}, lbrw::kDeleted),
                   member("BETA.gnt", program("BETA", 2)), member("ALPHA.gnt", program("ALPHA", 3))};
    library("LIBA.lbr", lib);
  }
  EntryRecord* find(const char* name) {
    // Cleared so that the error read afterwards comes from this search.
    status_ = LoadStatus{};
    return ld_search(ctx_, name, kEntryProgram, &status_);
  }
  static int32_t run(const EntryRecord* e) { return reinterpret_cast<int32_t (*)()>(e->address)(); }
  // The open library record of a path under the test directory.
  LbrLibrary* open_library(const std::string& file) {
    LbrLibrary* lib = ld_lbr_find_open(ctx_, (dir_ / file).c_str());
    // The look-up takes a hold on the library, which is given back at once so that use_count reads
    // the same as without the probe. The pointer is good only as long as something else keeps the
    // library open.
    if (lib) ld_lbr_release(ctx_, lib);
    return lib;
  }

  fs::path dir_;
  ThreadContext* ctx_ = nullptr;
  LoadStatus status_{};
};

// --- Opening ------------------------------------------------------------------------------------

TEST_F(LbrTest, CallOfTheLibraryNameRunsItsMemberAndRegistersTheOtherLiveMembers) {
  liba();
  // The search for the program finds LIBA.lbr, opens it and runs the member with the library's own
  // name. The other live members are registered along the way.
  EXPECT_EQ(cobcall("LIBA", 0, nullptr), 1);
  LbrLibrary* lib = open_library("LIBA.lbr");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->member_count, 3u) << "the deleted entry is not counted";
  // A call of the record reaches the library with the record (the callback bit).
  EXPECT_EQ(lib->entry.flags & ~kEntryInTable, 0x42050202u | kEntryCallback);
  EXPECT_STREQ(lib->entry.name, "LIBA");
  EXPECT_STREQ(lib->entry.qualifier, "lbr");
  EntryRecord* beta = ld_table_find_only(ctx_, "BETA", 0);
  ASSERT_NE(beta, nullptr);
  // The member is only known by name so far. Its code is loaded by the first call, as the next
  // line does.
  EXPECT_EQ(beta->flags & ~kEntryInTable, 0x2050206u) << "a placeholder until it is called";
  EXPECT_EQ(ld_table_find_only(ctx_, "GONE", 0), nullptr);
  EXPECT_EQ(cobcall("BETA", 0, nullptr), 2);
  EXPECT_EQ(cobcall("ALPHA", 0, nullptr), 3);
  char path[kLoadNameSize];
  // Index 2 is ALPHA, because the deleted entry takes no place among the members.
  EntryRecord* alpha_member = &lib->members[2].entry;
  ASSERT_NE(alpha_member->ops->file_name(alpha_member, path), nullptr);
  // A member's path treats the library file as if it were a directory.
  EXPECT_EQ(std::string(path), (dir_ / "LIBA.lbr" / "ALPHA.gnt").string());
}

// A call of a library's file name once the library is open runs its member again, as the call
// that opened it did, also after the member was cancelled.
TEST_F(LbrTest, ALibraryCalledAgainRunsItsMemberAgain) {
  liba();
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(cobcall("LIBA.lbr", 0, nullptr), 1);
  }
  // The member is cancelled by its program name, while the calls around it use the library's file
  // name and have to load it anew.
  cobcancel("LIBA");
  EXPECT_EQ(cobcall("LIBA.lbr", 0, nullptr), 1) << "after a cancel";
  EXPECT_EQ(cobcall("LIBA.lbr", 0, nullptr), 1);
}

TEST_F(LbrTest, AnAliasWithoutExtensionTakesItsMainMembersAndRunsItsCode) {
  lbrw::Library lib;
  // The alias follows MAIN, so 5 is the right answer. An 11 would mean that it had been tied to
  // the library's first member.
  lib.entries = {member("LIBB.gnt", program("LIBB", 11)), member("MAIN.gnt", program("MAIN", 5)),
                 member("SIDE", {}, lbrw::kAlias)};
  library("LIBB.lbr", lib);
  EXPECT_EQ(cobcall("LIBB", 0, nullptr), 11);
  EntryRecord* side = ld_table_find_only(ctx_, "SIDE", 0);
  ASSERT_NE(side, nullptr);
  EXPECT_STREQ(side->qualifier, "gnt");
  EXPECT_EQ(cobcall("SIDE", 0, nullptr), 5);
  EXPECT_EQ(cobcall("MAIN", 0, nullptr), 5);
}

TEST_F(LbrTest, ABrokenMemberFailsOnlyItsOwnCall) {
  std::vector<uint8_t> broken = program("BAD", 9);
  // Only the member's own bytes are cut. The library is built around the 40 bytes that are left,
  // so its directory stays valid.
  broken.resize(40);  // the sections are cut off
  lbrw::Library lib;
  lib.entries = {member("LIBC.gnt", program("LIBC", 4)), member("BAD.gnt", broken)};
  library("LIBC.lbr", lib);
  // The library opens in spite of the broken member, whose code is not looked at until BAD itself
  // is wanted.
  EXPECT_EQ(cobcall("LIBC", 0, nullptr), 4);
  EXPECT_EQ(find("BAD"), nullptr);
  EXPECT_EQ(status_.rts_error, 198);
  // The failed member must not have closed the library or disturbed the program already loaded
  // from it.
  EXPECT_EQ(cobcall("LIBC", 0, nullptr), 4);
}

// --- Files that are no library, and faulty directories -------------------------------------------

TEST_F(LbrTest, AFileThatIsNoLibraryLetsTheSearchGoOn) {
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  setenv("COBPATH", (dir_.string() + ":" + other.string()).c_str(), 1);
  // The path has changed, so the run time is ended and started again to take up the second
  // directory.
  ASSERT_EQ(cobtidy(), 0);
  start();
  // Intermediate-code files also begin "Veltrani": that format would claim these files next.
  ld_int_unregister_format();
  // The good program lies in the second directory, so it is found only if the search goes on past
  // the PROG.lbr in the first.
  write("PROG.gnt", program("PROG", 42), other);
  // One file ends before a header could, the other is 300 bytes long but has a wrong header.
  // Neither may stop the search.
  for (const std::string& bytes : {std::string("Veltranique COBOL"),  // shorter than the header
                                   std::string(300, 'x').replace(0, 25, "VeltraniXXXXXXXXXXXXXXXXX")}) {
    SCOPED_TRACE(bytes.substr(0, 16));
    write("PROG.lbr", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_NE(find("PROG"), nullptr);
    EXPECT_EQ(run(find("PROG")), 42);
    // A file that was turned down must not be left behind as an open library.
    EXPECT_EQ(open_library("PROG.lbr"), nullptr);
  }
}

TEST_F(LbrTest, ADirectoryThatLeavesTheFileOrLoopsIsError200) {
  struct Case {
    const char* what;
    // Lines that the writer applies to a good library. "next" takes an entry's index, counted from
    // 0 and including the deleted one, and the offset that its link is set to.
    const char* faults;
  } cases[] = {
      {"an entry past the end", "next 0 0x100000\n"},
      {"a chain pointing back", "count 3\nnext 2 256\n"},
      // Entry 1 lies at 256 + 19 + 8 = 283: the deleted entry chains to itself.
      {"a deleted entry chained to itself", "next 1 283\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same three entries serve each case, so the added fault lines are the only difference.
    // Offset 256 is the first entry, which makes "next 2 256" a loop through the whole directory.
    std::string text =
        "library\nmember LIBD.gnt bytes 01 02\ndeleted OLD.gnt\nmember TWO.gnt bytes 03\n";
    text += c.faults;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(lbrw::write_from_text(text, ".", &bytes, &error)) << error;
    write("LIBD.lbr", bytes);
    EXPECT_EQ(find("LIBD"), nullptr);
    EXPECT_EQ(status_.status, kLoadError);
    // A file with a good header but a faulty directory ends the search with an error, unlike a
    // file that is no library at all.
    EXPECT_EQ(status_.rts_error, 200);
  }
}

TEST_F(LbrTest, NamesLongerThanTheHeaderSaysStillFit) {
  lbrw::Library lib;
  // The header claims a single byte for all the names together. The names must still be kept
  // whole, so their storage cannot be sized from that number alone.
  lib.name_total = 1;
  lib.entries = {member("LIBE.gnt", program("LIBE", 6)),
                 member("AVERYLONGMEMBERNAME.gnt", program("AVERYLONGMEMBERNAME", 8))};
  library("LIBE.lbr", lib);
  EXPECT_EQ(cobcall("LIBE", 0, nullptr), 6);
  EXPECT_EQ(cobcall("AVERYLONGMEMBERNAME", 0, nullptr), 8);
}

// --- The driver ---------------------------------------------------------------------------------

class LbrDriverTest : public LbrTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, as it makes the directory that the library is written to.
    LbrTest::SetUp();
    lbrw::Library lib;
    // The order matters for the last two: LINK follows XB.dat and so becomes an alias of it.
    lib.entries = {member("LIBF.gnt", program("LIBF", 1)),
                   member("DATA.txt", std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}),
                   member("AB.dat", {'x'}), member("XB.dat", {'y'}), member("LINK", {}, lbrw::kAlias)};
    library("LIBF.lbr", lib);
  }
  FsHandle* open(const std::string& member, uint32_t mode, int32_t* error) {
    int parse_error = 0;
    FileNameRecord* r = rt_fname_parse((dir_ / "LIBF.lbr" / member).c_str(), -1, &parse_error,
                                       kParseSplit | kParseCopy);
    FsHandle* h = rt_fsys_open(ctx_, r, mode, error);
    // The parsed name is needed only for the open itself. The handle goes on working after it is
    // freed.
    rt_fname_free(r);
    return h;
  }
  std::vector<std::string> scan(const std::string& pattern) {
    int parse_error = 0;
    FileNameRecord* r = rt_fname_parse((dir_ / "LIBF.lbr" / pattern).c_str(), -1, &parse_error,
                                       kParseSplit | kParseCopy);
    std::vector<std::string> names;
    FsScan* s = nullptr;
    char name[kLoadNameSize];
    FsStatInfo info{};
    // An answer of 0 means that name holds a match, and any other ends the loop. A pattern without
    // a match therefore gives an empty list.
    for (int rc = rt_fsys_dir_scan(&s, r, 0, name, &info); rc == 0; rc = rt_fsys_scan_next(s, name, &info)) {
      names.push_back(name);
    }
    // A scan that never started leaves the pointer null, and there is nothing to end.
    if (s) rt_fsys_scan_end(s);
    rt_fname_free(r);
    return names;
  }
};

TEST_F(LbrDriverTest, MemberAccessIsConfinedToTheMember) {
  int32_t error = 0;
  FsHandle* h = open("DATA.txt", kFsRead | kFsBinary, &error);
  ASSERT_NE(h, nullptr) << error;
  char buffer[16] = {};
  EXPECT_EQ(h->ops->read(h, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // Three of the five bytes are used up, so a request for 16 gets the remaining two and no byte of
  // the next member.
  EXPECT_EQ(h->ops->read(h, buffer, 16), 2) << "a read stops at the member's end";
  EXPECT_EQ(std::string(buffer, 2), "de");
  // At the end of the member a further read is an error, not a count of 0.
  EXPECT_EQ(h->ops->read(h, buffer, 1), -1) << "reading past the member";
  EXPECT_EQ(h->last_error, 13);
  uint64_t position = 0;
  // Position 6 lies beyond the five bytes. The refused seek answers UINT32_MAX, where a good one
  // answers the new position.
  EXPECT_EQ(h->ops->seek(h, 6, 0, &position, 0), UINT32_MAX);
  EXPECT_EQ(h->last_error, 13);
  EXPECT_EQ(h->ops->seek(h, 1, 0, &position, 0), 1u);
  EXPECT_EQ(h->ops->read(h, buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'b');
  EXPECT_EQ(h->ops->write(h, "z", 1), -1);
  EXPECT_EQ(h->last_error, 26);
  EXPECT_EQ(h->ops->lock(h, 0, 0, 5, 0, 0), 0);
  EXPECT_EQ(h->ops->unlock(h, 0, 0, 5, 0, 0, 0), 0);
  // The range starts at 3 and is 3 long, so it would end at 6, one past the member. The range
  // before it covers exactly the five bytes.
  EXPECT_EQ(h->ops->lock(h, 3, 0, 3, 0, 0), 2) << "a lock beyond the member";
  FsStatInfo info{};
  EXPECT_EQ(h->ops->info(h, &info), 0);
  EXPECT_EQ(info.kind, 0x80000004u);
  EXPECT_EQ(info.size_low, 5u);
  h->ops->close(h);
}

TEST_F(LbrDriverTest, OpensAndStatsAnswerAsTheDriverTableSays) {
  struct Case {
    const char* member;
    uint32_t mode;
    int32_t error;
  } cases[] = {
      {"DATA.txt", kFsRead, kOsOk},
      {"DATA.txt", kFsWrite, kOsNotSupported},
      {"DATA.txt", kFsReadWrite, kOsNotSupported},
      {"NOSUCH.txt", kFsRead, kOsNotFound},
      {"DATA.TXT", kFsRead, kOsNotFound},  // the extension is compared exactly
      {"data.txt", kFsRead, kOsOk},        // the base name by the name rules
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // Starts at a value that no case expects, so that an open which fails without setting an error
    // is noticed.
    int32_t error = -1;
    FsHandle* h = open(c.member, c.mode, &error);
    EXPECT_EQ(h != nullptr, c.error == kOsOk);
    if (c.error != kOsOk) {
      EXPECT_EQ(error, c.error);
    }
    if (h) h->ops->close(h);
  }
  FsStatInfo info{};
  ASSERT_EQ(rt_fsys_stat((dir_ / "LIBF.lbr" / "DATA.txt").c_str(), &info), 0);
  EXPECT_EQ(info.kind, 0x80000004u);
  EXPECT_EQ(info.size_low, 5u);
  struct tm local{};
  local.tm_year = 126;
  local.tm_mon = 11;
  local.tm_mday = 1;
  local.tm_hour = 9;
  local.tm_min = 30;
  // Leaves it to mktime to decide on summer time. The member's packed time is local time, so the
  // expected value has to pass through the local zone as well.
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  // File times count units of 100 ns from 1601, and 11644473600 is the number of seconds from
  // there to 1970.
  const uint64_t file_time = (static_cast<uint64_t>(t) + 11644473600ULL) * 10000000ULL;
  EXPECT_EQ(fs_join64(info.time_low, info.time_high), file_time);
  // The alias was stored without an extension and is asked for with that of its main member,
  // XB.dat, which is one byte long.
  ASSERT_EQ(rt_fsys_stat((dir_ / "LIBF.lbr" / "LINK.dat").c_str(), &info), 0);
  EXPECT_EQ(info.kind, 0x80000001u) << "an alias";
  EXPECT_EQ(info.size_low, 1u) << "the main member's length";
}

TEST_F(LbrDriverTest, ScansListExactlyTheMatchingMembers) {
  EXPECT_EQ(scan("X*"), (std::vector<std::string>{"XB.dat"}));
  // The question mark stands for exactly one character, so LIBF.gnt, with its B in third place,
  // does not match.
  EXPECT_EQ(scan("?B*"), (std::vector<std::string>{"AB.dat", "XB.dat"}));
  EXPECT_EQ(scan("*.txt"), (std::vector<std::string>{"DATA.txt"}));
  EXPECT_TRUE(scan("Q*").empty());
}

// --- Reuse and closing ----------------------------------------------------------------------------

TEST_F(LbrTest, ASecondMatchReusesTheLibraryAndItClosesWithItsLastProgram) {
  liba();
  // Counted before the first call, so that the library's own descriptor shows up as the
  // difference.
  const int descriptors = open_descriptors();
  EXPECT_EQ(cobcall("LIBA", 0, nullptr), 1);
  LbrLibrary* lib = open_library("LIBA.lbr");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->use_count, 1) << "its program holds it";
  FsHandle first{}, second{};
  ASSERT_NE(rt_fsys_find(&first, (dir_ / "LIBA.lbr").c_str()), nullptr);
  ASSERT_NE(rt_fsys_find(&second, (dir_ / "LIBA.lbr").c_str()), nullptr);
  EXPECT_EQ(first.data, lib);
  // The loaded program's hold and the two matches make three. Both matches share the one open
  // library and do not open the file again.
  EXPECT_EQ(lib->use_count, 3);
  rt_fsys_release(&first);
  rt_fsys_release(&second);
  EXPECT_EQ(lib->use_count, 1);
  EXPECT_EQ(open_descriptors(), descriptors + 1) << "the library file stays open";

  ld_cancel_by_name(ctx_, "LIBA", 0, 0);  // physical: the program leaves the table
  EXPECT_EQ(open_library("LIBA.lbr"), nullptr);
  // Closing the library also takes out the members that were never called.
  EXPECT_EQ(ld_table_find_only(ctx_, "BETA", 0), nullptr);
  // No file on the path is named BETA, so with the library closed nothing leads to the member any
  // more.
  EXPECT_EQ(find("BETA"), nullptr);
  EXPECT_EQ(status_.rts_error, 173);
  EXPECT_EQ(open_descriptors(), descriptors);
}

// --- The program look-up and the hand-over list ---------------------------------------------------

TEST_F(LbrTest, FindprogNamesTheMemberOfALibraryOnThePath) {
  lbrw::Library lib;
  lib.entries = {member("BONUS.gnt", program("BONUS", 25))};
  library("BONUS.lbr", lib);
  lbrw::Library other;
  other.entries = {member("ELSE.gnt", program("ELSE", 3))};
  library("NOMEM.lbr", other);
  // The found name is written back into this buffer, so it needs the full size and not just room
  // for BONUS.
  char name[kLoadNameSize] = "BONUS";
  EXPECT_EQ(cobfindprog(name, 0x3), 32);
  EXPECT_STREQ(name, "BONUS.gnt");
  char none[kLoadNameSize] = "NOMEM";
  // The library is on the path but has no member named after it, so it counts as not found.
  EXPECT_EQ(cobfindprog(none, 0x3), 0);
}

TEST_F(LbrTest, TheHandOverListNamesTheOpenLibrariesAndPreloadsThem) {
  liba();
  // Holds only while no library is open, which is why each case closes its own when it ends.
  EXPECT_EQ(ld_lbr_handover_size(0), 0u);
  EXPECT_EQ(cobcall("LIBA", 0, nullptr), 1);
  const std::string path = (dir_ / "LIBA.lbr").string();
  // The path is followed by its closing null and one more null that ends the list, hence the two
  // extra bytes.
  EXPECT_EQ(ld_lbr_handover_size(0), path.size() + 2);
  EXPECT_EQ(ld_lbr_handover_size(2), 0u);
  // Filled with question marks, so that a byte the call fails to write shows up in the comparison.
  std::vector<char> list(path.size() + 2, '?');
  // One byte too few is refused with 0, and the list is not cut short.
  EXPECT_EQ(ld_lbr_handover_fill(ctx_, list.data(), static_cast<uint32_t>(list.size() - 1)), 0);
  ASSERT_NE(ld_lbr_handover_fill(ctx_, list.data(), static_cast<uint32_t>(list.size())), 0);
  EXPECT_EQ(std::string(list.data(), list.size()), path + '\0' + '\0');

  ld_cancel_by_name(ctx_, "LIBA", 0, 0);  // its one program goes, and the library closes
  EXPECT_EQ(open_library("LIBA.lbr"), nullptr);
  // Opens every library named in the list without a call, which puts the members back into the
  // table.
  ld_lbr_handover_receive(ctx_, list.data(), static_cast<uint32_t>(list.size()));
  EXPECT_NE(open_library("LIBA.lbr"), nullptr);
  EXPECT_NE(ld_table_find_only(ctx_, "BETA", 0), nullptr) << "its members are callable again";
}

TEST_F(LbrTest, TheEndOfARunUnitBlockClosesItsLibrariesThatNothingHolds) {
  liba();
  lbrw::Library unused;
  unused.entries = {member("DATA.txt", {'d'})};
  library("LIBG.lbr", unused);
  EXPECT_EQ(cobcall("LIBA", 0, nullptr), 1);
  FsHandle h{};
  ASSERT_NE(rt_fsys_find(&h, (dir_ / "LIBG.lbr").c_str()), nullptr);
  // The library stays open after its only hold is given back. That is the state the end of a block
  // has to clear up.
  rt_fsys_release(&h);
  ASSERT_NE(open_library("LIBG.lbr"), nullptr);

  SvRunUnitBlock block{};
  block.identifier = 0;  // not a server run: the libraries' word is 0
  block.flags = kSvBlockKeepSubsystems;
  ld_lbr_block_end(ctx_, &block);
  EXPECT_NE(open_library("LIBG.lbr"), nullptr) << "a block that keeps its subsystems";
  // Cleared here so that finding the bit set below shows that the second block end set it.
  xe_call_state(ctx_)->mode_bits &= ~kModeRunFailed;
  block.flags = 0;
  ld_lbr_block_end(ctx_, &block);
  EXPECT_EQ(open_library("LIBG.lbr"), nullptr);
  EXPECT_NE(open_library("LIBA.lbr"), nullptr) << "its program still holds it";
  EXPECT_TRUE(xe_call_state(ctx_)->mode_bits & kModeRunFailed);
  // The bit lives in the thread's call state, so it is taken back before the case is cleaned up.
  xe_call_state(ctx_)->mode_bits &= ~kModeRunFailed;
}

TEST_F(LbrTest, AMessageFileIsFoundAsAMemberOfTheLanguageLibraryAlongCobdir) {
  std::vector<std::optional<std::string>> set(kRtMessages);
  // Only this one text is filled in, so reading it back shows that the messages came from the
  // library.
  set[34] = "[cut]";
  const std::string file = msgtest::message_file({set});
  lbrw::Library lib;
  lib.entries = {member("rts.msg", std::vector<uint8_t>(file.begin(), file.end()))};
  library("ZKLANG01.lbr", lib);
  setenv("COBDIR", dir_.c_str(), 1);
  // The messages are restarted after COBDIR is set, so that they are looked up along the new path.
  msgtest::restart_messages();
  EXPECT_STREQ(_zKgetrtsmsg(34), "[cut]");
  unsetenv("COBDIR");
  // Restarted once more without COBDIR, so that later messages do not depend on the directory that
  // the clean-up removes.
  msgtest::restart_messages();
}

}  // namespace
