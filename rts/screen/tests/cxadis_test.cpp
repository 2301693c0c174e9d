// The ADIS bridge and its screen-support routines: kit programs (KITADIS) call the entries as
// compiled programs do, on the headless console module, and the recording "ADIS" (ADIS.so, found
// along COBPATH) keeps what each call received. Item addresses come from the stand-in
// intermediate-code executor (cobicxm, found along COBPATH), which records its resolver's calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "adisrec.h"
#include "cobgen.h"
#include "outside_fakes.h"
#include "cobthread.h"
#include "rts/core/rtsymon.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/xestate.h"
#include "rts/screen/cxadis.h"
#include "rts/screen/shroute.h"
#include "screen_fixture.h"

namespace {

enum Program { P, Q };
constexpr const char* kNames[] = {"ADISP", "ADISQ"};

using Body = std::function<int32_t(ProgramFrame* frame)>;
std::array<Body, 2> g_body;

int32_t dispatch(int program, ProgramFrame* frame) { return g_body[program] ? g_body[program](frame) : 0; }

// Runs program with body as what it does.
int32_t run(Program program, Body body) {
  g_body[program] = std::move(body);
  return cobcall(kNames[program], 0, nullptr);
}

using Bytes = std::vector<unsigned char>;
Bytes bytes(const unsigned char* p, size_t n) { return Bytes(p, p + n); }
Bytes digits(const char* text) { return Bytes(text, text + std::strlen(text)); }

class CxAdisTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR ":" ZK_ADIS_DIR ":" ZK_EXECUTOR_DIR, 1);
    HeadlessScreenTest::SetUp();
    g_body = {};
    executor = fake_recorder(ZK_EXECUTOR_DIR, "cobicxm");
    ASSERT_NE(executor, nullptr) << dlerror();
    KitAdisProc proc = dispatch;
    void* argv[1] = {&proc};
    ASSERT_EQ(cobcall("KITADIS", 1, argv), 0);
    handle_ = dlopen(ZK_ADIS_DIR "/ADIS.so", RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << dlerror();
    rec = reinterpret_cast<AdisRecControlProc>(dlsym(handle_, "adisrec_control"))();
    *rec = {};
  }
  void TearDown() override {
    HeadlessScreenTest::TearDown();
    if (handle_) dlclose(handle_);
    unsetenv("COBPATH");
  }

  const AdisRecCall& call(int n) const { return rec->calls[n]; }
  Bytes block(int n) const { return bytes(rec->calls[n].block, 24); }
  Bytes cursor(int n) const { return bytes(rec->calls[n].block + 14, 6); }

  AdisRecControl* rec = nullptr;
  FakeRecorder* executor = nullptr;
  void* handle_ = nullptr;
};

// --- The block -----------------------------------------------------------------------------------

struct HeaderCase {
  uint8_t hook_flags;
  uint16_t compile_flags;
  char decimal_point, separator, currency;
  uint8_t byte11, byte23;
};

// Bytes 8-11 and 23 come from the calling program's header; the rest of a screen request's block
// is its code, value and the program's ADIS state.
TEST_F(CxAdisTest, ScreenRequestBlockFromTheProgram) {
  const HeaderCase cases[] = {
      {0x00, 0x0000, '.', ',', '$', 0x00, 0x00},
      {0xFF, 0xFFFF, ',', '.', 'E', 0x0C, 0x83},
      {0x04, 0x0180, '.', ' ', 'L', 0x04, 0x80},  // the compile flags' high byte is not passed
      {0x38, 0x7C03, ';', '\'', '#', 0x08, 0x03},
  };
  unsigned char parameter[4];
  int n = 0;
  for (const HeaderCase& c : cases) {
    run(P, [&](ProgramFrame* frame) {
      frame->header->hook_flags = c.hook_flags;
      frame->header->compile_flags = c.compile_flags;
      frame->header->decimal_point = c.decimal_point;
      frame->header->separator = c.separator;
      frame->header->currency_sign[0] = c.currency;
      return _zKgFB(parameter, 0x1234 + n);
    });
    SCOPED_TRACE(n);
    ASSERT_EQ(rec->count, n + 1);
    const Bytes b = block(n);
    const auto v = static_cast<unsigned char>(0x34 + n);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), (Bytes{0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 8), (Bytes{0x12, v, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12),
              (Bytes{static_cast<unsigned char>(c.currency), static_cast<unsigned char>(c.decimal_point),
                     static_cast<unsigned char>(c.separator), c.byte11}));
    EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 20), (Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b[23], c.byte23);
    EXPECT_EQ(call(n).args[0], parameter);
    EXPECT_EQ(call(n).args[3], cx_adis_block(ctx));
    ++n;
  }
}

