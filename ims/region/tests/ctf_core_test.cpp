// ZKIMSCTF's logic against fake operations tables, in thread mode: the fake keeps which locks are
// held and fails the case when a trace-facility routine runs under the table monitor, when the
// table monitor is taken together with another lock, or when a lock is released that is not held;
// a monitor routine answering non-zero must reach the error report with its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/region/ctf.h"

namespace {

// Both the monitor error report and the run-time error routine throw this, so a failing call
// leaves the code under test at that point instead of returning to it.
struct Reported : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The operations tables hold plain function pointers, so the fakes reach this record through
// g_fake. Broken lock rules are collected in faults and checked at the end of a test, next to the
// whole list of calls.
struct Fake {
  unsigned char geti[201] = {};
  unsigned char region[672] = {};
  unsigned char work[1792] = {};
  // Monitors are handles into this array: 0 table, 1 message, 2 the third.
  int monitor_ids[3] = {};
  // The number of opens picks the handle, so the order in which the monitors are opened decides
  // which of them counts as the table monitor. A second set of three opens gets handles 0, 1 and 2
  // again.
  int opened = 0;
  int readers[3] = {}, writers[3] = {};
  int thread_lock = 0, enqueued = 0;
  const char* failing = "";  // the monitor routine that answers 1001
  std::vector<std::string> calls;
  std::vector<std::string> faults;
  std::string reported;
};
Fake* g_fake;

// An unknown handle fails the test but is then treated as monitor 0, so the index stays within the
// arrays.
int which(void* handle) {
  for (int k = 0; k < 3; ++k) {
    if (handle == &g_fake->monitor_ids[k]) return k;
  }
  ADD_FAILURE() << "a monitor handle never opened";
  return 0;
}

bool table_held() { return g_fake->readers[0] > 0 || g_fake->writers[0] > 0; }
// The third monitor is not counted here: the table monitor may be taken while monitor 2 is held.
// The reverse order, monitor 2 under the table monitor, is still a fault in monitor().
bool other_held() {
  const Fake& f = *g_fake;
  return f.thread_lock > 0 || f.enqueued > 0 || f.readers[1] + f.writers[1] > 0;
}

// The "ctf " prefix is what marks a call as a trace-facility routine, so a new fake of that kind
// must note itself with it or the rule is not checked for it.
void note(const std::string& call) {
  g_fake->calls.push_back(call);
  if (table_held() && call.rfind("ctf ", 0) == 0) g_fake->faults.push_back(call + " under the table monitor");
}

int monitor(const char* routine, void* handle, int* counter, int step) {
  Fake& f = *g_fake;
  const int k = which(handle);
  note(std::string(routine) + " " + std::to_string(k));
  // The call is already recorded, but the counts stay as they were, since a routine that failed
  // has neither taken nor released anything.
  if (std::strcmp(f.failing, routine) == 0) return 1001;
  counter[k] += step;
  // A release without a matching take brings the count from 0 to -1. Readers and writers are
  // counted apart, so ending a read with the write release is caught too.
  if (counter[k] < 0) f.faults.push_back(std::string(routine) + " of a monitor not held");
  if (k == 0 && step > 0 && other_held()) f.faults.push_back("table monitor with another lock");
  if (k != 0 && step > 0 && table_held()) f.faults.push_back("a lock under the table monitor");
  return 0;
}

int open_monitor(void** handle, uint32_t flags) {
  Fake& f = *g_fake;
  note("CBL_MONITOR_OPEN_INTRA");
  if (flags != 0) f.faults.push_back("open flags");
  // An open that fails leaves the handle unset and answers 1000, where the other routines answer
  // 1001, so the reported status must come from the routine itself.
  if (std::strcmp(f.failing, "CBL_MONITOR_OPEN_INTRA") == 0) return 1000;
  *handle = &f.monitor_ids[f.opened++ % 3];
  return 0;
}
int read(void* h) { return monitor("CBL_MONITOR_READ", h, g_fake->readers, 1); }
int unread(void* h) { return monitor("CBL_MONITOR_UNREAD", h, g_fake->readers, -1); }
int write(void* h) { return monitor("CBL_MONITOR_WRITE", h, g_fake->writers, 1); }
int unwrite(void* h) { return monitor("CBL_MONITOR_UNWRITE", h, g_fake->writers, -1); }
int close_monitor(void* h) {
  const int k = which(h);
  note("CBL_MONITOR_CLOSE " + std::to_string(k));
  return std::strcmp(g_fake->failing, "CBL_MONITOR_CLOSE") == 0 ? 1001 : 0;
}
// The text is stored before the throw, because the test compares it, for example "1001
// CBL_MONITOR_READ", after the exception has been caught.
int report(int32_t status, const char* name) {
  g_fake->reported = std::to_string(status) + " " + name;
  throw Reported(name);
}

char g_handles[kCtfTracers];
int g_next;
// The first handle given out after g_next is set to 0 is g_handles[0], which level_get takes for
// the component. A test that starts again without resetting g_next would move the component to
// another handle.
int32_t tracer_get(uint32_t, const char* name, void** handle) {
  note(std::string("ctf get ") + name);
  *handle = &g_handles[g_next++ % kCtfTracers];
  return 0;
}
int32_t notify(uint32_t function, CtfNotifyBlock*) {
  note("ctf notify " + std::to_string(function));
  return 0;
}
// The component (the first handle) at 3, every other tracer at 1: a callback for an item lowers
// the component's level.
int32_t level_get(uint32_t, void** handle, uint32_t* level) {
  note("ctf level get");
  *level = *handle == &g_handles[0] ? 3 : 1;
  return 0;
}
int32_t set_level(uint32_t, const char*, uint32_t*) {
  note("ctf level");
  return 0;
}
int32_t property(uint32_t, void**, const char*, uint32_t, uint32_t*) {
  note("ctf property");
  return 0;
}
int32_t trace(uint32_t, void**, const TraceEvent*) {
  note("ctf trace");
  return -1;  // CT0003 follows
}
bool g_unconfigured = false;  // ZKTRACE_CONFIG reads as unset
// Three bytes are copied without a terminator, and for other names the field keeps what the caller
// put there.
void env_read(const char* name, char* field, int32_t) {
  if (std::strcmp(name, "ZKTRACE_CONFIG") == 0 && !g_unconfigured) std::memcpy(field, "cfg", 3);
}
// No callback address is handed out; the tests call ctf_callback themselves.
CtfChangeProc callback() { return nullptr; }

// Stands in for every module call. The name is read from the call cell, its length in byte 9 and
// its characters from byte 10.
int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int, uint32_t, bool* found) {
  Fake& f = *g_fake;
  const std::string name(reinterpret_cast<const char*>(cell + 10), cell[9]);
  if (found) *found = true;
  // This answers before note(), so the call is missing from the recorded list. The test without
  // thread mode relies on that when it demands that no name with ZKIMSCB_ was recorded.
  if (name == "ZKIMSCB_GETI") {
    imsfake::put(args[0].address, f.geti);
    return 0;
  }
  note(name);
  // Keeps the thread lock and the enqueue to the same rules as the monitors: no release below
  // zero, and no take while the table monitor is held.
  auto held = [&](int& n, int step) {
    n += step;
    if (n < 0) f.faults.push_back(name + " not held");
    if (step > 0 && table_held()) f.faults.push_back(name + " under the table monitor");
  };
  if (name == "ZKIMSCB_THREAD_LOCK") held(f.thread_lock, 1);
  if (name == "ZKIMSCB_THREAD_UNLOCK") held(f.thread_lock, -1);
  if (name == "ZKIMSCB_ENQ") held(f.enqueued, 1);
  if (name == "ZKIMSCB_DEQ") held(f.enqueued, -1);
  // One line is answered, its count at offset 98 of the first argument and its text in the second,
  // so that the caller has something to send as an operator message.
  if (name == "ZKIMSMSG") {
    const uint32_t lines = 1;
    std::memcpy(static_cast<unsigned char*>(args[0].address) + 98, &lines, 4);
    std::memcpy(args[1].address, "LINE", 4);
  }
  if (name == "ZKIMSWTO" && f.enqueued == 0) f.faults.push_back("operator message not enqueued");
  return 0;
}
int32_t no_call_address(void*, const void*, const ImsArg*, int) { return 0; }
void fake_error(void*, int number) { throw Reported("error " + std::to_string(number)); }

class CtfCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    g_next = 0;
    imsfake::fresh_blocks(fake_.geti, fake_.region, fake_.work);
    // Switches thread mode on for each test; a test for the other mode sets it back to 0 before
    // its first request.
    fake_.region[imscb::kRegionLockSwitch] = 1;
    std::memset(&state_, 0, sizeof state_);
  }
  int32_t request(int32_t function) {
    unsigned char flags[kCtfFlagsSize];
    TraceEvent event{};
    return ctf_request(state_, ops_, function, flags, &event);
  }

  Fake fake_;
  CtfState state_;
  // Both tables are filled by position, so the entries must stay in the order of the members of
  // ImsOps and CtfOps.
  const ImsOps ims_{nullptr, fake_call, no_call_address, fake_error, nullptr, nullptr, nullptr,
                    nullptr, imsfake::put, imsfake::get, nullptr};
  const CtfOps ops_{&ims_,     tracer_get, notify, level_get, set_level, property, trace,
                    open_monitor, read,     unread, write,     unwrite,   close_monitor, report,
                    env_read,  callback};
};

TEST_F(CtfCoreTest, NoTraceRoutineUnderTheTableMonitorAndLocksInOrder) {
  EXPECT_EQ(request(1), 0);   // registration, the event, CT0003
  EXPECT_EQ(request(10), 0);  // a context event
  EXPECT_EQ(request(7), 1);   // CT0001
  // A handle other than the component's: level_get answers 1 for it and 3 for the component, which
  // gives the callback a level to lower. The test expects exactly one level call from the whole
  // run.
  void* handle = &g_handles[1];
  const unsigned char changed[] = "0";
  EXPECT_EQ(ctf_callback(state_, ops_, handle, changed), 0);
  EXPECT_EQ(ctf_close(state_, ops_), 0);
  EXPECT_EQ(std::count(fake_.calls.begin(), fake_.calls.end(), "ctf level"), 1)
      << "the callback lowered the component's level";
  EXPECT_TRUE(fake_.faults.empty()) << testing::PrintToString(fake_.faults);
  EXPECT_EQ(fake_.thread_lock, 0);
  EXPECT_EQ(fake_.enqueued, 0);
  // No count can drop below zero without a fault, so a sum of 0 means that both readers and
  // writers of that monitor were released.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(fake_.readers[k] + fake_.writers[k], 0) << k;
  // The message monitor brackets the whole message: request, text, enqueued operator message.
  std::vector<std::string> message;
  bool inside = false;
  // Copies the calls from the first take of monitor 1 to its release and stops there, so only the
  // first message is compared.
  for (const std::string& c : fake_.calls) {
    if (c == "CBL_MONITOR_WRITE 1") inside = true;
    if (inside) message.push_back(c);
    if (c == "CBL_MONITOR_UNWRITE 1") break;
  }
  EXPECT_EQ(message, (std::vector<std::string>{"CBL_MONITOR_WRITE 1", "ZKIMSMSG", "ZKIMSCB_ENQ",
                                               "ZKIMSWTO", "ZKIMSCB_DEQ",
                                               "CBL_MONITOR_UNWRITE 1"}));
  size_t opens = 0, closes = 0;
  for (const std::string& c : fake_.calls) {
    opens += c == "CBL_MONITOR_OPEN_INTRA";
    // A close is recorded with its monitor number and an open without one, hence the comparison by
    // prefix.
    closes += c.rfind("CBL_MONITOR_CLOSE", 0) == 0;
  }
  EXPECT_EQ(opens, 3u);
  EXPECT_EQ(closes, 3u);
}

