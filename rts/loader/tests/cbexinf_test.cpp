// Program and exit information: CBL_GET_PROGRAM_INFO from inside kit programs on the chain (the
// calling program, its callers, a program by name, entry names, parameter counts, handles), and
// CBL_GET_EXIT_INFO over the thread's exit words.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "cobcall.h"
#include "cobkrnm.h"
#include "rts/loader/tests/kitpinf_fixture.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/cbexinf.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

namespace {

constexpr uint32_t kNul = COB_PINFO_NUL_NAMES;


ProgramInfoParams params(uint32_t flags) {
  ProgramInfoParams b{};
  b.size = sizeof b;
  b.flags = flags;
  return b;
}

// One call with a NUL-terminated name buffer; the name and its length come back in the result.
struct Answer {
  int rc;
  std::string name;
  uint32_t length;
};
Answer ask(int32_t function, ProgramInfoParams& b, const char* in = "", uint32_t size = 64) {
  char buffer[300] = {};
  std::strncpy(buffer, in, sizeof buffer - 1);
  uint32_t length = size;
  const int rc = CBL_GET_PROGRAM_INFO(function, &b, buffer, &length);
  return {rc, std::string(buffer, rc == 0 ? length : 0), length};
}

class ProgramInfoTest : public KitPinfTest {
 protected:
  // A handle on a program's own frame, made inside it and kept after it returned; null when it
  // could not be made.
  static void* kept_handle() {
    KitPinfProc proc = [](ProgramFrame*, void* data) -> int32_t {
      ProgramInfoParams b = params(COB_PINFO_HANDLE);
      EXPECT_EQ(ask(0, b).rc, 0);
      *static_cast<void**>(data) = b.handle;
      return 0;
    };
    void* handle = nullptr;
    return run("KITPIIN", proc, &handle) == 0 ? handle : nullptr;
  }
};

TEST_F(ProgramInfoTest, TheCallingProgramThenItsCallersByHandle) {
  KitPinfProc proc = [](ProgramFrame* frame, void*) -> int32_t {
    ProgramHeader* h = frame->header;
    // Header bits the attribute word reports; others it leaves out.
    h->attributes = 0x05;
    h->compile_flags |= 0x80;
    hdr_state_set(h, 0x100 | 0x1000);
    h->load_state = 0x4000;
    ProgramInfoParams b = params(COB_PINFO_HANDLE | COB_PINFO_NAME | COB_PINFO_ATTRIBUTES | kNul);
    Answer a = ask(0, b);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.name, "KITPIIN");
    EXPECT_EQ(a.length, 7u);
    EXPECT_EQ(b.program, frame);
    EXPECT_EQ(b.attributes, 0x01u | 0x04 | 0x08 | 0x20 | 0x40 | 0x04000000);
    EXPECT_NE(b.handle, nullptr);

    a = ask(2, b);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.name, "KITPINF");
    EXPECT_EQ(b.program, frame->link);
    EXPECT_EQ(b.attributes, 0u) << "an active program has no found-by-name bits";
    EXPECT_EQ(ask(2, b).rc, 500) << "the outermost program has no caller";

    EXPECT_EQ(ask(3, b).rc, 0);
    EXPECT_EQ(b.handle, nullptr);
    hdr_state_clear(h, 0x100 | 0x1000);
    return 0;
  };
  EXPECT_EQ(run("KITPINF", proc, nullptr), 0);
}

