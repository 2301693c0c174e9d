// The paragraph profiler: the hook cells start-up fills, the counts of both sets written as .ipf
// records at cancel, the stack limits and the counts of a second thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "cobkrnm.h"
#include "rts/core/cbprof.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/owdiskfs.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

namespace {

uint32_t g_tick = 0;
uint32_t injected_tick() { return g_tick; }

// The program's file as its loader would name it (set per test).
std::string g_program_file;
char* program_file(EntryRecord*, char* buffer) {
  std::snprintf(buffer, kLoadNameSize, "%s", g_program_file.c_str());
  return buffer;
}

// Big-endian records {paragraph 2, count 4, ms 4}.
std::string records(std::initializer_list<std::array<uint32_t, 3>> rows) {
  std::string out;
  for (const auto& r : rows) {
    const uint32_t v[3] = {r[0], r[1], r[2]};
    out += static_cast<char>(v[0] >> 8);
    out += static_cast<char>(v[0]);
    for (int k = 1; k < 3; ++k) {
      for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v[k] >> shift);
    }
  }
  return out;
}

// A profiled program PROFA with paragraphs 0 and 1, entered through the real entry routines.
class ProfTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cbprofXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("COBPRFDIR", dir_.c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    xe_call_state(ctx_)->rt_called = 0;
    names_ = std::string("PROFA") + std::string(2, '\0');
    header_.names = names_.c_str();
    header_.state = kHdrCancelled | kHdrInitData | 0x01;
    header_.hook_flags = kHookProfiling;
    header_.paragraph_count = 2;
    ops_.file_name = program_file;
    entry_.name = "PROFA";
    entry_.name_length = 5;
    entry_.flags = kEntryProgram | kEntryStatic;
    entry_.ops = &ops_;
    ASSERT_EQ(ld_table_insert(ctx_, &entry_, -1, nullptr), 1);
    cb_prof_tick_source(injected_tick);
  }
  void TearDown() override {
    cb_prof_tick_source(nullptr);
    cobtidy();  // while the header still exists
    unsetenv("COBPRFDIR");
    std::remove((dir_ + "/PROFA.ipf").c_str());
    rmdir(dir_.c_str());
  }

  void set_behavior(int32_t value) {
    rt_config_block.profile_behavior = value;
    cb_prof_init();
  }
  void enter(ProgramFrame& frame, uint32_t tick) {
    g_tick = tick;
    ASSERT_EQ(_zKginitdat_dll(&header_, data_ + 4, 8, 4, kImage, ' ', nullptr), 0);
    frame = ProgramFrame{};
    frame.header = &header_;
    _zKgprogchain(&frame);
  }
  void leave(ProgramFrame& frame, uint32_t tick) {
    g_tick = tick;
    _zKgprogunchain(&frame);
  }
  static int32_t event(int type, int paragraph, uint32_t tick) {
    g_tick = tick;
    const uint8_t function = static_cast<uint8_t>(type);
    const uint8_t number[2] = {static_cast<uint8_t>(paragraph >> 8), static_cast<uint8_t>(paragraph)};
    return CBL_PROF(&function, number);
  }
  // One activation: entered at 100, the events, left at 160.
  struct Step {
    int type;
    int paragraph;
    uint32_t tick;
  };
  void run(std::initializer_list<Step> steps) {
    ProgramFrame frame;
    enter(frame, 100);
    for (const Step& s : steps) event(s.type, s.paragraph, s.tick);
    leave(frame, 160);
  }
  // Enter 0, leave, enter 1, perform 0 inside it, leave both: worked out by hand below.
  void nested_pattern() { run({{1, 0, 100}, {2, 0, 110}, {1, 1, 115}, {1, 0, 135}, {2, 0, 138}, {2, 1, 150}}); }
  // Enter 0, leave, enter 1, leave.
  void flat_pattern() { run({{1, 0, 100}, {2, 0, 110}, {1, 1, 115}, {2, 1, 150}}); }
  void cancel() { ASSERT_EQ(rt_savarea_cancel(ctx_, &header_, 0), 1); }
  std::string profile(const std::string& dir) {
    std::ifstream in(dir + "/PROFA.ipf", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static constexpr unsigned char kImage[] = {0x80, 0x04, 0x85, 0x03, 0x01, 0x41, 0x42, 0x86, 0x87};
  std::string dir_;
  ThreadContext* ctx_ = nullptr;
  std::string names_;
  ProgramHeader header_{};
  EntryOps ops_{};
  EntryRecord entry_{};
  unsigned char data_[16] = {};
};

// Paragraph 0: 10 + 3 over two performs; paragraph 1: 20 before the nested perform and 12 after
// it; the program: 5 between the paragraphs and 10 after the last.
const std::string kNested = records({{0, 2, 13}, {1, 1, 32}, {2, 1, 15}});
const std::string kFlat = records({{0, 1, 10}, {1, 1, 35}, {2, 1, 15}});

TEST_F(ProfTest, StartUpFillsTheCellsByTheTunable) {
  EXPECT_EQ(xe_prof_entry_hook, nullptr) << "no configuration: the per-program set";
  EXPECT_EQ(xe_prof_init_hook, cb_prof_prog_init);
  EXPECT_EQ(cb_prof_event_proc, cb_prof_event);
  set_behavior(1);
  EXPECT_EQ(xe_prof_init_hook, cb_prof_prog_init2);
  EXPECT_EQ(xe_prof_entry_hook, cb_prof_prog_enter);
  EXPECT_EQ(xe_prof_exit_hook, cb_prof_prog_exit);
  EXPECT_EQ(xe_prof_cancel_hook, cb_prof_write);
  EXPECT_EQ(cb_prof_event_proc, cb_prof_event2);
  set_behavior(0);
  EXPECT_EQ(xe_prof_entry_hook, nullptr) << "a later start-up with 0 empties the entry cell";
  EXPECT_EQ(xe_prof_init_hook, cb_prof_prog_init);
}

TEST_F(ProfTest, PerProgramSetWritesTheRecordsAtEachCancel) {
  nested_pattern();
  cancel();
  EXPECT_EQ(profile(dir_), kNested);
  nested_pattern();
  cancel();
  EXPECT_EQ(profile(dir_), kNested + kNested) << "a second cancel appends";
}

TEST_F(ProfTest, PerThreadSetWritesTheSameRecordsWithoutNesting) {
  set_behavior(1);
  flat_pattern();
  cancel();
  EXPECT_EQ(profile(dir_), kFlat);
  set_behavior(0);
  flat_pattern();
  cancel();
  EXPECT_EQ(profile(dir_), kFlat + kFlat) << "the per-program set agrees";
}

TEST_F(ProfTest, WithoutADirectoryTheFileLiesBesideTheProgram) {
  unsetenv("COBPRFDIR");
  char tmpl[] = "/tmp/cbprofmodXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string module_dir = tmpl;
  g_program_file = module_dir + "/PROFA.so";
  flat_pattern();
  cancel();
  EXPECT_EQ(profile(module_dir), kFlat);
  std::remove((module_dir + "/PROFA.ipf").c_str());
  rmdir(module_dir.c_str());
}

// Faults of the profile's file: the first cancel's records are written, the second's write or seek
// fails. The failure is a run-time error, and no partial record is left to misalign later ones.
ssize_t short_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static size_t allowed = 7;  // part of the first record, then the disk is full
  if (allowed == 0) {
    errno = ENOSPC;
    return -1;
  }
  const size_t n = std::min(count, allowed);
  allowed -= n;
  return pwrite(fd, buffer, n, offset);
}
ssize_t short_write(int fd, const void* buffer, size_t count) {
  return short_pwrite(fd, buffer, count, lseek(fd, 0, SEEK_CUR));
}
ssize_t failed_pwrite(int, const void*, size_t, off_t) {
  errno = EIO;
  return -1;
}
ssize_t failed_write(int, const void*, size_t) {
  errno = EIO;
  return -1;
}
off_t failed_seek_to_end(int fd, off_t offset, int whence) {
  if (whence != SEEK_END) return lseek(fd, offset, whence);
  errno = EIO;
  return -1;
}

