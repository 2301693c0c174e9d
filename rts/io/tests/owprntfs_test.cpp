// The printer-redirection driver and the printer-support library: the names it claims while
// printer_redirection is on, the title and the redirection procedure at open, the checks of the
// routines and of the open's answer (stand-in libraries loaded by path), the refusal that hands
// the name on, and cobspool itself served to the loader for PC_PRIN names, printing through lp.
#include "rts/io/owprntfs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "cobbytefile.h"
#include "cobkrnm.h"
#include "rts/core/rttune.h"
#include "rts/io/owdevfs.h"
#include "rts/io/tests/envtree.h"
#include "rts/io/tests/owdevtest.h"
#include "rts/loader/lddynlnk.h"

namespace {

using iotest::fs_open;

uint32_t g_redirected = 0;
int32_t remember(uint32_t printer) {
  g_redirected = printer;
  return 0;
}

class PrinterTest : public iotest::EnvTree {
 protected:
  void SetUp() override {
    iotest::EnvTree::SetUp();
    rt_config_block.printer_redirection = 1;
    g_redirected = 0;
  }
  void TearDown() override {
    ld_spool_module = "cobspool.so";
    unsetenv("PRNTFAKE_OPEN_ANSWER");
    iotest::EnvTree::TearDown();
  }
  // Registers a stand-in printer library with the loader; its call log.
  const char* (*load_fake(const char* name))() {
    const std::string file = std::string(PRNTFAKE_DIR) + "/" + name;
    EXPECT_EQ(zK_load_installf(file.c_str()), 1);
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return h ? reinterpret_cast<const char* (*)()>(dlsym(h, "prntfake_log")) : nullptr;
  }
  static FsHandle* open_direct(const char* name, uint32_t mode, int32_t* error) {
    FsHandle matched{};
    return owprntfs_ops.open(&matched, name, mode, error);
  }
};

TEST_F(PrinterTest, OnlyThePrinterNamesAreClaimedAndOnlyWhileRedirectionIsOn) {
  struct Case {
    const char* name;
    bool claimed;
  } cases[] = {{"PRN", true}, {"prn", true}, {"LPT", true}, {"lpt1", true}, {"LPT2", false},
               {"PRN:", false}, {"LP", false}, {"CON", false}, {"", false}};
  for (const Case& c : cases) {
    FsHandle h{};
    EXPECT_EQ(owprntfs_ops.match(&h, c.name) != nullptr, c.claimed) << c.name;
  }
  rt_config_block.printer_redirection = 0;
  FsHandle h{};
  EXPECT_EQ(owprntfs_ops.match(&h, "PRN"), nullptr);
}

TEST_F(PrinterTest, AnOpenGivesTheTitleAndTheRedirectionProcedureGetsTheHandle) {
  const char* (*log)() = load_fake("prntfake_full.so");
  ASSERT_NE(log, nullptr);
  PC_PRINTER_REDIRECTION_PROC(0, remember);
  int32_t error = -1;
  FsHandle* h = fs_open("PRN", kFsWrite, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ops, &owprntfs_ops);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(log(), "open 0C 00 Cobol Output;");
  EXPECT_EQ(g_redirected, 42u);
  // The stand-in's write answers 7, a failure: the write took nothing and notes no OS error.
  EXPECT_EQ(h->ops->write(h, "ab", 2), 0);
  EXPECT_EQ(h->last_error, 0);
  FsStatInfo info{};
  EXPECT_EQ(h->ops->info(h, &info), 0);
  EXPECT_EQ(info.kind, kFsKindCharacter);
  EXPECT_EQ(h->last_error, 19);
  EXPECT_EQ(h->ops->close(h), 0);
  EXPECT_STREQ(log(), "open 0C 00 Cobol Output;write 42 ab;close 42;");
}

TEST_F(PrinterTest, AnOpenTheLibraryRefusesMakesNothing) {
  const char* (*log)() = load_fake("prntfake_full.so");
  ASSERT_NE(log, nullptr);
  PC_PRINTER_REDIRECTION_PROC(0, remember);
  setenv("PRNTFAKE_OPEN_ANSWER", "5", 1);
  int32_t error = 0;
  EXPECT_EQ(open_direct("PRN", kFsWrite, &error), nullptr);
  EXPECT_EQ(error, 19);
  EXPECT_STREQ(log(), "open 0C 00 Cobol Output;");
  EXPECT_EQ(g_redirected, 0u);
}

TEST_F(PrinterTest, AMissingRoutineFailsTheOpenBeforeAnyCall) {
  ld_spool_module = "no-such-cobspool.so";
  const char* (*log)() = load_fake("prntfake_noclose.so");
  ASSERT_NE(log, nullptr);
  int32_t error = 0;
  EXPECT_EQ(open_direct("PRN", kFsWrite, &error), nullptr);
  EXPECT_EQ(error, 19);
  EXPECT_STREQ(log(), "");
}

TEST_F(PrinterTest, ARefusedNameOrModeGoesOnToTheNextDrivers) {
  int32_t error = 21;
  EXPECT_EQ(open_direct("PRN", kFsReadWrite, &error), nullptr);
  EXPECT_EQ(error, 0) << "0 lets the switch go on";
  error = 21;
  EXPECT_EQ(open_direct("LPT2", kFsWrite, &error), nullptr);
  EXPECT_EQ(error, 0);
  // Read and write: refused here and by the device driver, whose printers are write only.
  EXPECT_EQ(fs_open("PRN", kFsReadWrite, &error), nullptr);
  EXPECT_EQ(error, 19);
}

TEST_F(PrinterTest, WithRedirectionOffThePrinterIsTheDevice) {
  rt_config_block.printer_redirection = 0;
  mkdir(path("bin").c_str(), 0700);
  iotest::FakeLp lp(path("bin"));
  int32_t error = 0;
  FsHandle* h = fs_open("PRN", kFsWrite, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ops, &owdevfs_ops);
  h->ops->close(h);
  EXPECT_EQ(lp.argv(), "-s\n");
}

// A print job that fails is a failed write to the byte-stream routines, on the device road and
// through the printer library alike: an lp that exits with 1 fails the close, and one that has
// closed its input fails the write too, each with x"3907" (no bytes taken). A job of which lp did
// not take every byte fails its close also when lp ends with 0: lp closed its input before the
// write (which it refuses), or after taking part of what was written.
TEST_F(PrinterTest, AFailedPrintJobFailsTheWriteOrTheClose) {
  using Lp = iotest::FakeLp;
  struct Case {
    const char* name;
    int redirection;
    Lp::Mode lp;
    int write;
    int close;
    const char* taken;
  } cases[] = {
      {"LPT2 ", 0, Lp::kPrints, 0, 0, "line 1\n"},
      {"LPT2 ", 0, Lp::kFailsAtTheEnd, 0, 0x3907, "line 1\n"},
      {"LPT2 ", 0, Lp::kClosesItsInput, 0x3907, 0x3907, ""},
      {"LPT2 ", 0, Lp::kClosesItsInputAndSucceeds, 0x3907, 0x3907, ""},
      {"LPT2 ", 0, Lp::kTakesPartAndSucceeds, 0, 0x3907, "lin"},
      {"LPT ", 1, Lp::kPrints, 0, 0, "line 1\n"},
      {"LPT ", 1, Lp::kFailsAtTheEnd, 0, 0x3907, "line 1\n"},
      {"LPT ", 1, Lp::kClosesItsInput, 0x3907, 0x3907, ""},
      {"LPT ", 1, Lp::kClosesItsInputAndSucceeds, 0x3907, 0x3907, ""},
      {"LPT ", 1, Lp::kTakesPartAndSucceeds, 0, 0x3907, "lin"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string where = std::string(c.name) + "redirection " + std::to_string(c.redirection) +
                              " lp mode " + std::to_string(c.lp);
    rt_config_block.printer_redirection = c.redirection;
    const std::string bin = dir("bin" + std::to_string(n++));
    Lp lp(bin, c.lp);
    const uint8_t access = 2, deny = 3;
    uint8_t device = 0;
    uint32_t handle = 0;
    ASSERT_EQ(CBL_CREATE_FILE(c.name, &access, &deny, &device, &handle), 0) << where;
    if (c.lp == Lp::kClosesItsInput || c.lp == Lp::kClosesItsInputAndSucceeds) {
      ASSERT_TRUE(lp.input_closed()) << where;
    }
    uint8_t offset[8] = {};
    const uint8_t count[4] = {0, 0, 0, 7};
    const uint8_t flags = 0;
    EXPECT_EQ(CBL_WRITE_FILE(&handle, offset, count, &flags, "line 1\n"), c.write) << where;
    if (c.lp == Lp::kTakesPartAndSucceeds) {
      ASSERT_TRUE(lp.input_closed()) << where;
    }
    EXPECT_EQ(CBL_CLOSE_FILE(&handle), c.close) << where;
    EXPECT_EQ(lp.input(), c.taken) << where;
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no lp left behind";
}

TEST_F(PrinterTest, TheLoaderServesPrinterNamesFromCobspool) {
  for (const char* name : {"PC_PRINTER_OPEN", "PC_PRINTER_WRITE", "PC_PRINTER_CLOSE"}) {
    void* address = cobgetfuncaddr(0, name);
    ASSERT_NE(address, nullptr) << name;
    Dl_info info{};
    ASSERT_NE(dladdr(address, &info), 0) << name;
    EXPECT_NE(std::string(info.dli_fname).find("cobspool.so"), std::string::npos) << name;
  }
  EXPECT_EQ(cobgetfuncaddr(0, "PX_PRINTER_OPEN"), nullptr);
}

TEST_F(PrinterTest, NoCobspoolNoPrinterRoutines) {
  ld_spool_module = "no-such-cobspool.so";
  EXPECT_EQ(cobgetfuncaddr(0, "PC_PRINTER_OPEN"), nullptr);
}

TEST_F(PrinterTest, CobspoolPrintsThroughLpWithTheTitle) {
  mkdir(path("bin").c_str(), 0700);
  iotest::FakeLp lp(path("bin"));
  int32_t error = 0;
  FsHandle* h = fs_open("LPT", kFsWrite, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ops, &owprntfs_ops);
  EXPECT_EQ(h->ops->write(h, "line 1\n", 7), 7);
  EXPECT_EQ(h->last_error, 0);
  EXPECT_EQ(h->ops->close(h), 0);
  EXPECT_EQ(lp.argv(), "-s -t Cobol Output\n");
  EXPECT_EQ(lp.input(), "line 1\n");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no lp left behind";
}

TEST_F(PrinterTest, CobspoolWithoutLpRefusesTheOpen) {
  mkdir(path("empty").c_str(), 0700);
  iotest::NoLp no_lp(path("empty"));
  int32_t error = 0;
  EXPECT_EQ(open_direct("PRN", kFsWrite, &error), nullptr);
  EXPECT_EQ(error, 19);
}

}  // namespace