TEST_F(ProgramInfoTest, NamesComeBackInCobolFormUnlessNulTerminated) {
  KitPinfProc proc = [](ProgramFrame*, void*) -> int32_t {
    ProgramInfoParams b = params(COB_PINFO_NAME);
    char buffer[10];
    std::memset(buffer, 'x', sizeof buffer);
    uint32_t length = sizeof buffer;
    EXPECT_EQ(CBL_GET_PROGRAM_INFO(0, &b, buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "KITPIIN xx") << "one blank after the name";
    EXPECT_EQ(length, 7u);
    length = 7;
    EXPECT_EQ(CBL_GET_PROGRAM_INFO(0, &b, buffer, &length), 0) << "no room for the blank";
    length = 6;
    EXPECT_EQ(CBL_GET_PROGRAM_INFO(0, &b, buffer, &length), 1013);
    return 0;
  };
  EXPECT_EQ(run("KITPIIN", proc, nullptr), 0);
}

TEST_F(ProgramInfoTest, ByNameFindsTheActiveProgramThenALoadedOne) {
  // KITPIST has run and returned: loaded, not active, its data initialised.
  KitPinfProc nothing = [](ProgramFrame*, void*) -> int32_t { return 0; };
  ASSERT_EQ(run("KITPIST", nothing, nullptr), 0);
  KitPinfProc proc = [](ProgramFrame* frame, void*) -> int32_t {
    ProgramInfoParams b = params(COB_PINFO_ATTRIBUTES);
    EXPECT_EQ(ask(1, b, "KITPINF ", 9).rc, 0) << "a COBOL name";
    EXPECT_EQ(b.program, frame->link);
    EXPECT_EQ(b.attributes & 0x60000000u, 0u);

    b = params(COB_PINFO_ATTRIBUTES | COB_PINFO_HANDLE | COB_PINFO_NAME | kNul);
    Answer a = ask(1, b, "kitpist");
    EXPECT_EQ(a.rc, 0) << "upper-cased";
    EXPECT_EQ(a.name, "KITPIST");
    EXPECT_EQ(b.attributes, 0x20000000u);
    EXPECT_NE(b.program, nullptr);
    EXPECT_NE(b.program, frame);
    a = ask(7, b);
    EXPECT_EQ(a.rc, 0);
    EXPECT_NE(a.name.find("KITPIST"), std::string::npos) << a.name;
    EXPECT_EQ(ask(2, b).rc, 500) << "a program found by name has no walk";
    EXPECT_EQ(ask(3, b).rc, 0);

    b = params(0);
    EXPECT_EQ(ask(1, b, "NOSUCHPG", 64).rc, 1011);
    return 0;
  };
  EXPECT_EQ(run("KITPINF", proc, nullptr), 0);
}

TEST_F(ProgramInfoTest, ByNameALoadedEntryWithoutHeaderIsAnotherLanguage) {
  KitPinfProc proc = [](ProgramFrame*, void*) -> int32_t {
    EXPECT_NE(zK_eloc("KITPLAIN", 8), nullptr) << "loads the plain library";
    ProgramInfoParams b = params(COB_PINFO_HANDLE | COB_PINFO_ATTRIBUTES | COB_PINFO_NAME | kNul);
    Answer a = ask(1, b, "KITPLAIN");
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.name, "KITPLAIN");
    EXPECT_EQ(b.attributes, 0x80000000u);
    EXPECT_EQ(b.program, nullptr);
    EXPECT_NE(b.handle, nullptr);
    EXPECT_EQ(ask(4, b).rc, 500) << "no entry names";
    EXPECT_EQ(ask(5, b).rc, 500);
    EXPECT_EQ(ask(6, b).rc, 0);
    EXPECT_EQ(ask(2, b).rc, 500) << "no walk";
    EXPECT_EQ(ask(7, b).rc, 1011) << "no program file";
    EXPECT_EQ(ask(3, b).rc, 0);

    b = params(COB_PINFO_ATTRIBUTES);
    EXPECT_EQ(ask(1, b, "KITPLAIN ", 9).rc, 0) << "a COBOL name, no handle asked for";
    EXPECT_EQ(b.handle, nullptr);
    return 0;
  };
  EXPECT_EQ(run("KITPINF", proc, nullptr), 0);
}

// A program whose module is loaded but that was never entered is known by its header as a
// compiled program, with the header's attributes and names, not as another language's entry.
TEST_F(ProgramInfoTest, ByNameAProgramNeverEnteredIsKnownByItsHeader) {
  KitPinfProc proc = [](ProgramFrame*, void*) -> int32_t {
    EXPECT_NE(zK_eloc("KITPINX", 7), nullptr);
    ProgramInfoParams b = params(COB_PINFO_HANDLE | COB_PINFO_ATTRIBUTES | COB_PINFO_NAME | kNul);
    Answer a = ask(1, b, "KITPINX");
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.name, "KITPINX");
    // Data not initialised, the code-set bit (compile flag 0x80), addressing bit 0 (state 0x100).
    EXPECT_EQ(b.attributes, 0x40000000u | 0x04u | 0x01u);
    EXPECT_NE(b.program, nullptr);
    EXPECT_EQ(ask(4, b).name, "KITPIXE");
    EXPECT_EQ(ask(5, b).rc, 500);
    EXPECT_EQ(ask(3, b).rc, 0);

    b = params(COB_PINFO_ATTRIBUTES);
    EXPECT_NE(zK_eloc("KITPIXE", 7), nullptr);
    EXPECT_EQ(ask(1, b, "KITPIXE ", 8).rc, 0) << "by its other entry name";
    EXPECT_EQ(b.attributes & 0x80000000u, 0u);
    return 0;
  };
  EXPECT_EQ(run("KITPINF", proc, nullptr), 0);
}

