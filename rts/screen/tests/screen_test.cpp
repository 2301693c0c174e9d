// Terminal records, the router, screen contexts and the console layer, against the headless
// console module.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "cobkrnm.h"
#include "conmtest.h"
#include "locale_child.h"
#include "screen_fixture.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/thrareas.h"
#include "rts/loader/dbvect.h"
#include "rts/screen/cbscrcxt.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shroute.h"

namespace {

// The user id in the name keeps two users of one machine apart. Runs by the same user share the
// file, so each test removes it before use as well as after.
std::string temp_log(const char* name) {
  // The same in the death test's child, which runs the test again from its start.
  return "/tmp/zk_screen_" + std::to_string(getuid()) + "_" + name + ".log";
}

// True when at least one call went to the slot; order and number of calls do not count, and an
// empty log gives false. In these tests slot 5 is the open, 6 the close, and -1 the call that
// hands the module the terminal record.
bool has_slot(const std::vector<ConmCall>& calls, int32_t slot) {
  return std::any_of(calls.begin(), calls.end(), [&](const ConmCall& c) { return c.slot == slot; });
}

// Adds a start whose own calls are left out of the log, for the tests that compare the whole log
// with an exact list.
class ScreenTest : public HeadlessScreenTest {
 protected:
  // Starts the screen and forgets the calls made so far.
  void start_fresh() {
    // The reset has to follow the start: the binding and the open that a start makes would
    // otherwise stand in front of the calls under test.
    sh_terminal_start();
    conm.reset();
  }
};

TEST_F(ScreenTest, StartMakesAnImageWithRoomForTheLargerScreen) {
  sh_terminal_start();
  TerminalRecord* r = record();
  EXPECT_EQ(r->open_count, 1);
  EXPECT_EQ(r->ops, &op_rawtty_ops);
  EXPECT_EQ(r->selector, 2u);
  // The image holds 7,920 cells although the screen in use has 80 x 25 = 2,000, so a later change
  // of size can use the spare room without a new image.
  EXPECT_EQ(sh_image_capacity(r->primary), 7920u);
  EXPECT_EQ(r->cells, 2000u);
  EXPECT_EQ(r->primary->second_plane, nullptr);
  EXPECT_EQ(r->open_marker, &r->current);
  EXPECT_EQ(conm.termi_calls(), 1);

  // A size of 10 x 10 would fit with ease, so it is the null image that makes this call change
  // nothing. The next call has an image but asks for 100 x 100 = 10,000 cells, above 7,920, and
  // the old size stays in both the record and the image.
  sh_set_size(r, nullptr, 10, 10);
  EXPECT_EQ(r->columns, 80u);
  EXPECT_EQ(r->lines, 25u);
  sh_set_size(r, r->current, 100, 100);
  EXPECT_EQ(r->columns, 80u) << "10,000 cells are more than the image holds";
  EXPECT_EQ(r->current->columns, 80u);
}

// The body is in DISABLED_SecondPlane. gtest passes over a DISABLED_ test in a normal run, so it
// takes effect only in the child started here under the Shift-JIS locale.
TEST_F(ScreenTest, ADoubleByteCodePageAddsASecondPlane) { EXPECT_CHILD_PASSES("ja_JP.SJIS", "SecondPlane"); }

TEST_F(ScreenTest, DISABLED_SecondPlane) {
  CHILD_LOCALE_OR_SKIP("ja_JP.SJIS");
  // The child runs as /proc/self/exe, whose directory holds no module: it is named in full.
  static const std::string module = ConmTest::module_path();
  // The string is static because the text behind c_str() must still exist after the body returns,
  // when TearDown calls cobtidy. The name must be in place before sh_terminal_start, which binds
  // the module.
  op_console_module_name = module.c_str();
  sh_terminal_start();
  ScreenImage* im = record()->primary;
  ASSERT_NE(im->second_plane, nullptr);
  // The second plane lies one capacity, 7,920 bytes, after the characters, not 2,000: its place
  // depends on the room in the image and not on the size in use.
  EXPECT_EQ(im->second_plane, im->characters + 7920);
  EXPECT_TRUE(std::all_of(im->second_plane, im->second_plane + 7920, [](uint8_t b) { return b == 0; }));
}

// A 60 x 200 console must not be written past its image.
TEST_F(ScreenTest, ALargeConsoleGetsAnImageOfItsSize) {
  // Lines come first here and columns second, the reverse of sh_set_size below. 60 x 200 gives
  // 12,000 cells, more than the 7,920 an image has for the ordinary console.
  conm.set_size(60, 200);
  sh_terminal_start();
  ScreenImage* im = image();
  ASSERT_EQ(sh_image_capacity(im), 12000u);
  EXPECT_EQ(record()->cells, 12000u);
  // 11999 is the last cell, counted from 0. It is written in the image, sent with an update of one
  // cell, and read back from the module, which shows that the whole range up to the end is usable
  // on both sides.
  im->characters[11999] = 'Z';
  im->attributes[11999] = 0x42;
  sh_update_region(ctx, 11999, 1, -1);
  uint8_t c = 0;
  uint32_t a = 0;
  ASSERT_TRUE(conm.cell(record(), 11999, &c, &a));
  EXPECT_EQ(c, 'Z');
  EXPECT_EQ(a, 0x42u);

  // The two sizes lie on either side of the limit. 120 columns by 101 lines need 12,120 cells and
  // are refused, so 200 columns remain; 100 by 120 need exactly 12,000 and are accepted. The
  // scroll bottom is counted from 0, hence 119 for 120 lines.
  sh_set_size(record(), im, 120, 101);
  EXPECT_EQ(im->columns, 200u) << "12,120 cells are more than the image holds";
  sh_set_size(record(), im, 100, 120);
  EXPECT_EQ(im->columns, 100u);
  EXPECT_EQ(record()->cells, 12000u);
  EXPECT_EQ(im->scroll_bottom, 119);
}

TEST_F(ScreenTest, NoScreenInASubsystemOrServerRun) {
  // Each mode bit is tried alone, in a child of its own, so either one must be enough to refuse
  // the screen.
  for (uint32_t bit : {kModeSubsystem, kModeServerRun}) {
    const std::string log = temp_log("mode");
    std::remove(log.c_str());
    setenv("ZK_CONSOLE_LOG", log.c_str(), 1);
    // The error unwinds to the subsystem's base, which this test has none of: any death will do.
    EXPECT_DEATH(
        {
          xe_call_state(ctx)->mode_bits |= bit;
          sh_terminal_start();
        },
        "error code: 197");
    // The start runs in the death test's child, so the parent learns of the module's calls from
    // the file named in ZK_CONSOLE_LOG.
    std::vector<ConmCall> calls = conm_log_read(log);
    EXPECT_FALSE(has_slot(calls, -1)) << "the module is never handed the record";
    EXPECT_FALSE(has_slot(calls, 5)) << "nothing is opened";
    std::remove(log.c_str());
  }
}

TEST_F(ScreenTest, CloseThenReopenCallsTheEntryOnce) {
  start_fresh();
  // The binding count is taken after the first start, so the comparison at the end covers only the
  // close and the second start.
  const int binds = op_console_binds;
  sh_terminal_close(ctx);
  // A closed record has the sh_tty_ops table and no current image, so image() gives null until the
  // next start.
  EXPECT_EQ(record()->ops, &sh_tty_ops);
  EXPECT_EQ(record()->current, nullptr);
  sh_terminal_start();
  // The order is read from positions in the slot list: the close (6) must come before the new open
  // (5). No -1 may appear, since the module stays bound across a close and is not handed the
  // record again.
  std::vector<int32_t> s = conm.slots();
  auto six = std::find(s.begin(), s.end(), 6);
  auto five = std::find(s.begin(), s.end(), 5);
  ASSERT_NE(six, s.end());
  ASSERT_NE(five, s.end());
  EXPECT_LT(six, five);
  EXPECT_FALSE(has_slot(conm.log(), -1));
  EXPECT_EQ(op_console_binds, binds);
}

TEST_F(ScreenTest, AContextGetsItsOwnRecordButNoSecondBinding) {
  sh_terminal_start();
  const int binds = op_console_binds;
  void* handle = nullptr;
  // Flag 0 makes a context that goes away with its last detach; the end of this test depends on
  // that.
  ASSERT_EQ(sh_context_create(ctx, 0, &handle), kCxDone);
  ASSERT_EQ(sh_context_attach(ctx, 0, handle), kCxDone);
  // With the context attached, this start works on the context's own record, not on the default
  // one opened above. So the module is asked for its terminal a second time, while the binding,
  // which both records share, is not repeated.
  sh_terminal_start();
  EXPECT_EQ(conm.termi_calls(), 2);
  EXPECT_EQ(op_console_binds, binds);
  EXPECT_NE(record(), sh_terminal_default());
  conm.reset();
  ASSERT_EQ(sh_context_detach(ctx, 0, handle), kCxDone);
  // The list must be exactly one close. The context's record was opened, so removing the context
  // has to close it, and the destroy that follows finds nothing listed.
  EXPECT_EQ(conm.slots(), std::vector<int32_t>{6}) << "the last detach removes and closes it";
  EXPECT_EQ(sh_context_destroy(ctx, 0, handle), kCxNotListed);
}

TEST_F(ScreenTest, APlantedWindowModuleIsNeverLoaded) {
  // The + 1 keeps the slash, so the copy lands beside the console module: for /a/b.so the result
  // is /a/cobguim.so.
  const std::string planted = ConmTest::module_path().substr(0, ConmTest::module_path().rfind('/') + 1) + "cobguim.so";
  {
    // The inner block ends the life of both streams, so the copy is fully written and closed
    // before the screen starts. It is a loadable module, so a load would not fail for want of a
    // proper file.
    std::ifstream from(ConmTest::module_path(), std::ios::binary);
    std::ofstream to(planted, std::ios::binary);
    to << from.rdbuf();
  }
  sh_terminal_start();
  // /proc/self/maps names each file mapped into the process, so a loaded cobguim.so would show up
  // there by its path. It is read while the module is still in place, before the copy is removed.
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  std::remove(planted.c_str());
  EXPECT_EQ(text.find("cobguim"), std::string::npos);
}

TEST_F(ScreenTest, NoConsoleModuleIsError164NamingIt) {
  // The pattern takes the number and the module name in either order with at most one line break
  // between them, so it does not fix the layout of the message. The name is changed only in the
  // child, and later tests keep the real module.
  EXPECT_EXIT(
      {
        op_console_module_name = "nosuchconm";
        sh_terminal_start();
      },
      testing::ExitedWithCode(32), "164[^\n]*\n?[^\n]*nosuchconm|nosuchconm[^\n]*\n?[^\n]*164");
}

TEST_F(ScreenTest, FlushPutsTheCursorBelowTheScreen) {
  start_fresh();
  sh_route_flush(ctx);
  std::vector<ConmCall> calls = conm.log();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, 9);
  // The count of cells is 0, so nothing is painted and the call only moves the cursor. Lines are
  // counted from 0: a screen of 25 lines ends at 24, and 25 is the line below it.
  EXPECT_EQ(calls[0].args, (std::vector<intptr_t>{0, 0, 0, 25, 3}));

