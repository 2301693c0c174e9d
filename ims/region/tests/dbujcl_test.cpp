// The job step against a fake operations table: the listing's reading loop under the file
// handler's statuses (a lasting failure, errors the report comes back from), the file control
// block's one-time set-up under the program lock, and the cancel routine.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/region/dbujcl.h"

namespace {

// The handler fake plays a script and logs what it is asked to do. It needs the state pointer
// because a read delivers its record straight into the state's record area.
struct Fake {
  DbuState* state = nullptr;
  std::deque<std::string> statuses;  // per handler call after the open: status, then a record
  std::string open_status = "00";
  std::string close_status = "00";
  std::vector<std::string> ops;      // "open", "read", "close", "error", "delete", "lock", ...
  std::vector<std::string> printed;
};
Fake* g_fake;

std::string name_of(const unsigned char* cell) {
  return std::string(reinterpret_cast<const char*>(cell + 10), cell[9]);
}

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t,
                  bool* found) {
  if (found) *found = true;
  const std::string name = name_of(cell);
  if (name == "ZKDBUJC3" && count == 1) {
    std::string line(static_cast<const char*>(args[0].address), args[0].size);
    // Printed lines are compared without their trailing blanks. For a line of blanks only, the
    // search finds nothing, npos + 1 wraps to 0, and the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    g_fake->printed.push_back(line);
  }
  return 0;  // the utility leaves return code 0 in the cleared request
}
void fake_error(void*, int number) { FAIL() << "run-time error " << number; }
int fake_params(void*) { return 1; }
bool fake_owns(const void*, size_t) { return true; }

// The second byte of the operation code selects open, read or close. The status goes into the
// first two bytes of the control block, and byte 7 keeps the open mode, 0x00 for open input and
// 0x80 for closed.
int32_t fake_extfh(unsigned char* op, unsigned char* fcb) {
  Fake& f = *g_fake;
  std::string status = "00";
  switch (op[1]) {
    case 0x00:
      f.ops.push_back("open");
      status = f.open_status;
      // Any status that starts with 0 opens the file, so 05 does and 35 does not. After 35 the
      // block stays marked closed, and the test expects no close call.
      if (status[0] == '0') fcb[7] = 0x00;
      break;
    case 0xF5:
      f.ops.push_back("read");
      if (f.statuses.empty()) {
        // A script that has run out answers 10, the end-of-file status, so each list ends by
        // itself.
        status = "10";
      } else {
        status = f.statuses.front();
        f.statuses.pop_front();
        // A status without a record leaves the record area alone. A loop that printed after a
        // failed read would therefore show the previous line twice.
        if (status.size() > 2) {
          std::string record = status.substr(2);
          record.resize(kDbuLineWidth, ' ');
          std::memcpy(f.state->record, record.data(), kDbuLineWidth);
        }
      }
      break;
    case 0x80:
      f.ops.push_back("close");
      status = f.close_status;
      // The block is marked closed even when the close reports an error.
      fcb[7] = 0x80;
      break;
  }
  std::memcpy(fcb, status.data(), 2);
  return 0;
}
// Returning 0 lets the step carry on after the error, so the cases can check what it still does:
// close the listing if it is open, and delete it.
int32_t fake_file_error(unsigned char* fcb) {
  g_fake->ops.push_back("error " + std::string(reinterpret_cast<const char*>(fcb), 2));
  return 0;  // an error procedure took it
}
int fake_delete(const char* name) {
  // The name is cut at its first blank, as it may arrive blank-filled.
  g_fake->ops.push_back("delete " + std::string(name, std::strcspn(name, " ")));
  return 0;
}
int fake_tempnam(char* buffer, const char* prefix) {
  // With the prefix ZKDBUJCL- this gives ./ZKDBUJCL-7, the fixed name the delete entries are
  // compared with.
  std::strcpy(buffer, (std::string("./") + prefix + "7").c_str());
  return 0;
}
void* fake_eloc(const char*, int32_t) { return nullptr; }
int fake_lock() {
  g_fake->ops.push_back("lock");
  return 0;
}
int fake_unlock() {
  g_fake->ops.push_back("unlock");
  return 0;
}

class DbuStepTest : public testing::Test {
 protected:
  // The table-driven tests also call this at the start of each case. The state pointer has to be
  // set after the reset, which clears it.
  void SetUp() override {
    fake_ = Fake{};
    g_fake = &fake_;
    fake_.state = &state_;
    std::memset(&state_, 0, sizeof state_);
  }
  void TearDown() override { g_fake = nullptr; }

  int32_t step() {
    // The text is preceded by two bytes holding its length, high byte first: 0 and octal 11, which
    // is 9 for "LOAD,DBD1". The explicit size 2 keeps the leading zero byte in the string.
    std::string parm = std::string("\0\11", 2) + "LOAD,DBD1";
    parm.resize(2 + kDbuTextLength, ' ');
    dbu_setup(state_, ops_);
    return dbu_step(state_, ops_, reinterpret_cast<const unsigned char*>(parm.data()));
  }