// Byte 7 follows the user word, which is the fifth argument; bytes 12-13 follow the frame's item
// address, which is the third.
TEST_F(CxAdisTest, UserWordAndItemAddress) {
  unsigned char word[4], item[4];
  run(P, [&](ProgramFrame* frame) {
    uint8_t on = 1, off = 0;
    _zKiD7AB(&on, word);
    _zKgFB(nullptr, 1);
    frame->adis_item_address = item;
    _zKgFB(nullptr, 2);
    _zKiD7AB(&off, word);
    frame->adis_item_address = nullptr;
    return _zKgFB(nullptr, 3);
  });
  ASSERT_EQ(rec->count, 3);
  const struct {
    uint8_t byte7;
    void* word;
    uint8_t byte12;
    void* item;
  } expected[] = {{1, word, 0xFF, nullptr}, {1, word, 0, item}, {0, nullptr, 0xFF, nullptr}};
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(call(n).block[7], expected[n].byte7);
    EXPECT_EQ(call(n).args[4], expected[n].word);
    EXPECT_EQ(call(n).block[12], expected[n].byte12);
    EXPECT_EQ(call(n).block[13], expected[n].byte12);
    EXPECT_EQ(call(n).args[2], expected[n].item);
  }
}

// A position set through _zKgFC reaches the next request only.
TEST_F(CxAdisTest, CursorPositionReachesTheNextRequestOnly) {
  const struct {
    const char* digits;
    int32_t count;
    const char* bytes;
  } cases[] = {{"1240", 4, "012040"}, {"123045", 6, "123045"}, {"0799", 4, "007099"}};
  int n = 0;
  for (const auto& c : cases) {
    run(P, [&](ProgramFrame*) {
      _zKgFC(reinterpret_cast<const uint8_t*>(c.digits), c.count);
      _zKgFB(nullptr, 0);
      return _zKgFB(nullptr, 0);
    });
    SCOPED_TRACE(c.digits);
    ASSERT_EQ(rec->count, n + 2);
    EXPECT_EQ(cursor(n), bytes(reinterpret_cast<const unsigned char*>(c.bytes), 6));
    EXPECT_EQ(cursor(n + 1), Bytes(6, 0));
    n += 2;
  }
}

// A position waits for the program it was set for: a request of another program (here one that
// program calls) does not pass it, and the bytes it cleared leave nothing for a later request.
TEST_F(CxAdisTest, CursorPositionReachesNoOtherProgramsRequest) {
  run(P, [&](ProgramFrame*) {
    _zKgFC(reinterpret_cast<const uint8_t*>("1240"), 4);
    run(Q, [&](ProgramFrame*) { return _zKgFB(nullptr, 1); });
    return _zKgFB(nullptr, 2);
  });
  ASSERT_EQ(rec->count, 2);
  EXPECT_EQ(cursor(0), Bytes(6, 0)) << "ADISQ's request";
  EXPECT_EQ(cursor(1), Bytes(6, 0)) << "ADISP's request after it";
}

