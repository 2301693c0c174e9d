// Segmented programs: the segment entries over a work area and a table of perform cells, the
// overlay call through the loader's entry, the unwind bringing a program's segment back, the
// segment and code position in an error report, and the diagnostic line writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cobgen.h"
#include "cobkrnm.h"
#include "rts/loader/tests/kitpinf_fixture.h"
#include "rts/core/rtinit.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xesegm.h"
#include "rts/loader/xestate.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// ---- The segment entries ----------------------------------------------------------------------

constexpr uint32_t kOffset = 0x123;

struct Seen {
  ProgramFrame* frame = nullptr;
  int segment = -1;  // the current segment while the target ran
} g_seen;

int32_t target(ProgramFrame* frame) {
  g_seen.frame = frame;
  g_seen.segment = static_cast<unsigned char*>(frame->work_area)[kWorkSegment];
  return 77;
}

// A frame whose work area has the code base set so that offset kOffset is target.
struct SegmentFixture : testing::Test {
  alignas(16) unsigned char work[kWorkSlotsEnd] = {};
  ProgramFrame frame{};
  uint32_t cells[4];

  void SetUp() override { reset(); }
  void reset() {
    const uint32_t initial[4] = {0x80000001u, 0x00000002u, 0x80000003u, 0x7FFFFFFFu};
    std::memcpy(cells, initial, sizeof cells);
    frame.work_area = frame.work_area2 = work;
    const uintptr_t base = reinterpret_cast<uintptr_t>(&target) - kOffset;
    std::memcpy(work + kWorkCodeBase, &base, sizeof base);
    g_seen = Seen{};
  }
  uint8_t& segment() { return work[kWorkSegment]; }
};

TEST_F(SegmentFixture, PerformIntoASegmentClearsOnlyANewIndependentSegmentsCells) {
  struct Case {
    uint8_t current;
    uint32_t top;  // bits 24-31 of the target word
    bool cleared;
    uint8_t now;   // the current segment afterwards
  };
  const Case cases[] = {
      {0, 0x05, true, 5},      // into a new independent segment
      {5, 0x05, false, 5},     // the current one
      {5, 0x00, false, 0},     // segment 0
      {5, 0x85, false, 5},     // bit 31 is not part of the segment
      {2, 0x83, true, 3},
  };
  for (const Case& c : cases) {
    reset();
    segment() = c.current;
    EXPECT_EQ(_zK9902(&frame, (c.top << 24) | kOffset, cells, 4), 77);
    EXPECT_EQ(g_seen.frame, &frame);
    EXPECT_EQ(g_seen.segment, c.now);
    EXPECT_EQ(segment(), c.now);
    const uint32_t expected[4] = {c.cleared ? 0 : 0x80000001u, 2, c.cleared ? 0 : 0x80000003u,
                                  0x7FFFFFFF};
    EXPECT_EQ(std::memcmp(cells, expected, sizeof cells), 0) << int(c.current) << "->" << c.top;
  }
}

TEST_F(SegmentFixture, PerformAsACallRestoresTheFormerSegment) {
  segment() = 2;
  EXPECT_EQ(_zK9901(&frame, (6u << 24) | kOffset, cells, 4), 77);
  EXPECT_EQ(g_seen.segment, 6);
  EXPECT_EQ(segment(), 2);
  EXPECT_EQ(cells[0], 0u);
  EXPECT_EQ(cells[1], 2u);
}

TEST_F(SegmentFixture, GoToTakesTheWholeTopByteAndClearsNothing) {
  segment() = 1;
  EXPECT_EQ(_zK9903(&frame, (0x85u << 24) | kOffset), 77);
  EXPECT_EQ(g_seen.segment, 0x85);
  EXPECT_EQ(segment(), 0x85);
}

// ---- The overlay call -------------------------------------------------------------------------

struct OverlayCall {
  ThreadContext* ctx;
  EntryRecord* entry;
  ProgramHeader* header;
  int segment;
};
std::vector<OverlayCall> g_overlays;

void record_overlay(ThreadContext* ctx, EntryRecord* entry, ProgramHeader* header, int segment) {
  g_overlays.push_back({ctx, entry, header, segment});
}

// A program loaded through a fake entry whose loader has overlays.
class OverlayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    ops_.overlay = record_overlay;
    entry_.ops = &ops_;
    record_.load_header = &entry_;
    record_.header = &header_;
    header_.names = "SEGPROG\0";
    header_.record = &record_;
    g_overlays.clear();
  }
  void TearDown() override { cobtidy(); }
  ThreadContext* ctx_ = nullptr;
  EntryOps ops_{};
  EntryRecord entry_{};
  ProgramRecord record_{};
  ProgramHeader header_{};
};

TEST_F(OverlayTest, PassesTheEntryAndHeaderToTheLoader) {
  ProgramFrame frame{};
  frame.header = &header_;
  ld_overlay_call(ctx_, &frame, 4);
  ASSERT_EQ(g_overlays.size(), 1u);
  EXPECT_EQ(g_overlays[0].ctx, ctx_);
  EXPECT_EQ(g_overlays[0].entry, &entry_);
  EXPECT_EQ(g_overlays[0].header, &header_);
  EXPECT_EQ(g_overlays[0].segment, 4);
}

TEST_F(OverlayTest, AnEntryWithoutTheOperationIs160) {
  ProgramFrame frame{};
  frame.header = &header_;
  ops_.overlay = nullptr;
  EXPECT_EXIT(ld_overlay_call(ctx_, &frame, 1), ExitedWithCode(32), HasSubstr("error code: 160,"));
}