// The module's cancel routine closes what an initialisation in thread mode opened and no close
// closed; the loader then starts the working storage afresh, and the next initialisation opens
// the monitors anew.
TEST_F(CtfCoreTest, CancelClosesTheMonitorsStillOpen) {
  // The last column is the number of calls the cancel makes. Without a trace configuration the
  // three monitors are opened all the same, while with one thread there are none to close.
  struct Case {
    const char* what;
    uint8_t thread_mode;
    bool configured, closed_first;
    size_t closed_by_cancel;
  } const kCases[] = {
      {"registered", 1, true, false, 3},
      {"closed before the cancel", 1, true, true, 0},
      {"no trace configuration", 1, false, false, 3},
      {"one thread", 0, true, false, 0},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    // SetUp runs once for the test, not once per case, so each case resets the fake, the blocks
    // and the state itself.
    fake_ = Fake{};
    imsfake::fresh_blocks(fake_.geti, fake_.region, fake_.work);
    fake_.region[imscb::kRegionLockSwitch] = k.thread_mode;
    std::memset(&state_, 0, sizeof state_);
    g_next = 0;
    g_unconfigured = !k.configured;
    request(5);
    if (k.closed_first) ctf_close(state_, ops_);
    // Marks the end of the calls made so far. What follows belongs to the cancel alone, and the
    // size check also shows that it calls nothing besides the closes.
    const size_t before = fake_.calls.size();
    ctf_cancel(state_, ops_);
    std::vector<std::string> closed(fake_.calls.begin() + static_cast<long>(before),
                                    fake_.calls.end());
    EXPECT_EQ(closed.size(), k.closed_by_cancel) << testing::PrintToString(closed);
    for (const std::string& c : closed) EXPECT_EQ(c.rfind("CBL_MONITOR_CLOSE", 0), 0u) << c;

    // Initialise, cancel, start afresh, initialise, close: every monitor opened is closed.
    std::memset(&state_, 0, sizeof state_);
    // In the first case three monitors were closed by the cancel, and three more are opened here
    // and closed by ctf_close, which gives 6 opens and 6 closes. The cancel that follows must add
    // none.
    request(5);
    ctf_close(state_, ops_);
    ctf_cancel(state_, ops_);
    size_t opens = 0, closes = 0;
    for (const std::string& c : fake_.calls) {
      opens += c == "CBL_MONITOR_OPEN_INTRA";
      closes += c.rfind("CBL_MONITOR_CLOSE", 0) == 0;
    }
    EXPECT_EQ(closes, opens);
    EXPECT_TRUE(fake_.faults.empty()) << testing::PrintToString(fake_.faults);
  }
  // This is a global that SetUp does not touch, so a value left over would reach the tests that
  // run later.
  g_unconfigured = false;
}