// Two threads running the same program: the position one of them sets waits on that thread only.
// The other's request neither passes it (nor the bytes of a position its own block still holds
// from an earlier request) nor clears it.
TEST_F(CxAdisTest, CursorPositionWaitsOnTheThreadThatSetIt) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::promise<void> set, requested;
  std::shared_future<void> requested_future = requested.get_future().share();
  ProgramRecord* records[2] = {};
  // One body for both threads: the program runs on both at once.
  g_body[P] = [&](ProgramFrame* frame) -> int32_t {
    if (std::this_thread::get_id() != main_thread) {
      records[1] = frame->record;
      _zKgFC(reinterpret_cast<const uint8_t*>("1240"), 4);
      set.set_value();
      requested_future.wait();
      return _zKgFB(nullptr, 3);
    }
    records[0] = frame->record;
    _zKgFC(reinterpret_cast<const uint8_t*>("0799"), 4);
    _zKgFB(nullptr, 1);
    std::thread other([] {
      cobcall(kNames[P], 0, nullptr);
      cobthreadtidy();
    });
    set.get_future().wait();
    _zKgFB(nullptr, 2);
    requested.set_value();
    other.join();
    return _zKgFB(nullptr, 4);
  };
  cobcall(kNames[P], 0, nullptr);
  EXPECT_EQ(records[0], records[1]) << "one program record";
  ASSERT_EQ(rec->count, 4);
  const Bytes expected[] = {digits("007099"), Bytes(6, 0), digits("012040"), Bytes(6, 0)};
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(call(n).block[5], n + 1);
    EXPECT_EQ(cursor(n), expected[n]);
  }
}

// x"B3" changes the editing characters the next request passes.
TEST_F(CxAdisTest, EditingCharactersFromB3) {
  run(P, [&](ProgramFrame* frame) {
    const uint8_t field[3] = {'F', ',', '.'};
    _zKiD7B3(field);
    EXPECT_EQ(frame->header->currency_sign[0], 'F');
    EXPECT_EQ(frame->header->decimal_point, ',');
    EXPECT_EQ(frame->header->separator, '.');
    return _zKgFB(nullptr, 0);
  });
  ASSERT_EQ(rec->count, 1);
  EXPECT_EQ(bytes(call(0).block + 8, 3), (Bytes{'F', ',', '.'}));
}

// "ADIS" runs between console operation 16 with 0 and with 1, holding the thread's lock record
// lock; it leaves bytes 20-22, which x"AE" hands back and which the next request keeps.
TEST_F(CxAdisTest, AdisRunsLockedBetweenConsoleNotifications) {
  struct Seen {
    const ConmTest* conm;
    ThreadContext* ctx;
    std::vector<ConmCall> log;
    bool locked = false;
  } seen{&conm, ctx, {}, false};
  rec->during = [](void* argument) {
    auto* s = static_cast<Seen*>(argument);
    s->log = s->conm->log();
    s->locked = op_monitor_write_held(sh_console_lock(s->ctx));
  };
  rec->during_argument = &seen;
  std::memcpy(rec->script[0], "9A\x04", 3);
  rec->scripted = 1;
  rec->result = 77;
  uint8_t status[3] = {};
  size_t before = 0;
  run(P, [&](ProgramFrame*) {
    before = conm.log().size();
    EXPECT_EQ(_zKgFB(nullptr, 5), 77);
    _zKiD7AE(status);
    return _zKgFB(nullptr, 6);
  });
  EXPECT_TRUE(seen.locked);
  std::vector<std::pair<int32_t, intptr_t>> adis;
  const std::vector<ConmCall> log = conm.log();
  for (size_t i = before; i < log.size(); ++i) {
    if (log[i].slot == 16) adis.push_back({16, log[i].args.at(0)});
  }
  EXPECT_EQ(adis, (std::vector<std::pair<int32_t, intptr_t>>{{16, 0}, {16, 1}, {16, 0}, {16, 1}}));
  ASSERT_FALSE(seen.log.empty());
  EXPECT_EQ(seen.log.back().slot, 16) << "the last call before ADIS ran";
  EXPECT_EQ(seen.log.back().args, std::vector<intptr_t>{0});
  EXPECT_EQ(bytes(status, 3), (Bytes{'9', 'A', 0x04}));
  ASSERT_EQ(rec->count, 2);
  EXPECT_EQ(bytes(call(1).block + 20, 3), (Bytes{'9', 'A', 0x04}));
}