TEST_F(OverlayTest, UnwindBringsBackTheResidentSegmentOfAFrameInAnotherOne) {
  record_.jump_state = 2;
  ProgramFrame resident{}, away{};
  resident.header = away.header = &header_;
  resident.segment = 2;
  away.segment = 5;
  for (ProgramFrame* f : {&resident, &away}) {
    f->ctx = ctx_;
    _zKgprogchain(f);
  }
  xe_prog_unwind(ctx_, nullptr);
  ASSERT_EQ(g_overlays.size(), 1u);
  EXPECT_EQ(g_overlays[0].header, &header_);
  EXPECT_EQ(g_overlays[0].segment, 2);
  EXPECT_EQ(xe_call_state(ctx_)->chain_head, nullptr);
}

// ---- Kit programs: a native module has no overlays; the error report's segment and pc -------------

using KitSegmentTest = KitPinfTest;

TEST_F(KitSegmentTest, AProgramOfANativeModuleHasNoOverlays) {
  KitPinfProc proc = [](ProgramFrame* frame, void*) -> int32_t {
    EXPECT_EXIT(ld_overlay_call(nullptr, frame, 1), ExitedWithCode(32),
                HasSubstr("error code: 160,"));
    return 0;
  };
  EXPECT_EQ(run("KITPIIN", proc), 0);
}

// The program is in segment (data[0]) at code position base + 0x40 of that segment's code.
int32_t in_segment(ProgramFrame* frame, void* data) {
  const uint8_t segment = *static_cast<uint8_t*>(data);
  alignas(8) static unsigned char activation[0x40];
  static unsigned char code[2][0x100];
  ProgramRecord* r = frame->record;
  r->code_base = code[0];
  r->overlay_code_base = code[1];
  static_cast<unsigned char*>(frame->work_area)[kWorkSegment] = segment;
  const uintptr_t position = reinterpret_cast<uintptr_t>(code[segment == 0 ? 0 : 1]) + 0x40;
  std::memcpy(activation + kActivationCodePosition, &position, sizeof position);
  frame->activation = activation;
  EXPECT_EXIT(zKt_execerr(173), ExitedWithCode(32),
              HasSubstr("error code: 173, pc=40, call=1, seg=" + std::to_string(segment) + "\n"));
  frame->activation = nullptr;
  return 0;
}

TEST_F(KitSegmentTest, TheErrorReportShowsTheSegmentAndItsCodePosition) {
  for (uint8_t segment : {3, 0}) {
    EXPECT_EQ(run("KITPIIN", in_segment, &segment), 0);
  }
}

TEST_F(KitSegmentTest, AProgramWithoutCodePositionShowsWhatObjectCodePassed) {
  KitPinfProc proc = [](ProgramFrame* frame, void*) -> int32_t {
    static_cast<unsigned char*>(frame->work_area)[kWorkSegment] = 3;
    EXPECT_EXIT(zKt_execerr(173), ExitedWithCode(32), HasSubstr("pc=0, call=1, seg=0\n"));
    EXPECT_EXIT(_zKerr(114, 7, 0x55), ExitedWithCode(32), HasSubstr("pc=55, call=1, seg=7\n"));
    return 0;
  };
  EXPECT_EQ(run("KITPIST", proc), 0);
}

// ---- The diagnostic line writer -----------------------------------------------------------------

// Runs in a fresh directory, where the temporary names are made.
class XtrintTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    char dir[] = "/tmp/xtrintXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_EQ(chdir(dir), 0);
  }
  void TearDown() override {
    cobtidy();
    std::system(("rm -rf " + dir_).c_str());
  }
  // The names in the directory that start with prefix.
  std::vector<std::string> names(const std::string& prefix) {
    std::vector<std::string> out;
    DIR* d = opendir(".");
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
    }
    closedir(d);
    return out;
  }
  static std::string contents(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string prefix() { return "_xi" + std::to_string(getpid()) + "_"; }
  std::string dir_;
};

TEST_F(XtrintTest, LinesGoToOneOwnerOnlyFile) {
  zK_xtrint("FIRST WORDS");
  zK_xtrint("SECOND");
  const std::vector<std::string> files = names(prefix());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(contents(files[0]), "FIRST\nSECOND\n");
  struct stat st;
  ASSERT_EQ(lstat(files[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Links planted under the names the next file would take.
TEST_F(XtrintTest, APlantedLinkIsNeverFollowed) {
  { std::ofstream("victim") << "kept\n"; }
  char field[kOwTempNameSize];
  ASSERT_EQ(ow_tmpname_build(field, "_xi", -1), 0);
  const std::string probe(field, std::strcspn(field, " "));  // "./_xi<pid>_<n>"
  ASSERT_EQ(unlink(probe.c_str()), 0);
  const unsigned long n = std::stoul(probe.substr(probe.rfind('_') + 1));
  for (unsigned long k = 1; k <= 3; ++k) {
    ASSERT_EQ(symlink("victim", (prefix() + std::to_string(n + k)).c_str()), 0);
  }
  zK_xtrint("LINE");
  EXPECT_EQ(contents("victim"), "kept\n");
  EXPECT_EQ(contents(prefix() + std::to_string(n + 4)), "LINE\n");

  // A link put in place of the file once it exists is refused too.
  const std::string made = prefix() + std::to_string(n + 4);
  ASSERT_EQ(unlink(made.c_str()), 0);
  ASSERT_EQ(symlink("victim", made.c_str()), 0);
  EXPECT_EXIT(zK_xtrint("AGAIN"), ExitedWithCode(32), HasSubstr("error code: 200"));
  EXPECT_EQ(contents("victim"), "kept\n");
}

}  // namespace
