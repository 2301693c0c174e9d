// The forwarder's request against a fake run time: the paths of a system whose information byte 4
// is at or below 127, an IMS directory too long for the library's path, and requests on several
// threads at once (one start-up; each request calls its own name).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ims/interfaces/zkimscob.h"

namespace {

using namespace zkimscob;

// What a case sets for the fake run time to answer, and what the fake functions note as they are
// called. The cases read and write these fields without the mutex, so they may do so only while no
// other thread is running.
struct Fake {
  std::mutex mutex;  // guards the fields below against the threads of a case
  uint8_t os_byte = 128;
  std::string ims_dir = "/opt/ims";
  std::vector<std::string> found;  // names the loader finds
  std::vector<std::string> calls;  // names called (found or not)
  const char* imsnolbr = nullptr;
  int env_reads = 0;
  int start_ups = 0;
};
// Functions such as fake_os_info get no context argument, so the fakes reach the case's Fake
// through this pointer, which is valid only from SetUp to TearDown.
Fake* g_fake;
// Kept apart from Fake::mutex because std::mutex is not recursive: a fake called between fake_lock
// and fake_unlock takes Fake::mutex itself and would block on a shared one.
std::mutex g_module_lock;

std::string trimmed(const char* name, uint32_t length) {
  std::string s(name, length);
  // For an all-blank name the search gives npos, which plus 1 wraps to 0, so the whole string is
  // erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

int fake_os_info(unsigned char* block) {
  std::lock_guard<std::mutex> hold(g_fake->mutex);
  ++g_fake->start_ups;
  block[4] = g_fake->os_byte;
  return 0;
}
int fake_install(int32_t function, CblInstallBlock* block, char* component, char*, char* value) {
  std::lock_guard<std::mutex> hold(g_fake->mutex);
  if (function != 0) return 500;
  const std::string dir = std::string(component) == "ZKIMS" ? g_fake->ims_dir : "/opt/ide";
  // The capacity in value_size must be used before the next line replaces it with the length. The
  // NUL is copied if it fits but not counted: "/opt/ims" copies 9 bytes and reports 8.
  std::memcpy(value, dir.c_str(), std::min<size_t>(dir.size() + 1, block->value_size));
  block->value_size = static_cast<uint32_t>(dir.size());
  return 0;
}
int fake_dir_set(int32_t, const char*) { return 0; }
int fake_upper(char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(std::toupper(text[i]));
  return 0;
}
int32_t fake_call(void*, const char* name, uint32_t length, const ImsArg*, int, bool, bool* found) {
  std::lock_guard<std::mutex> hold(g_fake->mutex);
  const std::string n = trimmed(name, length);
  g_fake->calls.push_back(n);
  bool there = false;
  // The comparison is exact, letter case and slashes included, so a name is found only in the form
  // in which the forwarder hands it over.
  for (const std::string& f : g_fake->found) there |= f == n;
  if (found) *found = there;
  return there ? 7 : 0;
}
void fake_cancel(const char*, int32_t) {}
void fake_env(const char*, char* field, int32_t length) {
  std::lock_guard<std::mutex> hold(g_fake->mutex);
  ++g_fake->env_reads;
  // Without a value the field stays as the caller filled it; a value overwrites just its own bytes
  // and brings no NUL.
  if (g_fake->imsnolbr)
    std::memcpy(field, g_fake->imsnolbr, std::min<size_t>(std::strlen(g_fake->imsnolbr), length));
}
void fake_lock() { g_module_lock.lock(); }
void fake_unlock() { g_module_lock.unlock(); }

// Initialised by position, so the order must follow the members of CobRuntime.
const CobRuntime kFakeRuntime{fake_os_info, fake_install, fake_dir_set, fake_upper, fake_call,
                              fake_cancel,  fake_env,     fake_lock,    fake_unlock};

struct Request {
  explicit Request(const std::string& name, int32_t function = 1) {
    std::memset(bytes, 0, sizeof bytes);
    // The name field is blank-filled, unlike the zeroed rest, so a short name ends at a blank; a
    // longer one is cut at kNameSize.
    std::memset(bytes + kReqName, ' ', kNameSize);
    std::memcpy(bytes + kReqName, name.data(), std::min<size_t>(name.size(), kNameSize));
    std::memcpy(bytes + kReqFunction, &function, 4);
  }
  int32_t status() const {
    int32_t s;
    std::memcpy(&s, bytes + kReqStatus, 4);
    return s;
  }
  unsigned char bytes[kRequestSize];
};

class ForwarderCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake;
    // Blank working storage is the state in which the start-up has still to run.
    std::memset(&work, ' ', sizeof work);
  }
  void TearDown() override { g_fake = nullptr; }
  int32_t run(Request& r) {
    void* params[kMaxParams] = {};
    return cob_request(work, kFakeRuntime, nullptr, r.bytes, params);
  }