  conm.reset();
  // SYSTEM makes the same flush (9) before the suspend (8), so the cursor is already below the
  // screen when the device is given up. The exact list also rules out a second open or close.
  EXPECT_EQ(SYSTEM("true"), 0);
  EXPECT_EQ(conm.slots(), (std::vector<int32_t>{9, 8, 7}));
}

TEST_F(ScreenTest, FlushOnAClosedScreenDoesNothing) {
  // SetUp has only called cobinit, which opens no screen, so the flush meets a closed record and
  // must not reach the module.
  sh_route_flush(ctx);
  EXPECT_TRUE(conm.log().empty());
}

TEST_F(ScreenTest, AnErrorOnAnOpenScreenSuspendsItFirst) {
  const std::string log = temp_log("error");
  std::remove(log.c_str());
  setenv("ZK_CONSOLE_LOG", log.c_str(), 1);
  // The screen is open when error 173 is raised, so the child's log has to show the suspend, slot
  // 8, besides the ordinary exit code 32 and the message.
  EXPECT_EXIT(
      {
        sh_terminal_start();
        zKt_execerr(173);
      },
      testing::ExitedWithCode(32), "173");
  EXPECT_TRUE(has_slot(conm_log_read(log), 8));
  std::remove(log.c_str());
}

TEST_F(ScreenTest, ScrollRepaintsOnlyWhenTheConsoleAsks) {
  // The module's answer decides: 1 asks for a repaint and 0 says that the device has moved the
  // cells itself. Both directions are tried with both answers.
  struct Case {
    int32_t answer;
    bool up;
    bool repaint;
  } cases[] = {{1, true, true}, {0, true, false}, {1, false, true}, {0, false, false}};
  sh_terminal_start();
  for (const Case& c : cases) {
    conm.reset();
    // The answer is set after the reset and for the one slot this case uses, 10 for up and 11 for
    // down, so nothing is carried over from the case before.
    conm.set_answer(c.up ? 10 : 11, c.answer);
    if (c.up) {
      sh_device_scroll_up(ctx, 3, 7, 1);
    } else {
      sh_device_scroll_down(ctx, 3, 7, 1);
    }
    std::vector<ConmCall> calls = conm.log();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].slot, c.up ? 10 : 11);
    EXPECT_EQ(calls[0].args, (std::vector<intptr_t>{3, 7, 1}));
    // Exactly two calls count as a repaint, the second to slot 9; any extra call makes this false.
    bool painted = calls.size() == 2 && calls[1].slot == 9;
    EXPECT_EQ(painted, c.repaint) << c.answer << (c.up ? " up" : " down");
    if (painted) {
      EXPECT_EQ(calls[1].args, (std::vector<intptr_t>{3 * 80, 5 * 80, 0, 0, -1}));
    }
  }
}