TEST_F(ProgramInfoTest, EntryNamesSkipTheProgramsOwnName) {
  KitPinfProc proc = [](ProgramFrame*, void*) -> int32_t {
    ProgramInfoParams b = params(COB_PINFO_HANDLE | kNul);
    EXPECT_EQ(ask(0, b).rc, 0);
    EXPECT_EQ(ask(4, b).name, "KITPIALT");
    EXPECT_EQ(ask(5, b).name, "KITPIAL2");
    EXPECT_EQ(ask(5, b).rc, 500);
    EXPECT_EQ(ask(6, b).rc, 0);
    EXPECT_EQ(ask(5, b).name, "KITPIALT") << "restarted";
    b.flags = 0;
    Answer a = ask(4, b);
    EXPECT_EQ(a.name, "KITPIALT");
    EXPECT_EQ(ask(3, b).rc, 0);
    return 0;
  };
  EXPECT_EQ(run("KITPIIN", proc, nullptr), 0);
}

// Handles freed are made again for later calls: a new handle starts from its own program, with
// nothing of the handle it replaced (a walk's position, a copied name list, a path), and handles
// live at once stay apart.
TEST_F(ProgramInfoTest, AHandleMadeAfterOthersWereFreedStartsAfresh) {
  KitPinfProc proc = [](ProgramFrame* frame, void*) -> int32_t {
    constexpr int kMany = 12;
    ProgramInfoParams b = params(COB_PINFO_HANDLE | kNul);
    EXPECT_EQ(ask(1, b, "KITPIST").rc, 0);
    EXPECT_EQ(ask(7, b).rc, 0);
    EXPECT_EQ(ask(3, b).rc, 0);
    ProgramInfoParams held[kMany];
    for (int round = 0; round < 2; ++round) {
      for (ProgramInfoParams& h : held) {
        h = params(COB_PINFO_HANDLE | COB_PINFO_NAME | kNul);
        EXPECT_EQ(ask(0, h).rc, 0);
        EXPECT_EQ(ask(4, h).name, "KITPIALT") << "the calling program's names, round " << round;
        Answer a = ask(2, h);
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.name, "KITPINF") << "round " << round;
        EXPECT_EQ(h.program, frame->link);
      }
      for (int i = 0; i < kMany; ++i) {
        for (int j = 0; j < i; ++j) EXPECT_NE(held[i].handle, held[j].handle);
      }
      for (ProgramInfoParams& h : held) EXPECT_EQ(ask(3, h).rc, 0);
    }
    return 0;
  };
  KitPinfProc nothing = [](ProgramFrame*, void*) -> int32_t { return 0; };
  ASSERT_EQ(run("KITPIST", nothing, nullptr), 0);
  EXPECT_EQ(run("KITPINF", proc, nullptr), 0);
}

// More handles live at once than a program usually keeps: each is its own, answers for its
// program, and once freed is refused; an address inside a live handle is not a handle.
TEST_F(ProgramInfoTest, ManyHandlesAtOnceEachAnswersUntilFreed) {
  KitPinfProc proc = [](ProgramFrame* frame, void*) -> int32_t {
    constexpr int kMany = 150;
    std::vector<ProgramInfoParams> held(kMany);
    for (ProgramInfoParams& h : held) {
      h = params(COB_PINFO_HANDLE | kNul);
      EXPECT_EQ(ask(0, h).rc, 0);
    }
    std::set<void*> distinct;
    for (ProgramInfoParams& h : held) distinct.insert(h.handle);
    EXPECT_EQ(distinct.size(), held.size());
    for (ProgramInfoParams& h : held) {
      ProgramInfoParams inside = params(0);
      inside.handle = static_cast<char*>(h.handle) + 8;
      EXPECT_EQ(ask(2, inside).rc, 1001) << "inside a handle";
      Answer a = ask(2, h);
      EXPECT_EQ(a.rc, 0);
      EXPECT_EQ(h.program, frame->link);
    }
    for (int i = 0; i < kMany; i += 2) EXPECT_EQ(ask(3, held[i]).rc, 0);
    for (int i = 0; i < kMany; ++i) {
      if (i % 2 == 0) {
        EXPECT_EQ(held[i].handle, nullptr) << "function 3 clears the handle";
      } else {
        EXPECT_EQ(ask(3, held[i]).rc, 0) << i;
      }
    }
    for (void* handle : distinct) {
      ProgramInfoParams b = params(0);
      b.handle = handle;
      EXPECT_EQ(ask(2, b).rc, 1001) << "freed";
    }
    return 0;
  };
  EXPECT_EQ(run("KITPINF", proc, nullptr), 0);
}