TEST_F(ProfTest, AFailedWriteOrSeekIsAnErrorAndLeavesNoPartialRecord) {
  struct Fault {
    const char* name;
    void (*set)();
    const char* error;
  } faults[] = {
      {"short write", [] { owdiskfs_sys.pwrite = short_pwrite; owdiskfs_sys.write = short_write; },
       "error code: 7,"},
      {"failed write", [] { owdiskfs_sys.pwrite = failed_pwrite; owdiskfs_sys.write = failed_write; },
       "error code: 33,"},
      {"failed seek", [] { owdiskfs_sys.lseek = failed_seek_to_end; }, "error code: 33,"},
  };
  for (const Fault& f : faults) {
    nested_pattern();
    cancel();
    nested_pattern();
    EXPECT_EXIT(
        {
          f.set();
          cancel();
        },
        testing::ExitedWithCode(32), f.error)
        << f.name;
    EXPECT_EQ(profile(dir_), kNested) << f.name << ": only the first cancel's records";
    std::remove((dir_ + "/PROFA.ipf").c_str());
    cancel();  // this process's second set, written
    std::remove((dir_ + "/PROFA.ipf").c_str());
  }
}

// A link planted where the profile goes is not written through: the program's counts are dropped
// and the link's target keeps its content.
TEST_F(ProfTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "keep\n";
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/PROFA.ipf").c_str()), 0);
  flat_pattern();
  cancel();
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "keep\n");
  std::remove(target.c_str());
}