// The callback is a plain function that cannot capture a local, so its count is kept here and set
// to 0 before each case.
int g_notes = 0;
int32_t count_display_notes(void*, int32_t code, intptr_t, intptr_t, int32_t, int32_t, int32_t) {
  // Only code 532 counts; other events passed to the callback leave the number alone.
  if (code == 532) ++g_notes;
  return 0;
}

TEST_F(ScreenTest, ADebuggerAskingForDisplayEventsIsToldBeforeTheDevice) {
  // The mask decides whether the debugger hears of the update, and no_output stops both: in the
  // third case the mask asks for the event, yet neither the callback nor slot 9 is reached.
  struct Case {
    uint32_t mask;
    uint8_t no_output;
    int notes;
    bool shown;
  } cases[] = {{0x80000004u, 0, 1, true}, {0, 0, 0, true}, {0x80000004u, 1, 0, false}};
  sh_terminal_start();
  db_callback_set(count_display_notes);
  for (const Case& c : cases) {
    conm.reset();
    g_notes = 0;
    db_event_mask.store(c.mask);
    image()->no_output = c.no_output;
    sh_update_region(ctx, 0, 1, -1);
    EXPECT_EQ(g_notes, c.notes) << std::hex << c.mask;
    EXPECT_EQ(has_slot(conm.log(), 9), c.shown);
  }
  // The mask and the callback are globals that outlive the test. The mask is cleared first, so no
  // event is asked for once the callback is null.
  image()->no_output = 0;
  db_event_mask.store(0);
  db_callback_set(nullptr);
}

