// Keyboard providers: runs of kit programs (KITKBD) with their callers as keyboard providers, on
// the headless console module.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kitkbd.h"
#include "rts/core/owthred.h"
#include "rts/core/rterror.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xehandle.h"
#include "rts/loader/xestate.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/shkbd.h"
#include "rts/screen/shroute.h"
#include "screen_fixture.h"

namespace {

enum Program { P, Q, R, S };
constexpr const char* kNames[] = {"KBDP", "KBDQ", "KBDR", "KBDS"};

// What each program does when run (no items) and when asked as a provider.
using RunBody = std::function<int32_t(ProgramFrame* frame)>;
using ProvideBody = std::function<void(uint8_t* request, uint8_t* key_block, ProgramFrame* frame)>;
struct Script {
  std::array<RunBody, 4> run;
  std::array<ProvideBody, 4> provide;
  std::array<uint8_t[4], 4> handle{};  // the handle each program's run stored
};
Script g;

int32_t dispatch(int program, uint8_t* request, uint8_t* key_block, ProgramFrame* frame) {
  if (key_block) {
    if (g.provide[program]) g.provide[program](request, key_block, frame);
    return 0;
  }
  return g.run[program] ? g.run[program](frame) : 0;
}

// program runs target with itself as provider; the handle goes to g.handle[program].
int32_t session(Program program, Program target) {
  std::string name = kNames[target];
  std::vector<uint8_t> text{static_cast<uint8_t>(name.size())};
  text.insert(text.end(), name.begin(), name.end());
  return sh_session_run(nullptr, text.data(), g.handle[program]);
}

uint16_t word(uint8_t character, uint8_t scan) { return static_cast<uint16_t>(character << 8 | scan); }
std::array<uint8_t, 2> key(const uint8_t* block) { return {block[0], block[1]}; }

// x"B1" read from the provider below program's own run.
std::array<uint8_t, 2> read_below(Program program) {
  uint8_t flag = 0;
  uint8_t block[2] = {0, 0};
  _zKiD7B1(&flag, block, g.handle[program]);
  EXPECT_EQ(flag, 1);
  return key(block);
}

class ShkbdTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    HeadlessScreenTest::SetUp();
    g = Script{};
    KitKbdProc proc = dispatch;
    void* argv[1] = {&proc};
    ASSERT_EQ(cobcall("KITKBD", 1, argv), 0);
  }
  void TearDown() override {
    HeadlessScreenTest::TearDown();
    unsetenv("COBPATH");
  }
  // Calls program from the test, as the outermost program.
  int32_t call(Program program) { return cobcall(kNames[program], 0, nullptr); }
  // After every run has ended the record is as before: no stack, plain tables, flag clear.
  void expect_unwrapped() {
    EXPECT_EQ(record()->provider_base, nullptr);
    EXPECT_EQ(record()->provider_top, nullptr);
    EXPECT_EQ(record()->saved_ops, nullptr);
    EXPECT_EQ(record()->provider_flags, 0u);
    EXPECT_EQ(record()->ops, &op_rawtty_ops);
  }
};

TEST_F(ShkbdTest, WithoutARunTheConsoleAnswers) {
  conm.push_key(word('A', 0x1E));
  uint8_t block[2] = {};
  EXPECT_EQ(PC_READ_KBD_SCAN(block), 0);
  EXPECT_EQ(key(block), (std::array<uint8_t, 2>{'A', 0x1E}));
  EXPECT_EQ(PC_READ_KBD_SCAN(block), 1);  // the script is empty
}