// Each thread has its own block: a position set on one reaches none of the other's requests, and
// each reads back only the status its own requests left.
TEST_F(CxAdisTest, ThreadsKeepTheirCursorAndStatusBytesApart) {
  for (int n = 0; n < 4; ++n) {
    const char status[3] = {'S', static_cast<char>('0' + n), '!'};
    std::memcpy(rec->script[n], status, 3);
  }
  rec->scripted = 4;
  uint8_t other_before[3] = {1, 1, 1}, other_after[3] = {}, own[3] = {};
  run(P, [&](ProgramFrame*) {
    _zKgFB(nullptr, 0);
    _zKgFC(reinterpret_cast<const uint8_t*>("1240"), 4);
    std::thread other([&] {
      run(Q, [&](ProgramFrame*) {
        _zKiD7AE(other_before);
        _zKgFB(nullptr, 1);
        _zKgFC(reinterpret_cast<const uint8_t*>("123045"), 6);
        _zKgFB(nullptr, 2);
        return _zKiD7AE(other_after);
      });
      cobthreadtidy();
    });
    other.join();
    _zKiD7AE(own);
    return _zKgFB(nullptr, 3);
  });
  ASSERT_EQ(rec->count, 4);
  EXPECT_EQ(bytes(other_before, 3), Bytes(3, 0));
  EXPECT_EQ(bytes(other_after, 3), (Bytes{'S', '2', '!'}));
  EXPECT_EQ(bytes(own, 3), (Bytes{'S', '0', '!'}));
  EXPECT_EQ(cursor(1), Bytes(6, 0)) << "the other thread's first request";
  EXPECT_EQ(cursor(2), (Bytes{'1', '2', '3', '0', '4', '5'}));
  EXPECT_EQ(call(3).block[5], 3);
  EXPECT_EQ(cursor(3), (Bytes{'0', '1', '2', '0', '4', '0'}));
  EXPECT_EQ(call(0).args[3], call(3).args[3]);
  EXPECT_NE(call(1).args[3], call(3).args[3]) << "one block per thread";
}

// _zKg2FB passes the given frame's item address and user word and the data address given; the
// block still comes from the program heading the chain.
TEST_F(CxAdisTest, RequestWithAnotherProgramsFrame) {
  unsigned char item[4], word[4], data[4], parameter[4];
  ProgramFrame* caller = nullptr;
  run(P, [&](ProgramFrame* frame) {
    uint8_t on = 1;
    _zKiD7AB(&on, word);
    frame->adis_item_address = item;
    caller = frame;
    return run(Q, [&](ProgramFrame*) { return _zKg2FB(caller, parameter, 0x0102, data); });
  });
  ASSERT_EQ(rec->count, 1);
  EXPECT_EQ(call(0).args[0], parameter);
  EXPECT_EQ(call(0).args[1], data);
  EXPECT_EQ(call(0).args[2], item);
  EXPECT_EQ(call(0).args[4], word);
  EXPECT_EQ(bytes(call(0).block, 8), (Bytes{0, 0, 0, 0, 1, 2, 0, 0})) << "ADISQ has no user word";
  EXPECT_EQ(bytes(call(0).block + 12, 2), (Bytes{0xFF, 0xFF})) << "ADISQ has no item";
}