TEST_F(ScreenTest, ContextRoutinesKeepCountsAndRefuseMisuse) {
  // The handle starts as a value that is not null, so the null found after the get must have been
  // written by it.
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(CBL_SCR_CONTEXT_GET(0, &handle), 0);
  EXPECT_EQ(handle, nullptr);
  // The routine answers 1013 here, so the contexts below are made through sh_context_create. Flags
  // 0 and 1 are accepted there and 2 is refused.
  EXPECT_EQ(CBL_SCR_CONTEXT_CREATE(0, &handle), 1013);

  void* a = nullptr;
  void* kept = nullptr;
  ASSERT_EQ(sh_context_create(ctx, 0, &a), kCxDone);
  ASSERT_EQ(sh_context_create(ctx, 1, &kept), kCxDone);
  EXPECT_EQ(sh_context_create(ctx, 2, &handle), kCxBadFlags);

  // Two attaches by one thread raise the count to 2. The first detach lowers it to 1 but already
  // makes the default screen current, so a second detach is refused with 1006 and the count stays
  // at 1. A destroy is refused with 1010 for as long as the count is above 0.
  EXPECT_EQ(CBL_SCR_CONTEXT_ATTACH(0, a), 0);
  EXPECT_EQ(CBL_SCR_CONTEXT_ATTACH(0, a), 0);
  EXPECT_EQ(CBL_SCR_CONTEXT_GET(0, &handle), 0);
  EXPECT_EQ(handle, a);
  EXPECT_EQ(CBL_SCR_CONTEXT_DETACH(0, kept), 1006) << "not the caller's current context";
  EXPECT_EQ(CBL_SCR_CONTEXT_DESTROY(0, a), 1010);
  EXPECT_EQ(CBL_SCR_CONTEXT_DETACH(0, a), 0);
  EXPECT_EQ(static_cast<ScreenContextNode*>(a)->attach_count, 1u);
  EXPECT_EQ(CBL_SCR_CONTEXT_DESTROY(0, a), 1010) << "one attach is left";
  EXPECT_EQ(CBL_SCR_CONTEXT_DETACH(0, a), 1006) << "the default screen is current again; count kept";
  EXPECT_EQ(static_cast<ScreenContextNode*>(a)->attach_count, 1u);
  // A new attach brings the count from 1 to 2. It is then put back to 1 by hand, so that the next
  // detach is the last one and removes the context.
  EXPECT_EQ(CBL_SCR_CONTEXT_ATTACH(0, a), 0);
  static_cast<ScreenContextNode*>(a)->attach_count = 1;  // the other attach's thread has gone
  EXPECT_EQ(CBL_SCR_CONTEXT_DETACH(0, a), 0);
  EXPECT_EQ(CBL_SCR_CONTEXT_DESTROY(0, a), 1011) << "the last detach removed it";

  EXPECT_EQ(CBL_SCR_CONTEXT_ATTACH(0, kept), 0);
  EXPECT_EQ(CBL_SCR_CONTEXT_DETACH(0, kept), 0);
  EXPECT_EQ(CBL_SCR_CONTEXT_DESTROY(0, kept), 0) << "flag 1 kept it after its last detach";

  EXPECT_EQ(CBL_SCR_CONTEXT_DESTROY(0, nullptr), 1001);
  EXPECT_EQ(CBL_SCR_CONTEXT_DETACH(0, nullptr), 1001);
  // The address of a local variable is no listed context and gives 1011, the same status as a
  // context already removed. The last call gives 1009 for its flag although its handle is null as
  // well.
  EXPECT_EQ(CBL_SCR_CONTEXT_ATTACH(0, &handle), 1011);
  EXPECT_EQ(CBL_SCR_CONTEXT_ATTACH(1, nullptr), 1009);
}