TEST_F(CtfCoreTest, WithoutThreadModeNoLockIsTaken) {
  fake_.region[imscb::kRegionLockSwitch] = 0;
  EXPECT_EQ(request(1), 0);
  EXPECT_EQ(request(7), 1);
  EXPECT_EQ(ctf_close(state_, ops_), 0);
  for (const std::string& c : fake_.calls) {
    EXPECT_EQ(c.find("MONITOR"), std::string::npos) << c;
    EXPECT_EQ(c.find("ZKIMSCB_"), std::string::npos) << c;
  }
}

// A monitor routine that fails ends the call through the report, naming the routine.
TEST_F(CtfCoreTest, MonitorFailureIsReportedByName) {
  struct {
    const char* routine;
    const char* answer;
  } const kCases[] = {{"CBL_MONITOR_OPEN_INTRA", "1000"}, {"CBL_MONITOR_READ", "1001"},
                      {"CBL_MONITOR_UNREAD", "1001"},     {"CBL_MONITOR_WRITE", "1001"},
                      {"CBL_MONITOR_UNWRITE", "1001"},    {"CBL_MONITOR_CLOSE", "1001"}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.routine);
    fake_ = Fake{};
    imsfake::fresh_blocks(fake_.geti, fake_.region, fake_.work);
    fake_.region[imscb::kRegionLockSwitch] = 1;
    std::memset(&state_, 0, sizeof state_);
    g_next = 0;
    // Must come after the reset above, which would otherwise put the default back.
    fake_.failing = k.routine;
    try {
      // The request, the callback and the close together are expected to reach all six routines.
      // The first call of the failing one throws, and the steps after it are skipped.
      request(7);
      const unsigned char changed[] = "0";
      ctf_callback(state_, ops_, &g_handles[1], changed);
      ctf_close(state_, ops_);
      ADD_FAILURE() << "no report";
    } catch (const Reported&) {
    }
    // A run-time error would be caught above as well, but it leaves the reported text unset, so
    // this comparison still fails for it.
    EXPECT_EQ(fake_.reported, std::string(k.answer) + " " + k.routine);
  }
}

}  // namespace