// x"AF" and _ADISFN: a program without kind bits gets its item address from the item resolver
// start-up installed, which asks the executor's resolver with (header, record, item number, 0, 4,
// 0); item 0xFFFF is none, and a program with kind bits keeps its own address. Neither asks the
// executor.
TEST_F(CxAdisTest, FunctionCallRefreshesTheItemAddress) {
  unsigned char own[4], p1[4], p2[4];
  void* const resolved = reinterpret_cast<void*>(fake_answer("zKt_xe_int_drt_resolve"));
  const struct {
    Program program;
    uint16_t item;
    void* expected;
    bool asks;
  } cases[] = {
      {P, 7, resolved, true},
      {P, 0x1234, resolved, true},
      {P, 0xFFFF, nullptr, false},
      {Q, 7, own, false},
  };
  using Entry = int32_t (*)(void*, void*);
  int n = 0;
  for (Entry entry : {static_cast<Entry>(_zKiD7AF), static_cast<Entry>(_ADISFN)}) {
    for (const auto& c : cases) {
      executor->count = 0;
      void* stored = reinterpret_cast<void*>(1);
      ProgramHeader* header = nullptr;
      ProgramRecord* record = nullptr;
      run(c.program, [&](ProgramFrame* frame) {
        header = frame->header;
        record = frame->record;
        frame->record->adis_item = c.item;
        frame->adis_item_address = own;
        int32_t rc = entry(p1, p2);
        stored = frame->adis_item_address;
        return rc;
      });
      SCOPED_TRACE(n);
      ASSERT_EQ(rec->count, n + 1);
      EXPECT_EQ(call(n).args[0], p1);
      EXPECT_EQ(call(n).args[1], p2);
      EXPECT_EQ(call(n).args[2], c.expected);
      EXPECT_EQ(stored, c.expected);
      EXPECT_EQ(bytes(call(n).block, 8), (Bytes{10, 0, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(call(n).block[12], c.expected ? 0 : 0xFF);
      ASSERT_EQ(executor->count, c.asks ? 1 : 0);
      if (c.asks) {
        const FakeCall& asked = executor->calls[0];
        EXPECT_STREQ(asked.name, "zKt_xe_int_drt_resolve");
        const intptr_t words[6] = {reinterpret_cast<intptr_t>(header),
                                   reinterpret_cast<intptr_t>(record), c.item, 0, 4, 0};
        for (int w = 0; w < 6; ++w) EXPECT_EQ(asked.args[w], words[w]) << "word " << w;
      }
      ++n;
    }
  }
}

// A program record starts with no item number: x"AF" of a program that never set one asks the
// executor nothing and passes no item.
TEST_F(CxAdisTest, ItemNumberIsNoneUntilSet) {
  unsigned char own[4];
  uint16_t item = 0;
  void* stored = own;
  run(P, [&](ProgramFrame* frame) {
    item = frame->record->adis_item;
    frame->adis_item_address = own;
    int32_t rc = _zKiD7AF(nullptr, nullptr);
    stored = frame->adis_item_address;
    return rc;
  });
  EXPECT_EQ(item, kRecAdisNoItem);
  EXPECT_EQ(executor->count, 0);
  ASSERT_EQ(rec->count, 1);
  EXPECT_EQ(call(0).args[2], nullptr);
  EXPECT_EQ(stored, nullptr);
  EXPECT_EQ(bytes(call(0).block + 12, 2), (Bytes{0xFF, 0xFF}));
}

// --- Locks -----------------------------------------------------------------------------------------

// A look at a monitor's state under its own section: whether it is held for writing, and how many
// threads wait to read it.
struct MonitorLook {
  bool written;
  uint32_t waiting_readers;
};
MonitorLook look(Monitor* m) {
  m->ops->enter(m);
  const MonitorLook seen{m->state->count == -1, m->state->waiting_readers};
  m->ops->leave(m);
  return seen;
}

// Every request takes the program header's monitor before the lock record lock, the order of the
// rest of the run time: while another thread holds the header's monitor (as a program holding its
// own lock does), a request waits for it without holding the screen, so that thread can still take
// the screen.
TEST_F(CxAdisTest, RequestsTakeTheHeaderMonitorBeforeTheScreen) {
  using Request = int32_t (*)(ProgramFrame* frame);
  const struct {
    const char* name;
    Request request;
  } requests[] = {
      {"_zKgFB", [](ProgramFrame*) { return _zKgFB(nullptr, 0); }},
      {"_zKg2FB", [](ProgramFrame* frame) { return _zKg2FB(frame, nullptr, 0, nullptr); }},
      {"x\"AF\"", [](ProgramFrame*) { return _zKiD7AF(nullptr, nullptr); }},
  };
  sh_screen_block(ctx);
  Monitor* screen = sh_console_lock(ctx);
  ASSERT_NE(screen, nullptr);
  int n = 0;
  for (const auto& r : requests) {
    SCOPED_TRACE(r.name);
    bool waited = false, screen_free = false;
    run(P, [&](ProgramFrame* frame) {
      Monitor* header = frame->header->monitor;
      if (!header) {
        ADD_FAILURE() << "the program has no monitor";
        return -1;
      }
      std::promise<void> held;
      std::thread other([&] {
        op_monitor_write(header);
        held.set_value();
        while (look(header).waiting_readers == 0) std::this_thread::yield();
        waited = true;
        screen_free = !look(screen).written;
        op_monitor_unwrite(header);
        cobthreadtidy();
      });
      held.get_future().wait();
      const int32_t rc = r.request(frame);
      other.join();
      return rc;
    });
    ASSERT_EQ(rec->count, ++n);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(screen_free) << "the request held the screen while it waited for the header";
  }
}

// --- Finding "ADIS" --------------------------------------------------------------------------------

int g_adis_searches = 0;
EntryRecord* count_adis(ThreadContext*, FileNameRecord* name, uint32_t*, LoadStatus*) {
  if (name && name->name && std::strcmp(name->name, "ADIS") == 0) ++g_adis_searches;
  return nullptr;
}

TEST_F(CxAdisTest, AdisIsSearchedOnce) {
  ld_finder_register(0xFF0FFF, 0xFFFFFFFF, count_adis, -1, 98);
  run(P, [&](ProgramFrame*) {
    for (int i = 0; i < 3; ++i) _zKgFB(nullptr, i);
    return 0;
  });
  EXPECT_EQ(rec->count, 3);
  EXPECT_EQ(g_adis_searches, 1);
}

void request_without_adis() {
  setenv("ZK_CONSOLE", "headless", 1);
  setenv("COBPATH", ZK_KIT_DIR, 1);
  ConmTest conm;
  cobinit();
  _zKgFB(nullptr, 0);
}

TEST(CxAdisMissing, NoAdisIsTheLoadErrorNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(request_without_adis(), testing::ExitedWithCode(32), "file 'ADIS'(.|\n)*error code: 173,");
}

// Without the executor x"AF" still calls "ADIS" for a program without an item number; one with an
// item number needs the executor's resolver, and its absence is run-time error 164 naming it.
void function_call_without_executor() {
  setenv("ZK_CONSOLE", "headless", 1);
  setenv("COBPATH", ZK_KIT_DIR ":" ZK_ADIS_DIR, 1);
  ConmTest conm;
  cobinit();
  KitAdisProc proc = dispatch;
  void* argv[1] = {&proc};
  cobcall("KITADIS", 1, argv);
  void* adis = dlopen(ZK_ADIS_DIR "/ADIS.so", RTLD_NOW);
  if (!adis) std::_Exit(3);
  AdisRecControl* control = reinterpret_cast<AdisRecControlProc>(dlsym(adis, "adisrec_control"))();
  g_body[P] = [control](ProgramFrame* frame) {
    _zKiD7AF(nullptr, nullptr);
    std::fprintf(stderr, "ADIS was called %d time(s)\n", control->count);
    frame->record->adis_item = 7;
    _zKiD7AF(nullptr, nullptr);
    std::fprintf(stderr, "the item was resolved\n");
    return 0;
  };
  cobcall(kNames[P], 0, nullptr);
  std::_Exit(0);
}

TEST(CxAdisMissing, WithoutTheExecutorAnItemIs164) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(function_call_without_executor(), testing::ExitedWithCode(32),
              "ADIS was called 1 time\\(s\\)(.|\n)*cobicxm(.|\n)*error code: 164,");
}

// A session run (x"91" function 34, from ADISQ) of ADISP, whose request meets a run-time error
// inside "ADIS" (x"B9" with kind 2, error 164), or the load error of a missing "ADIS": the error
// unwinds to the session's base through the bridge. Reports the run's result and the console
// operations 16 sent, from a process of its own, which the error's reset of the run time's locks
// and threads leaves unfit for other tests.
void session_error_in_request(bool with_adis) {
  setenv("ZK_CONSOLE", "headless", 1);
  setenv("COBPATH", with_adis ? ZK_KIT_DIR ":" ZK_ADIS_DIR : ZK_KIT_DIR, 1);
  ConmTest conm;
  cobinit();
  KitAdisProc proc = dispatch;
  void* argv[1] = {&proc};
  cobcall("KITADIS", 1, argv);
  AdisRecControl* control = nullptr;
  if (with_adis) {
    void* adis = dlopen(ZK_ADIS_DIR "/ADIS.so", RTLD_NOW);
    if (!adis) std::_Exit(3);
    control = reinterpret_cast<AdisRecControlProc>(dlsym(adis, "adisrec_control"))();
    control->during = [](void*) {
      const uint8_t descriptor = 0x20;
      const uint8_t offset[2] = {0, 1};
      unsigned char area[4];
      _zKiD7B9(&descriptor, area, offset);
    };
  }
  g_body[P] = [](ProgramFrame*) { return _zKgFB(nullptr, 0); };
  uint8_t result[6] = {};
  run(Q, [&](ProgramFrame*) {
    uint8_t function = 34;
    uint8_t name[] = "\x05" "ADISP";
    return _zKiD791(result, &function, name);
  });
  std::string sent;
  for (const ConmCall& c : conm.log()) {
    if (c.slot == 16) sent += " " + std::to_string(c.args.at(0));
  }
  std::fprintf(stderr, "ADIS was called %d time(s); the run answered %d; console operation 16 with:%s.\n",
               control ? control->count : 0, result[0], sent.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

// An error that unwinds the call of "ADIS", or the search for it, still ends the console's ADIS
// operation and leaves the run time's locks usable.
TEST(CxAdisUnwind, AnErrorInsideAdisStillEndsTheConsoleOperation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(session_error_in_request(true), testing::ExitedWithCode(0),
              "ADIS was called 1 time\\(s\\); the run answered 164; console operation 16 with: 0 1\\.");
  EXPECT_EXIT(session_error_in_request(false), testing::ExitedWithCode(0),
              "ADIS was called 0 time\\(s\\); the run answered 173; console operation 16 with: 0 1\\.");
}

// --- Call-by-number routines ---------------------------------------------------------------------

// x"AA": a value of 0-3 is stored and answered, a greater one reads; the index is big-endian.
TEST(CxAdisRoutines, TwoBitArray) {
  uint8_t array[70] = {};
  const struct {
    uint8_t value;
    uint8_t index[2];
    int32_t answer;
    size_t byte;
    uint8_t after;
  } steps[] = {
      {2, {0, 5}, 2, 1, 0x20},   {9, {0, 5}, 2, 1, 0x20},   {3, {0, 0}, 3, 0, 0xC0},
      {1, {0, 7}, 1, 1, 0x21},   {9, {0, 4}, 0, 1, 0x21},   {0, {0, 5}, 0, 1, 0x01},
      {2, {1, 1}, 2, 64, 0x20},  {255, {1, 1}, 2, 64, 0x20}, {4, {0, 0}, 3, 0, 0xC0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << int{s.value} << " at " << int{s.index[0] << 8 | s.index[1]});
    uint8_t value = s.value;
    EXPECT_EQ(_zKiD7AA(&value, array, s.index), s.answer);
    EXPECT_EQ(value, s.answer);
    EXPECT_EQ(array[s.byte], s.after);
  }
}

struct PictureCase {
  const char* name;
  Bytes descriptor, output, summary;
  int32_t result;
};

TEST(CxAdisRoutines, EditPictureAnalysis) {
  const PictureCase cases[] = {
      {"two floating 5s, three 4s", {0x01, 0x51, 0x42}, {0x44, 0x50, 0x50, 0x40, 0x40, 0x40},
       {0xFF, 0xFF, 0x50, 0x02, 0x03, 0x00, 0x04, 0x40}, 0},
      {"a decimal point alone", {0x00, 0xE0}, {0x40, 0xE0}, {0x01, 0xFF, 0xFF, 0, 0, 0, 0, 0x40}, 0},
      {"digits after the point, flag bit 6", {0x42, 0x91, 0xE0, 0x43},
       {0x46, 0x90, 0x90, 0xE0, 0x40, 0x40, 0x40, 0x40}, {0x03, 0xFF, 0xFF, 0, 0x04, 0x04, 0x04, 0}, 4},
      {"a sign met again floats", {0x02, 0x10, 0x11, 0xB1}, {0x43, 0x10, 0x10, 0x10, 0xB1},
       {0xFF, 0xB1, 0x10, 0x03, 0, 0, 0x02, 0x40}, 0},
      {"another class after a float counts nothing", {0x02, 0x60, 0x51, 0xA3}, {0x42, 0x60, 0x50, 0x50},
       {0xFF, 0xFF, 0x60, 0x01, 0, 0, 0x01, 0x40}, 0},
      {"a repeated float after the point", {0x03, 0xE0, 0x21, 0x21, 0x30},
       {0x45, 0xE0, 0x20, 0x20, 0x20, 0x20, 0x30}, {0x01, 0x20, 0x20, 0x04, 0, 0x03, 0x03, 0x40}, 3},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t output[64] = {};
    uint8_t summary[8];
    std::memset(summary, 0xAA, sizeof summary);
    EXPECT_EQ(_zKiD7BA(c.descriptor.data(), output, summary), c.result);
    EXPECT_EQ(bytes(output, c.output.size()), c.output);
    EXPECT_EQ(output[c.output.size()], 0) << "nothing past the expansion";
    EXPECT_EQ(bytes(summary, 8), c.summary);
  }
}

TEST(CxAdisRoutinesDeath, ClassF0IsError181InBA) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint8_t descriptor[] = {0x01, 0x40, 0xF0};
  uint8_t output[16], summary[8];
  EXPECT_EXIT(
      {
        cobinit();
        _zKiD7BA(descriptor, output, summary);
      },
      testing::ExitedWithCode(32), "181(.|\n)*BA");
}

// x"B9" stores address + offset - 1 in the register block of the calling program (ADISQ's is the
// start of its working storage): the data address, which the next request passes, or the second.
TEST_F(CxAdisTest, RegisterBlockAddresses) {
  unsigned char area[300];
  const struct {
    uint8_t descriptor;
    uint8_t offset[2];
    size_t at;
    unsigned char* expected;
  } cases[] = {
      {0xA0, {0, 1}, 4, area},
      {0xA1, {0, 1}, 12, area},
      {0x00, {0, 3}, 4, area + 2},
      {0xB5, {1, 2}, 12, area + 257},
  };
  int n = 0;
  for (const auto& c : cases) {
    unsigned char* stored = nullptr;
    run(Q, [&](ProgramFrame*) {
      _zKiD7B9(&c.descriptor, area, c.offset);
      std::memcpy(&stored, xe_register_block(ctx) + c.at, sizeof stored);
      return _zKgFB(nullptr, 0);
    });
    SCOPED_TRACE(n);
    EXPECT_EQ(stored, c.expected);
    ASSERT_EQ(rec->count, n + 1);
    if (c.at == 4) {
      EXPECT_EQ(call(n).args[1], c.expected) << "the data address reaches ADIS";
    }
    ++n;
  }
}

TEST_F(CxAdisTest, B9KindTwoIsError164) {
  unsigned char area[4];
  const uint8_t descriptor = 0x20;
  const uint8_t offset[2] = {0, 1};
  EXPECT_EXIT(run(Q, [&](ProgramFrame*) { return _zKiD7B9(&descriptor, area, offset); }),
              testing::ExitedWithCode(32), "164(.|\n)*B9");
}

// x"E6" places the current image's cursor; 255, 255 hides it.
TEST_F(CxAdisTest, E6PlacesTheCursor) {
  const struct {
    uint8_t position[2];
    uint8_t row, column, shown;
  } cases[] = {{{3, 7}, 3, 7, 1}, {{0, 0}, 0, 0, 1}, {{255, 255}, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.position[0]} << "," << int{c.position[1]});
    EXPECT_EQ(_zKiD7E6(nullptr, c.position), 0);
    EXPECT_EQ(image()->cursor_shown, c.shown);
    if (c.shown) {
      EXPECT_EQ(image()->cursor_row, c.row);
      EXPECT_EQ(image()->cursor_column, c.column);
    }
  }
}

}  // namespace