TEST_F(ScreenTest, AThreadEndingAttachedIsDetached) {
  void* handle = nullptr;
  ASSERT_EQ(sh_context_create(ctx, 0, &handle), kCxDone);
  std::thread([&] {
    ThreadContext* own = rt_thread_context();
    EXPECT_EQ(sh_context_attach(own, 0, handle), kCxDone);
    // The thread never detaches, so the tidy must do it. The join makes the tidy complete before
    // the destroy below looks for the context, which, made with flag 0, went with its last detach.
    cobthreadtidy();
  }).join();
  EXPECT_EQ(sh_context_destroy(ctx, 0, handle), kCxNotListed);
}

TEST_F(ScreenTest, WindowCallsReachTheModuleUnchanged) {
  start_fresh();
  conm.set_answer(48, 7);
  // The logged argument is compared as an address, not as text: the module must receive the
  // caller's own pointer, and the 7 it answers must come back unaltered.
  char title[] = "ledger";
  EXPECT_EQ(DWSetTitle(title), 7);
  std::vector<ConmCall> calls = conm.log();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, 48);
  EXPECT_EQ(calls[0].args, (std::vector<intptr_t>{reinterpret_cast<intptr_t>(title)}));
}

// An error raised while the run already ends on an error inside an error procedure: the process
// ends at once, without the tidy, and the device is restored all the same.
// The report of a failed start on a context's record is not lost to a second start inside it.
TEST_F(ScreenTest, AFailedStartOnAContextIsStillReported) {
  // The pattern is that of the failed start on the default record; here the context's record is
  // current when the module cannot be found.
  EXPECT_EXIT(
      {
        void* handle = nullptr;
        sh_context_create(ctx, 0, &handle);
        sh_context_attach(ctx, 0, handle);
        op_console_module_name = "nosuchconm";
        sh_terminal_start();
      },
      testing::ExitedWithCode(32), "164[^\n]*\n?[^\n]*nosuchconm|nosuchconm[^\n]*\n?[^\n]*164");
}