// Threads make, walk with and free their handles at once, each seeing its own program.
TEST_F(ProgramInfoTest, ThreadsMakeUseAndFreeHandlesAtOnce) {
  KitPinfProc proc = [](ProgramFrame* frame, void*) -> int32_t {
    int faults = 0;
    for (int i = 0; i < 300; ++i) {
      ProgramInfoParams b = params(COB_PINFO_HANDLE | kNul);
      if (ask(0, b).rc != 0 || b.program != frame) ++faults;
      if (ask(2, b).rc != 0 || b.program != frame->link) ++faults;
      if (ask(3, b).rc != 0) ++faults;
    }
    return faults;
  };
  constexpr int kThreads = 4;
  int results[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      results[t] = run("KITPINF", proc, nullptr);
      cobthreadtidy();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], 0) << "thread " << t;
}

// Two threads freeing one handle at once (each holding a copy of it): one frees it and the other
// is told it is no handle, so its names and path are freed once.
TEST_F(ProgramInfoTest, OneHandleFreedByTwoThreadsAtOnceIsFreedOnce) {
  KitPinfProc nothing = [](ProgramFrame*, void*) -> int32_t { return 0; };
  ASSERT_EQ(run("KITPIST", nothing, nullptr), 0);
  KitPinfProc proc = [](ProgramFrame*, void*) -> int32_t {
    constexpr int kRounds = 300;
    std::atomic<int> round{0};
    std::atomic<int> done{0};
    std::atomic<void*> handle{nullptr};
    int rcs[2][kRounds] = {};
    auto free_each = [&](int t) {
      for (int r = 1; r <= kRounds; ++r) {
        while (round.load(std::memory_order_acquire) < r) std::this_thread::yield();
        ProgramInfoParams b = params(0);
        b.handle = handle.load(std::memory_order_relaxed);
        rcs[t][r - 1] = ask(3, b).rc;
        done.fetch_add(1, std::memory_order_release);
      }
      cobthreadtidy();
    };
    std::thread first(free_each, 0);
    std::thread second(free_each, 1);
    for (int r = 1; r <= kRounds; ++r) {
      // A program found by name: the handle has its own copy of the names and the path.
      ProgramInfoParams b = params(COB_PINFO_HANDLE | kNul);
      EXPECT_EQ(ask(1, b, "KITPIST").rc, 0);
      handle.store(b.handle, std::memory_order_relaxed);
      round.store(r, std::memory_order_release);
      while (done.load(std::memory_order_acquire) < 2 * r) std::this_thread::yield();
    }
    first.join();
    second.join();
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_EQ(std::min(rcs[0][r], rcs[1][r]), 0) << "round " << r;
      EXPECT_EQ(std::max(rcs[0][r], rcs[1][r]), 1001) << "round " << r;
    }
    return 0;
  };
  EXPECT_EQ(run("KITPINF", proc, nullptr), 0);
}

// A handle kept over the run time's tidy and a new start is no handle.
TEST_F(ProgramInfoTest, AHandleKeptOverATidyIsRefused) {
  void* handle = kept_handle();
  ASSERT_NE(handle, nullptr);
  cobtidy();
  ASSERT_EQ(cobinit(), 0);
  for (int32_t function : {6, 3}) {
    ProgramInfoParams b = params(0);
    b.handle = handle;
    EXPECT_EQ(ask(function, b).rc, 1001) << function;
  }
}