// The provider's answer to a read, and the bytes the provided program's key reads deliver.
TEST_F(ShkbdTest, ProviderAnswersAreDeliveredByteByByte) {
  struct Case {
    std::array<uint8_t, 2> answer;
    std::vector<int32_t> bytes;
  };
  const Case cases[] = {
      {{0xFF, 0xFF}, {0, 0}},      // "no key" to a read is the key 0, 0
      {{'x', 0x2D}, {'x'}},        // a plain key: its character only
      {{0, 0x3B}, {0, 0x3B}},      // an extended key: 0, then the scan code
      {{0xE0, 0x48}, {0, 0x48}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> got;
    int requests = 0;
    g.provide[P] = [&](uint8_t* request, uint8_t* block, ProgramFrame*) {
      ++requests;
      EXPECT_EQ(*request, 0);
      EXPECT_EQ(block[1], 0);  // a read
      block[0] = c.answer[0];
      block[1] = c.answer[1];
    };
    g.run[P] = [](ProgramFrame*) { return session(P, R); };
    g.run[R] = [&](ProgramFrame* frame) {
      for (size_t i = 0; i < c.bytes.size(); ++i) got.push_back(sh_route_read_key(frame->ctx));
      return 0;
    };
    EXPECT_EQ(call(P), 0);
    EXPECT_EQ(got, c.bytes);
    EXPECT_EQ(requests, 1) << "one request per key";
    expect_unwrapped();
  }
}

// The reading program's function-key list: 'a', F1 (0, 0x3B), 'q'.
TEST_F(ShkbdTest, FunctionKeysArriveAsCarriageReturn) {
  struct Case {
    std::array<uint8_t, 2> answer;
    std::array<uint8_t, 2> delivered;
    uint8_t result;
  };
  const Case cases[] = {
      {{0, 0x3B}, {13, 0}, 2},
      {{'q', 0x10}, {13, 0}, 3},
      {{0, 0x44}, {0, 0x44}, 255},   // an extended key not listed
      {{'z', 0x2C}, {'z', 0x2C}, 0},  // a one-byte key not listed
  };
  for (const Case& c : cases) {
    uint8_t list[] = {0x77, 1, 'a', 2, 0, 0x3B, 1, 'q', 0};
    uint8_t block[2] = {};
    g.provide[P] = [&](uint8_t*, uint8_t* b, ProgramFrame*) {
      b[0] = c.answer[0];
      b[1] = c.answer[1];
    };
    g.run[P] = [](ProgramFrame*) { return session(P, R); };
    g.run[R] = [&](ProgramFrame* frame) {
      sh_kbd_settings(frame->record)->function_keys = list;
      return PC_READ_KBD_SCAN(block);
    };
    EXPECT_EQ(call(P), 0);
    EXPECT_EQ(key(block), c.delivered);
    EXPECT_EQ(list[0], c.result);
  }
}

// P runs Q, Q runs R: R reads from Q, Q's x"B1" from P, P's x"B1" from the console. Each provider
// adds one to the character it passes on.
TEST_F(ShkbdTest, ProvidersStack) {
  conm.push_key(word('A', 0x1E));
  std::array<uint8_t, 2> p_got{}, q_got{};
  uint8_t r_got[2] = {};
  g.provide[P] = [&](uint8_t*, uint8_t* b, ProgramFrame*) {
    p_got = read_below(P);
    b[0] = p_got[0] + 1;
    b[1] = p_got[1];
  };
  g.provide[Q] = [&](uint8_t*, uint8_t* b, ProgramFrame*) {
    q_got = read_below(Q);
    b[0] = q_got[0] + 1;
    b[1] = q_got[1];
  };
  g.run[P] = [&](ProgramFrame*) { return session(P, Q); };
  g.run[Q] = [&](ProgramFrame*) {
    // The handle is a number of the handle table naming the run's node, which is on top.
    uint32_t number;
    std::memcpy(&number, g.handle[P], sizeof number);
    void* node = nullptr;
    EXPECT_EQ(xe_handle_get(kHandleTableSpare, &node, number), 1);
    EXPECT_EQ(node, record()->provider_top);
    return session(Q, R);
  };
  g.run[R] = [&](ProgramFrame*) {
    EXPECT_EQ(record()->provider_flags & 1, 1u);
    return PC_READ_KBD_SCAN(r_got);
  };
  EXPECT_EQ(call(P), 0);
  EXPECT_EQ(p_got, (std::array<uint8_t, 2>{'A', 0x1E}));
  EXPECT_EQ(q_got, (std::array<uint8_t, 2>{'B', 0x1E}));
  EXPECT_EQ(key(r_got), (std::array<uint8_t, 2>{'C', 0x1E}));
  expect_unwrapped();
}

// When R's run ends, Q, still provided by P, keeps reading from P (the end pops only R's node),
// and the ended run's handle is refused.
TEST_F(ShkbdTest, AnInnerRunsEndLeavesTheOuterProvider) {
  conm.push_key(word('A', 0x1E));
  uint8_t q_key[2] = {};
  int32_t q_key_rc = -1;
  g.provide[P] = [&](uint8_t*, uint8_t* b, ProgramFrame*) {
    b[0] = 'p';
    b[1] = 0x19;
  };
  g.run[P] = [&](ProgramFrame*) { return session(P, Q); };
  g.run[Q] = [&](ProgramFrame*) {
    EXPECT_EQ(session(Q, R), 0);
    q_key_rc = PC_READ_KBD_SCAN(q_key);
    uint8_t flag = 0;
    uint8_t block[2] = {};
    _zKiD7B1(&flag, block, g.handle[Q]);  // R's run has ended: 181 ends Q's run
    ADD_FAILURE() << "x\"B1\" accepted the handle of an ended run";
    return 0;
  };
  EXPECT_EQ(call(P), 181);
  EXPECT_EQ(q_key_rc, 0);
  EXPECT_EQ(key(q_key), (std::array<uint8_t, 2>{'p', 0x19}));
  expect_unwrapped();
}

// A run ending with a run-time error answers its number; the provider goes on and runs again.
TEST_F(ShkbdTest, ARunTimeErrorEndsOnlyTheRun) {
  struct Case {
    const char* what;
    std::function<void()> fail;  // run by R, provided by P
    int32_t result;
  };
  const Case cases[] = {
      {"x\"B1\" with flag 1",
       [] {
         uint8_t flag = 1, block[2] = {};
         _zKiD7B1(&flag, block, g.handle[P]);
       },
       164},
      {"x\"B1\" from a program that did not start the run",
       [] {
         uint8_t flag = 0, block[2] = {};
         _zKiD7B1(&flag, block, g.handle[P]);
       },
       181},
      {"x\"B1\" with a number no run holds",
       [] {
         uint8_t flag = 0, block[2] = {};
         const uint32_t number = 12345;
         uint8_t handle[4];
         std::memcpy(handle, &number, sizeof handle);
         _zKiD7B1(&flag, block, handle);
       },
       181},
      {"an error of the program", [] { zKt_execerr(150); }, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t first = -1, second = -1;
    uint8_t again[2] = {};
    g.provide[P] = [](uint8_t*, uint8_t* b, ProgramFrame*) {
      b[0] = 'k';
      b[1] = 0x25;
    };
    g.run[R] = [&](ProgramFrame*) {
      c.fail();
      ADD_FAILURE() << "the run went on";
      return 0;
    };
    g.run[S] = [&](ProgramFrame*) { return PC_READ_KBD_SCAN(again); };
    g.run[P] = [&](ProgramFrame*) {
      first = session(P, R);
      second = session(P, S);
      return 0;
    };
    EXPECT_EQ(call(P), 0);
    EXPECT_EQ(first, c.result);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(key(again), (std::array<uint8_t, 2>{'k', 0x25}));
    EXPECT_EQ(_zKinit, kInitAll) << "the run unit goes on";
    EXPECT_NE(rt_error_lock_owner, ow_thread_record_get()) << "the report's error lock is given back";
    expect_unwrapped();
  }
}

// The search's own error (here the load error of a program not found) is the run's result.
TEST_F(ShkbdTest, ARunOfAProgramNotFoundAnswersTheSearchError) {
  uint8_t handle[4];
  const uint8_t name[] = {7, 'N', 'O', 'S', 'U', 'C', 'H', 'P'};
  int32_t rc = -1;
  g.run[P] = [&](ProgramFrame*) { return rc = sh_session_run(nullptr, name, handle); };
  call(P);
  EXPECT_EQ(rc, 173);
  expect_unwrapped();
}

// x"B1" functions, asked by P while R reads a key; the console's script holds one key or none.
TEST_F(ShkbdTest, ProviderRoutineFunctions) {
  struct Case {
    uint8_t function;
    bool scripted;
    uint8_t flag;
    std::array<uint8_t, 2> block;
    int32_t console_slot;  // the console operation the function reaches
    bool key_left;         // the scripted key is still there to be read afterwards
  };
  const Case cases[] = {
      {0, true, 1, {'A', 0x1E}, 20, false},   {16, true, 1, {'A', 0x1E}, 20, false},
      {1, true, 1, {'A', 0x1E}, 20, true},    {17, false, 0, {0xFF, 0xFF}, 20, false},
      {2, false, 1, {0, 0}, 21, false},       {18, false, 1, {0, 0}, 21, false},
      {3, true, 0, {0xAA, 3}, -1, true},      {19, true, 0, {0xAA, 19}, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    conm.reset();
    if (c.scripted) conm.push_key(word('A', 0x1E));
    uint8_t flag = 0xEE;
    uint8_t block[2] = {};
    g.provide[P] = [&](uint8_t*, uint8_t* b, ProgramFrame*) {
      flag = 0;
      block[0] = 0xAA;
      block[1] = c.function;
      _zKiD7B1(&flag, block, g.handle[P]);
      b[0] = 'k';
      b[1] = 0x25;
    };
    g.run[P] = [](ProgramFrame*) { return session(P, R); };
    uint8_t r_key[2] = {};
    g.run[R] = [&](ProgramFrame*) { return PC_READ_KBD_SCAN(r_key); };
    EXPECT_EQ(call(P), 0);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(key(block), c.block);
    EXPECT_EQ(key(r_key), (std::array<uint8_t, 2>{'k', 0x25}));
    const std::vector<int32_t> slots = conm.slots();
    const bool reached = std::find(slots.begin(), slots.end(), c.console_slot) != slots.end();
    EXPECT_EQ(reached, c.console_slot != -1);
    uint8_t left[2] = {};
    EXPECT_EQ(PC_READ_KBD_SCAN(left), c.key_left ? 0 : 1);
    if (c.key_left) {
      EXPECT_EQ(key(left), (std::array<uint8_t, 2>{'A', 0x1E}));
    }
  }
}

// Key waiting (terminal slot 8) and keyboard state (console operation 21) of a provided program
// are requests 1 and 2 to its provider.
TEST_F(ShkbdTest, WaitingAndStateAskTheProvider) {
  struct Case {
    std::array<uint8_t, 2> answer;
    int32_t waiting;
  };
  const Case cases[] = {{{'w', 0x11}, 1}, {{0, 1}, 0}, {{0xFF, 0xFF}, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> requests;
    int32_t waiting = -1;
    uint16_t state = 0;
    g.provide[P] = [&](uint8_t*, uint8_t* b, ProgramFrame*) {
      requests.push_back(b[1]);
      if (b[1] == 1) {
        b[0] = c.answer[0];
        b[1] = c.answer[1];
      } else {
        b[0] = 0x34;
        b[1] = 0x12;
      }
    };
    g.run[P] = [](ProgramFrame*) { return session(P, R); };
    g.run[R] = [&](ProgramFrame* frame) {
      waiting = sh_route_key_waiting(frame->ctx);
      op_console_kbd_state(frame->ctx, &state);
      return 0;
    };
    conm.reset();
    EXPECT_EQ(call(P), 0);
    EXPECT_EQ(requests, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(waiting, c.waiting);
    EXPECT_EQ(state, 0x1234);
    const std::vector<int32_t> slots = conm.slots();
    EXPECT_EQ(std::count(slots.begin(), slots.end(), 21), 0) << "the console was not asked";
  }
}

// A program that never used the screen runs another: the terminal is started before the record's
// tables are wrapped, so the provided program's first key read reaches the provider.
TEST_F(ShkbdTest, TheFirstScreenUseOfARunReadsTheProvider) {
  ASSERT_EQ(record()->open_count, 0);
  conm.push_key(word('c', 0x2E));
  uint8_t character = 0;
  g.provide[P] = [](uint8_t*, uint8_t* b, ProgramFrame*) {
    b[0] = 'p';
    b[1] = 0x19;
  };
  g.run[P] = [](ProgramFrame*) { return session(P, R); };
  g.run[R] = [&](ProgramFrame*) { return CBL_READ_KBD_CHAR(&character); };
  EXPECT_EQ(call(P), 0);
  EXPECT_EQ(character, 'p');
}

}  // namespace