TEST_F(ProfTest, StrayEventsChangeNothing) {
  for (int behavior : {0, 1}) {
    set_behavior(behavior);
    ProgramFrame frame;
    enter(frame, 100);
    event(1, 0, 100);
    event(1, 7, 104);  // above P: not the program's
    event(2, 0, 110);
    event(3, 1, 112);   // ignored
    event(1, 1, 115);
    event(2, 1, 150);
    leave(frame, 160);
    event(2, 0, 170);   // the stack is empty
    cancel();
    EXPECT_EQ(profile(dir_), kFlat) << "behavior " << behavior;
    std::remove((dir_ + "/PROFA.ipf").c_str());
  }
}

TEST_F(ProfTest, TheStackHoldsTheProgramAnd512Paragraphs) {
  ProgramFrame frame;
  enter(frame, 1);
  for (int i = 0; i < 512; ++i) event(1, 0, 1);
  EXPECT_EXIT(event(1, 0, 1), testing::ExitedWithCode(32), "154");
  for (int i = 0; i < 512; ++i) event(2, 0, 2);
  leave(frame, 3);
}

TEST_F(ProfTest, AnUnknownEventIsInternalError200) {
  ProgramFrame frame;
  enter(frame, 1);
  EXPECT_EXIT(event(4, 0, 1), testing::ExitedWithCode(32), "200");
  leave(frame, 2);
}

TEST_F(ProfTest, ASecondThreadsCountsAreMerged) {
  set_behavior(1);
  flat_pattern();
  std::thread other([&] {
    flat_pattern();
    cobthreadtidy();
  });
  other.join();
  cancel();
  EXPECT_EQ(profile(dir_), records({{0, 2, 20}, {1, 2, 70}, {2, 2, 30}}));
}

// Each of the four hook cells emptied in turn: the program still runs, unwinds and cancels.
TEST_F(ProfTest, AnEmptyHookCellIsSkipped) {
  struct Cell {
    const char* name;
    void (*empty)();
  };
  const Cell cells[] = {
      {"init", [] { xe_prof_init_hook = nullptr; }},
      {"entry", [] { xe_prof_entry_hook = nullptr; }},
      {"exit", [] { xe_prof_exit_hook = nullptr; }},
      {"cancel", [] { xe_prof_cancel_hook = nullptr; }},
  };
  for (const Cell& c : cells) {
    set_behavior(1);
    c.empty();
    ProgramFrame frame;
    enter(frame, 100);
    event(1, 0, 100);
    leave(frame, 110);
    enter(frame, 120);
    event(1, 1, 120);
    xe_prog_unwind(ctx_, nullptr);
    cancel();
    SCOPED_TRACE(c.name);
  }
  set_behavior(1);
  flat_pattern();
  cancel();
  EXPECT_FALSE(profile(dir_).empty());
}

}  // namespace
