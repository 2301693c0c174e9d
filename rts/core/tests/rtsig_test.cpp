// Signals: terminating signals and the critical sections that defer them, the interrupt key,
// posted handlers, faults in programs and the crash report. Tests that send a signal run in a
// child that starts the run time afresh, so that its signal thread runs; they wait for the signal
// thread through its counters, never for a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cobkrnm.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/owsignal.h"
#include "rts/core/owthred.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsig.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"

namespace {

using testing::AllOf;
using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::Not;

// Each child re-runs the test program, so the run time and its signal thread start in it.
class FreshChildren : public testing::Environment {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
const bool kFreshChildren = [] {
  testing::AddGlobalTestEnvironment(new FreshChildren);
  setenv("COBPATH", ZK_KIT_DIR, 1);
  return true;
}();

constexpr int kWaitMs = 20000;

// Sends a signal to the process and returns once the signal thread has finished with it; a
// process that should have ended but goes on exits with 99.
void send_and_wait(int linux_signal) {
  uint32_t seen = ow_signal_finished_count();
  kill(getpid(), linux_signal);
  ow_signal_finished_wait(seen, kWaitMs);
}

[[noreturn]] void outlive() {
  ow_signal_finished_wait(ow_signal_finished_count(), kWaitMs);
  _exit(99);
}

// --- Terminating signals and critical sections ---

TEST(Terminate, OutsideASectionEndsTheRunUnitWith16) {
  EXPECT_EXIT(
      {
        cobinit();
        kill(getpid(), SIGTERM);
        outlive();
      },
      ExitedWithCode(16), "");
}

TEST(Terminate, InsideASectionWaitsForTheOutermostLeave) {
  EXPECT_EXIT(
      {
        cobinit();
        rt_sig_critical_enter(nullptr, 1);
        uint32_t seen = ow_signal_taken_count();
        kill(getpid(), SIGTERM);
        if (!ow_signal_taken_wait(seen, kWaitMs)) _exit(98);
        // An inner section's leave does not end it.
        rt_sig_critical_enter(nullptr, 1);
        rt_sig_critical_leave(nullptr, 1);
        std::fputs("before the outermost leave\n", stderr);
        rt_sig_critical_leave(nullptr, 1);
        outlive();
      },
      ExitedWithCode(16), "before the outermost leave");
}

// A terminating signal met by the thread inside its own section is recorded and acted on by the
// leave: a quiet end, or error 249 when the thread asks for errors.
struct DeferCase {
  const char* name;
  uint32_t mode_bits;
  int exit_code;
  const char* output;
};
void PrintTo(const DeferCase& c, std::ostream* os) { *os << c.name; }

class Deferred : public testing::TestWithParam<DeferCase> {};

TEST_P(Deferred, OnTheOwnThreadActsAtTheLeave) {
  const DeferCase& c = GetParam();
  EXPECT_EXIT(
      {
        cobinit();
        ThreadContext* ctx = rt_thread_context();
        xe_call_state(ctx)->mode_bits |= c.mode_bits;
        rt_sig_critical_enter(ctx, 0);
        if (rt_sig_terminate(kSigTerminate) != 0) _exit(97);
        std::fputs("deferred\n", stderr);
        rt_sig_critical_leave(ctx, 0);
        _exit(99);
      },
      ExitedWithCode(c.exit_code), testing::ContainsRegex(c.output));
}

INSTANTIATE_TEST_SUITE_P(
    All, Deferred,
    testing::Values(DeferCase{"quiet_end", 0, 16, "^deferred\n$"},
                    DeferCase{"error_249", kModeSignalErrors, 32,
                              "deferred\n(.|\n)*error code: 249(.|\n)*\\(Signal 15\\)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Critical, OuterSectionHoldsTheErrorLockAndLeaveGivesItBack) {
  ASSERT_EQ(cobinit(), 0);
  rt_sig_critical_enter(nullptr, 1);
  rt_sig_critical_enter(nullptr, 1);
  EXPECT_EQ(rt_error_lock_owner, ow_thread_record_get());
  rt_sig_critical_leave(nullptr, 1);
  EXPECT_EQ(rt_error_lock_owner, ow_thread_record_get());
  rt_sig_critical_leave(nullptr, 1);
  EXPECT_NE(rt_error_lock_owner, ow_thread_record_get());
}

// --- The interrupt key ---

TEST(Interrupt, WithSwitchIOffOnlyMarksThatOneArrived) {
  ASSERT_EQ(cobinit(), 0);
  ASSERT_EQ(ow_console_interrupt_state & 0x08u, 0x08u);
  __atomic_and_fetch(&ow_console_interrupt_state, ~0x01u, __ATOMIC_ACQ_REL);
  send_and_wait(SIGINT);
  EXPECT_EQ(ow_console_interrupt_state & 0x01u, 0x01u);
}

TEST(Interrupt, WithSwitchIOnEndsTheRunUnit) {
  std::string dir = testing::TempDir() + "rtsig_cfg";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/case.cfg") << "set case_sensitivity = TRUE\n";
  setenv("COBCONFIG_", (dir + "/case.cfg").c_str(), 1);
  setenv("COBSW", "+i", 1);
  EXPECT_EXIT(
      {
        cobinit();
        if (ow_console_interrupt_state & 0x08u) _exit(97);
        kill(getpid(), SIGINT);
        outlive();
      },
      ExitedWithCode(16), "");
  unsetenv("COBSW");
  unsetenv("COBCONFIG_");
}

// --- Posted handlers ---

TEST(PostedHandlers, RegimeTwoLeavesTheSignalToTheProcess) {
  ASSERT_EQ(cobinit(), 0);
  int32_t saved = rt_config_block.signal_regime[kSigClose];
  rt_config_block.signal_regime[kSigClose] = 2;
  EXPECT_EQ(cobpostsighandler(kSigClose, 10, [](int, int) { return 1; }), nullptr);
  rt_config_block.signal_regime[kSigClose] = saved;
}

int g_calls[kSigSlots];
// A handler that answers 0 stops the handlers after it, the default one included.
int count_and_stop(int signal, int) {
  ++g_calls[signal];
  return 0;
}
int count_and_pass_on(int signal, int) {
  ++g_calls[signal];
  return 1;
}

TEST(PostedHandlers, RunOnlyForTheirSignalAndRemovingRestoresTheDefault) {
  EXPECT_EXIT(
      {
        cobinit();
        void* term = cobpostsighandler(kSigTerminate, 200, count_and_stop);
        cobpostsighandler(kSigClose, 200, count_and_stop);
        send_and_wait(SIGTERM);
        std::fprintf(stderr, "15:%d 22:%d\n", g_calls[kSigTerminate], g_calls[kSigClose]);
        cobremovesighandler(term);
        kill(getpid(), SIGTERM);
        outlive();
      },
      ExitedWithCode(16), "^15:1 22:0\n$");
}

// With the interrupt key enabled (state bit 0x08 clear), interrupt and quit both come as the break
// key (21), hang-up as the console's close (22), terminate as itself (15); 2 stays in the table,
// reached by none of them.
TEST(PostedHandlers, ConsoleSignalsReachTheirSlots) {
  EXPECT_EXIT(
      {
        cobinit();
        __atomic_and_fetch(&ow_console_interrupt_state, ~0x08u, __ATOMIC_ACQ_REL);
        for (int slot : {kSigInterrupt, kSigTerminate, kSigBreak, kSigClose}) {
          cobpostsighandler(slot, 200, count_and_stop);
        }
        for (int linux_signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
          send_and_wait(linux_signal);
          std::fprintf(stderr, "%d:%d,%d,%d,%d\n", linux_signal, g_calls[kSigInterrupt],
                       g_calls[kSigTerminate], g_calls[kSigBreak], g_calls[kSigClose]);
        }
        _exit(0);
      },
      ExitedWithCode(0), "^2:0,0,1,0\n3:0,0,2,0\n1:0,0,2,1\n15:0,1,2,1\n$");
}

TEST(PostedHandlers, ANonZeroAnswerPassesTheSignalOnToTheDefault) {
  EXPECT_EXIT(
      {
        cobinit();
        cobpostsighandler(kSigTerminate, 200, count_and_pass_on);
        send_and_wait(SIGTERM);
        _exit(99);
      },
      ExitedWithCode(16), "");
}

// --- Faults ---

struct CallbackBlock {
  int32_t (*procedure)(void*);
  void* argument;
};

int32_t run_in_program(int32_t (*procedure)(void*), void* argument = nullptr) {
  CallbackBlock block{procedure, argument};
  void* argv[] = {&block};
  return cobcall("KITSIG", 1, argv);
}

int32_t write_unmapped(void*) {
  *reinterpret_cast<volatile int32_t*>(uintptr_t{0x10}) = 1;
  return 0;
}

// The processor's division, not the language's (whose division by zero the sanitizer stops).
int32_t divide_by_zero(void*) {
  int32_t quotient;
  const int32_t zero = 0;
  __asm__ volatile("cltd\n\tidivl %1" : "=a"(quotient) : "r"(zero), "a"(7) : "edx", "cc");
  return quotient;
}

int32_t execute_illegal(void*) {
  __builtin_trap();
}

struct FaultCase {
  const char* name;
  int32_t (*procedure)(void*);
  const char* output;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, BecomeRunTimeErrors) {
  EXPECT_EXIT(run_in_program(GetParam().procedure), ExitedWithCode(32),
              testing::ContainsRegex(GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(
    All, Faults,
    testing::Values(FaultCase{"segment_violation", write_unmapped, "error code: 114(.|\n)*\\(Signal 11\\)"},
                    FaultCase{"integer_divide", divide_by_zero, "error code: 162"},
                    FaultCase{"illegal_instruction", execute_illegal, "error code: 115(.|\n)*\\(Signal 4\\)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows the error text it is given, then faults again.
int fault_again(const char* text, uint32_t) {
  static int calls = 0;
  std::fprintf(stderr, "procedure %d: [%s]\n", ++calls, text);
  if (calls == 1) write_unmapped(nullptr);
  return 1;
}

TEST(Faults, ASecondFaultOnTheThreadIsPlain114) {
  EXPECT_EXIT(
      {
        cobposterrorproc(255, fault_again);
        run_in_program(write_unmapped);
      },
      ExitedWithCode(32),
      testing::ContainsRegex("procedure 1: \\[[^]]*error code: 114[^]]*\\(Signal 11\\)\\]\n"
                             "(.|\n)*error code: 114,[^\n]*\n114 +error message text not found \n"));
}

// --- The crash report ---

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CrashReport : public testing::Test {
 protected:
  // The child of a death test runs this too: only the parent clears the directory, so that the
  // child writes its report where the parent reads it.
  void SetUp() override {
    dir_ = testing::TempDir() + "rtsig_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // Runs KITSEGV as the main program in a child.
  static void crash_through_main_entry() {
    void* module = dlopen(ZK_KIT_DIR "/KITSIG.so", RTLD_NOW);
    void* entry = module ? dlsym(module, "KITSEGV") : nullptr;
    if (!entry) _exit(97);
    _zKgmain(entry);
  }
  std::string dir_;
  std::filesystem::path old_;
};

TEST_F(CrashReport, HoldsThePiecesInOrder) {
  EXPECT_EXIT(crash_through_main_entry(), ExitedWithCode(32),
              AllOf(HasSubstr("Exception Handler - "), HasSubstr("error code: 114")));
  std::string report = read_file(dir_ + "/zkdebug.log");
  const char* pieces[] = {
      "\r\nCorvane Exception Handler - ",
      " caused an exception at address : 0x",
      "\r\nException type - EXCEPTION_ACCESS_VIOLATION on Write. Address 0x0000000000000010\r\n",
      "\r\nRegisters:\r\n\r\n\tRAX ",
      "\r\nError occurred in : ",
      "KITSIG.so, loaded at 0x",
      "\r\nCOBOL call stack:\r\n\r\n\tKITSEGV\t(native program), loaded from ",
      "\r\nRun-time : ",
      "\r\nOS Information:\r\n\r\nLinux ",
      "CPU: ",
      " processors\r\n",
      "Available memory - ",
  };
  size_t at = 0;
  for (const char* piece : pieces) {
    size_t found = report.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << report;
    at = found + std::strlen(piece);
  }
  EXPECT_EQ(report.back(), '\0');
  struct stat st{};
  ASSERT_EQ(stat((dir_ + "/zkdebug.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CrashReport, IsNeverWrittenThroughAPlantedLink) {
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
    std::ofstream(dir_ + "/victim") << "keep";
    std::filesystem::create_symlink(dir_ + "/victim", dir_ + "/zkdebug.log");
  }
  EXPECT_EXIT(crash_through_main_entry(), ExitedWithCode(32), HasSubstr("error code: 114"));
  EXPECT_EQ(read_file(dir_ + "/victim"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/zkdebug.log"));
  EXPECT_THAT(read_file(dir_ + "/zkdebug.log"), HasSubstr("EXCEPTION_ACCESS_VIOLATION"));
}

TEST_F(CrashReport, NotWrittenForAFaultOutsideTheMainBody) {
  EXPECT_EXIT(run_in_program(write_unmapped), ExitedWithCode(32),
              AllOf(HasSubstr("error code: 114"), Not(HasSubstr("Exception Handler"))));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/zkdebug.log"));
}

// --- Faults on a thread that may hold the heap ---

// The report of a segment violation outside any program, as the ordinary path writes it.
constexpr const char* kFaultReport =
    "\nExecution error : file ''\nerror code: 114, pc=0, call=1, seg=0\n"
    "114      error message text not found (Signal 11)\n\n";

void fault_in_destructor(void*) { write_unmapped(nullptr); }

// A stream whose every write faults inside the C library.
ssize_t fault_in_libc(void*, const char*, size_t) {
  const char* volatile unmapped = reinterpret_cast<const char*>(uintptr_t{0x10});
  return static_cast<ssize_t>(std::strlen(unmapped));
}

struct HeldFault {
  const char* name;
  void (*run)();
  bool needs_system_allocator;  // the C library's own allocator, which the address sanitizer replaces
};
void PrintTo(const HeldFault& c, std::ostream* os) { *os << c.name; }

class FaultsHoldingTheHeap : public testing::TestWithParam<HeldFault> {};

// Each fault ends the process with the report the ordinary path writes and exit code 32, where
// the ordinary path would wait for ever for a lock its own thread holds.
TEST_P(FaultsHoldingTheHeap, AreReportedAsError114AndEndTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  if (GetParam().needs_system_allocator) GTEST_SKIP() << "the sanitizer's allocator replaces it";
#endif
  EXPECT_EXIT(
      {
        cobinit();
        GetParam().run();
        _exit(99);
      },
      ExitedWithCode(32), HasSubstr(kFaultReport));
}

INSTANTIATE_TEST_SUITE_P(
    All, FaultsHoldingTheHeap,
    testing::Values(
        HeldFault{"nothing_held", [] { write_unmapped(nullptr); }, false},
        // The heap calls a block's destructor with its lock held.
        HeldFault{"run_time_heap_lock",
                  [] {
                    MemOwnerList list = nullptr;
                    mm_alloc(16, &list, fault_in_destructor, 1, 0x8123);
                    mm_free_list(&list, 1);
                  },
                  false},
        HeldFault{"environment_monitor",
                  [] {
                    cob_env_hold();
                    write_unmapped(nullptr);
                  },
                  false},
        // The C library writes its allocator's statistics with the allocator's lock held.
        HeldFault{"system_allocator_lock",
                  [] {
                    static cookie_io_functions_t io{nullptr, fault_in_libc, nullptr, nullptr};
                    stderr = fopencookie(nullptr, "w", io);
                    setvbuf(stderr, nullptr, _IONBF, 0);
                    malloc_stats();
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