  Fake fake;
  CobWork work;
};

TEST_F(ForwarderCoreTest, AtOrBelow127TheLibrariesAreLookedForThroughTheirVariables) {
  fake.os_byte = 127;
  Request first("PROG1");
  EXPECT_EQ(run(first), 0);
  EXPECT_EQ(first.status(), kNoUtilities);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"$COBDIR\\UTILS.LBR"}) << "nothing else called";

  fake.found = {"$COBDIR\\UTILS.LBR", "PROG1"};
  Request second("PROG1");
  EXPECT_EQ(run(second), 0);
  EXPECT_EQ(second.status(), kDone) << "a failed start-up runs again";
  EXPECT_EQ(fake.start_ups, 2);

  struct Case {
    const char* name;
    bool there;
    int32_t status;
    const char* called;
  } cases[] = {
      {"$imsdir/wkims.lbr", false, kNoImsLibrary, "$IMSDIR\\WKIMS.LBR"},
      {"WKIMS.LBR", true, kDone, "$IMSDIR\\WKIMS.LBR"},
      {"$IMSDIR\\ZKRMTIMS.LBR", false, kNoImsLibrary, "$IMSDIR\\ZKRMTIMS.LBR"},
  };
  fake.imsnolbr = "Y";
  // The start-up is done by now, so each pass expects a single call and no new look for UTILS.LBR.
  // "$imsdir/wkims.lbr" must arrive in capitals with a backslash, and the bare WKIMS.LBR with
  // "$IMSDIR\" put before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.calls.clear();
    fake.found = {};
    if (c.there) fake.found.push_back(c.called);
    Request r(c.name);
    EXPECT_EQ(run(r), 0);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(fake.calls, std::vector<std::string>{c.called});
  }
  EXPECT_EQ(fake.env_reads, 0) << "IMSNOLBR is not consulted on this path";
}

TEST_F(ForwarderCoreTest, AnImsDirectoryTooLongForTheLibrarysPathIsAMissingLibrary) {
  struct Case {
    size_t length;
    // "\WKIMS.LBR" adds 10 characters: 250 + 10 = 260 is still called, 251 + 10 = 261 is not.
    bool called;
  } cases[] = {{250, true}, {251, false}, {259, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Blanking the storage makes the start-up run again and read this pass's ims_dir; without it
    // the directory of the first pass would stay in use.
    std::memset(&work, ' ', sizeof work);
    fake.ims_dir = "/" + std::string(c.length - 1, 'd');
    const std::string path = fake.ims_dir + "\\WKIMS.LBR";
    // The path can be found even when it is too long, so kNoImsLibrary cannot come from the
    // loader's answer.
    fake.found = {"UTILS.LBR", path};
    fake.calls.clear();
    Request r("WKIMS.LBR");
    EXPECT_EQ(run(r), 0);
    EXPECT_EQ(r.status(), c.called ? kDone : kNoImsLibrary);
    EXPECT_EQ(fake.calls.back() == path, c.called);
    EXPECT_EQ(fake.calls.size(), c.called ? 2u : 1u) << "only UTILS.LBR without the library";
  }
}

TEST_F(ForwarderCoreTest, RequestsOnSeveralThreadsRunOneStartUpAndCallTheirOwnNames) {
  constexpr int kThreads = 8;
  fake.found = {"UTILS.LBR"};
  for (int t = 0; t < kThreads; ++t) fake.found.push_back("prog" + std::to_string(t));
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed; -1 shows a thread that stored
  // nothing.
  std::vector<int32_t> statuses(kThreads, -1);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Request r("prog" + std::to_string(t));
      for (int i = 0; i < 50; ++i) {
        void* params[kMaxParams] = {};
        cob_request(work, kFakeRuntime, nullptr, r.bytes, params);
        // Stopping here keeps the failing status for the check after the join.
        if (r.status() != kDone) break;
      }
      statuses[t] = r.status();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fake.start_ups, 1);
  EXPECT_EQ(statuses, std::vector<int32_t>(kThreads, kDone));
  std::vector<int> per_name(kThreads, 0);
  for (const std::string& c : fake.calls) {
    // The prefix test leaves out the start-up's UTILS.LBR, whose tail is no number for stoi.
    if (c.rfind("prog", 0) == 0) ++per_name[std::stoi(c.substr(4))];
  }
  EXPECT_EQ(per_name, std::vector<int>(kThreads, 50)) << "each name called as often as asked";
}

}  // namespace