// The handle of the program's own frame, kept after the program returned.
TEST_F(ProgramInfoTest, ParameterCountWhileActiveThen1006) {
  KitPinfProc proc = [](ProgramFrame* frame, void* data) -> int32_t {
    ProgramInfoParams b = params(COB_PINFO_HANDLE);
    EXPECT_EQ(ask(0, b).rc, 0);
    ProgramInfoArgs args{16, 99, {7, 7}};
    uint32_t length = sizeof args;
    EXPECT_EQ(CBL_GET_PROGRAM_INFO(8, &b, reinterpret_cast<char*>(&args), &length), 0);
    EXPECT_EQ(args.count, 2u) << "16-bit count";
    EXPECT_EQ(args.reserved[0] | args.reserved[1], 0u);
    frame->frame_flags &= ~kFrame16BitCounts;
    frame->argc8 = 5;
    EXPECT_EQ(CBL_GET_PROGRAM_INFO(8, &b, reinterpret_cast<char*>(&args), &length), 0);
    EXPECT_EQ(args.count, 5u) << "8-bit count";
    args.size = 15;
    EXPECT_EQ(CBL_GET_PROGRAM_INFO(8, &b, reinterpret_cast<char*>(&args), &length), 1009);
    *static_cast<void**>(data) = b.handle;
    return 0;
  };
  void* handle = nullptr;
  ASSERT_EQ(run("KITPIIN", proc, &handle), 0);
  ProgramInfoParams b = params(0);
  b.handle = handle;
  ProgramInfoArgs args{16, 0, {0, 0}};
  uint32_t length = sizeof args;
  EXPECT_EQ(CBL_GET_PROGRAM_INFO(8, &b, reinterpret_cast<char*>(&args), &length), 1006);
  EXPECT_EQ(ask(3, b).rc, 0);
}

TEST_F(ProgramInfoTest, BadBlocksAndFunctionsAre1009) {
  struct Case {
    uint32_t size, flags;
    int32_t function;
  };
  const Case cases[] = {{20, 0, 0}, {32, 0, 0}, {28, 32, 0}, {28, 0, 9}, {28, 0, -1}};
  for (const Case& c : cases) {
    ProgramInfoParams b = params(c.flags);
    b.size = c.size;
    EXPECT_EQ(ask(c.function, b).rc, 1009) << c.size << "/" << c.flags << "/" << c.function;
  }
}

TEST_F(ProgramInfoTest, AHandleFreedByAnotherThreadIsRefused) {
  void* handle = kept_handle();
  ASSERT_NE(handle, nullptr);
  std::thread([handle] {
    ProgramInfoParams b = params(0);
    b.handle = handle;
    EXPECT_EQ(ask(3, b).rc, 0);
    cobthreadtidy();
  }).join();
  for (int32_t function : {2, 3, 4, 5, 6, 7, 8}) {
    ProgramInfoParams b = params(0);
    b.handle = handle;
    EXPECT_EQ(ask(function, b).rc, 1001) << function;
  }
  ProgramInfoParams b = params(0);
  int local = 0;
  b.handle = &local;
  EXPECT_EQ(ask(2, b).rc, 1001) << "never a handle";
}

// ---- Exit information -----------------------------------------------------------------------


TEST_F(ProgramInfoTest, ExitInformation) {
  ThreadCallState* cs = xe_call_state(rt_thread_context());
  ExitInfo info{16, 0, 0, 0};
  cs->mode_bits &= ~kModeServerRun;
  EXPECT_EQ(CBL_GET_EXIT_INFO(&info), 1006) << "no exit information kept";
  cs->mode_bits |= kModeServerRun;
  info.size = 15;
  EXPECT_EQ(CBL_GET_EXIT_INFO(&info), 1009);

  cs->exit_value = 7;
  cs->exit_value2 = -3;
  cs->exit_flags = 0x10;
  info.size = 16;
  ASSERT_EQ(CBL_GET_EXIT_INFO(&info), 0);
  EXPECT_EQ(info.exit_value, 7);
  EXPECT_EQ(info.exit_value2, -3);
  EXPECT_EQ(info.exit_flags, 0x10u);

  db_present.store(1);
  ASSERT_EQ(CBL_GET_EXIT_INFO(&info), 0);
  EXPECT_EQ(info.exit_flags, 0x13u) << "a debugger, the run unit not stopping";
  cs->exit_flags = 0x04;
  ASSERT_EQ(CBL_GET_EXIT_INFO(&info), 0);
  EXPECT_EQ(info.exit_flags, 0x05u);
  db_present.store(0);

  cb_exit_info_clear(nullptr);
  ASSERT_EQ(CBL_GET_EXIT_INFO(&info), 0);
  EXPECT_EQ(info.exit_value | info.exit_value2 | static_cast<int32_t>(info.exit_flags), 0);
  cs->mode_bits &= ~kModeServerRun;
}

}  // namespace