// A start that fails after the device was opened still closes it at the end.
TEST_F(ScreenTest, AStartFailingAfterTheOpenClosesTheDevice) {
  const std::string log = temp_log("failed_start");
  std::remove(log.c_str());
  setenv("ZK_CONSOLE_LOG", log.c_str(), 1);
  EXPECT_EXIT(
      {
        conm.set_size(5000, 5000);  // more cells than any image is made for: 105
        sh_terminal_start();
      },
      testing::ExitedWithCode(32), "105");
  std::vector<ConmCall> calls = conm_log_read(log);
  // The open in the log shows that the size is refused only after the device was opened, and that
  // is why a close is owed.
  EXPECT_TRUE(has_slot(calls, 5));
  EXPECT_TRUE(has_slot(calls, 6)) << "the opened device is closed";
  std::remove(log.c_str());
}

TEST_F(ScreenTest, EndingWithoutTheTidyRestoresTheDevice) {
  const std::string log = temp_log("exit");
  std::remove(log.c_str());
  setenv("ZK_CONSOLE_LOG", log.c_str(), 1);
  EXPECT_EXIT(
      {
        sh_terminal_start();
        // Where an error met inside an error procedure and then an exit procedure leaves it.
        xe_call_state(ctx)->error_in_progress = -1;
        zKt_execerr(173);
      },
      testing::ExitedWithCode(32), "");
  // Slot 41 is the restore made at the process's end. The missing 6 shows that no ordinary close
  // ran, so the restore cannot have come from the tidy.
  std::vector<ConmCall> calls = conm_log_read(log);
  EXPECT_TRUE(has_slot(calls, 41));
  EXPECT_FALSE(has_slot(calls, 6));
  std::remove(log.c_str());
}

// The loader's tidy unloads the module; a screen after the next initialisation binds it again.
TEST(ScreenTidy, AScreenAfterTidyAndInitBindsTheModuleAgain) {
  // This test uses no fixture, because SetUp and TearDown would add an initialisation and a tidy
  // of their own. It therefore chooses the headless module itself.
  setenv("ZK_CONSOLE", "headless", 1);
  const std::string log = temp_log("tidy");
  std::remove(log.c_str());
  setenv("ZK_CONSOLE_LOG", log.c_str(), 1);
  ASSERT_EQ(cobinit(), 0);
  sh_terminal_start();
  cobtidy();
  ASSERT_EQ(cobinit(), 0);
  sh_terminal_start();
  cobtidy();
  unsetenv("ZK_CONSOLE_LOG");
  std::vector<ConmCall> calls = conm_log_read(log);
  // One log collects both sessions, and each binding hands over the record once, so two sessions
  // give two calls with slot -1. A close and reopen within one session gives no second one.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const ConmCall& c) { return c.slot == -1; }), 2);
  std::remove(log.c_str());
}

}  // namespace