  Fake fake_;
  DbuState state_;
  unsigned char dbc_[kDbcBufferSize] = {};
  ImsOps ims_{nullptr,      fake_call,   nullptr,   fake_error, fake_params, nullptr,
              nullptr,      fake_owns,   imsfake::put, imsfake::get, nullptr};
  ImsNames names_{"ZKIMSLBR.lbr", "ZKDBUJC1", "ZKDBUJC3", "MVS_JOB_STEP_RESOURCE_MGR", "ZKIMSDBU",
                  "zK_KS_IMS_DBC"};
  DbuOps ops_{&ims_,        &names_,   fake_extfh, fake_file_error, fake_delete,
              fake_tempnam, fake_eloc, fake_lock,  fake_unlock,     dbc_};
};

std::vector<std::string> reads(int n) { return std::vector<std::string>(n, "read"); }

TEST_F(DbuStepTest, ListingReadLoop) {
  struct Case {
    const char* label;
    std::string open_status, close_status;
    std::deque<std::string> statuses;
    std::vector<std::string> printed;  // before the completion line
    std::vector<std::string> ops;      // after the set-up's lock and unlock
  };
  const std::string del = "delete ./ZKDBUJCL-7";
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // One good read and ten failures make 11 reads, and NEVER stays in the script.
  const std::deque<std::string> lasting = {"00LINE 1", "23", "23", "23", "23", "23",
                                           "23",       "23", "23", "23", "23", "00NEVER"};
  const std::deque<std::string> nine = {"00LINE 1", "23", "23", "23", "23", "23",
                                        "23",       "23", "23", "23", "00LINE 2"};
  // Status 23 is retried without a report, while 30 is reported once and ends the reading. The
  // delete is expected in every case, even when the open failed.
  const std::vector<Case> cases = {
      {"two records", "00", "00", {"00LINE 1", "00LINE 2"}, {"LINE 1", "LINE 2"},
       then(then({"open"}, reads(3)), {"close", del})},
      {"ten failures in a row end the reading", "00", "00", lasting, {"LINE 1"},
       then(then({"open"}, reads(11)), {"close", del})},
      {"nine failures, then a record", "00", "00", nine, {"LINE 1", "LINE 2"},
       then(then({"open"}, reads(12)), {"close", del})},
      {"a read error the report comes back from", "00", "00", {"00LINE 1", "30", "00NEVER"},
       {"LINE 1"}, {"open", "read", "read", "error 30", "close", del}},
      {"an open error: nothing read", "35", "00", {"00NEVER"}, {},
       {"open", "error 35", del}},
      {"a close error", "00", "30", {}, {}, {"open", "read", "close", "error 30", del}},
      {"an optional file's open status", "05", "00", {"00LINE 1"}, {"LINE 1"},
       then(then({"open"}, reads(2)), {"close", del})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // Has to come before the script is filled in, because it replaces the whole fake. It also
    // clears the state, so every case logs the lock and unlock of a new set-up.
    SetUp();
    fake_.open_status = k.open_status;
    fake_.close_status = k.close_status;
    fake_.statuses = k.statuses;
    EXPECT_EQ(step(), 0) << "file errors leave the step return code";
    std::vector<std::string> printed = k.printed;
    printed.push_back("ZKDBUJCL COMPLETE RC(0000)");
    EXPECT_EQ(fake_.printed, printed);
    EXPECT_EQ(fake_.ops, then({"lock", "unlock"}, k.ops));
  }
}

TEST_F(DbuStepTest, SetUpOnceUnderTheProgramLock) {
  dbu_setup(state_, ops_);
  dbu_setup(state_, ops_);
  // One pair for two calls: the second call sees that the block is set up without taking the lock.
  EXPECT_EQ(fake_.ops, (std::vector<std::string>{"lock", "unlock"}));
  const unsigned char* b = state_.fcb;
  EXPECT_EQ(b[4], 0) << "short layout";
  EXPECT_EQ(b[5], 0) << "line sequential";
  EXPECT_EQ(b[6], 0x80);
  EXPECT_EQ(b[7], 0x80) << "closed";
  // Two-byte numbers are stored high byte first: 260 is 1 and 4, as 1 * 256 + 4.
  EXPECT_EQ(b[11] << 8 | b[12], 260);
  EXPECT_EQ(b[48] << 8 | b[49], 80);
  // The block holds the addresses of the state's own record and name areas, so the state must stay
  // where it is once it has been set up.
  EXPECT_EQ(imsfake::get(b + 56), state_.record);
  EXPECT_EQ(imsfake::get(b + 60), state_.name);
}

TEST_F(DbuStepTest, CancelClosesAnOpenListing) {
  struct Case {
    const char* label;
    bool set_up;
    unsigned char open_mode;
    std::vector<std::string> ops;
  };
  // In a state that was never set up, byte 7 is 0x00, the same as for a file open for input. The
  // cancel must therefore look at more than the open mode before it closes.
  const std::vector<Case> cases = {
      {"open for input", true, 0x00, {"close"}},
      {"closed", true, 0x80, {}},
      {"never set up", false, 0x00, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    SetUp();
    if (k.set_up) dbu_setup(state_, ops_);
    state_.fcb[7] = k.open_mode;
    // Drops the lock and unlock of the set-up, so that only the cancel's own calls are compared.
    fake_.ops.clear();
    dbu_cancel(state_, ops_);
    EXPECT_EQ(fake_.ops, k.ops);
  }
}

}  // namespace
