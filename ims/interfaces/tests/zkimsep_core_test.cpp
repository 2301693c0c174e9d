// The entry driver's request against fake operations: the error window's texts, the code-set flag
// kept between programs, and the requests refused instead of written through null.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/interfaces/zkimsep.h"

namespace {

// One call made through ImsOps. The arguments are copied as bytes, so they can still be checked
// after the driver has reused its storage.
struct Call {
  std::string name;
  std::vector<std::string> items;
};

// The answers a case chooses and the two records of what the driver did: calls through ImsOps go
// to calls, programs started through the run time's list call go to called.
struct Fake {
  std::vector<Call> calls;
  std::map<int, int> info_fails;  // CBL_GET_PROGRAM_INFO function -> result
  uint32_t attributes = 0;
  std::vector<std::string> called;  // programs called through the list call
};
Fake* g_fake;

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t,
                  bool* found) {
  // The name cell holds the name's length in byte 9 and its characters from byte 10 on.
  Call c{std::string(reinterpret_cast<const char*>(cell + 10), cell[9]), {}};
  for (int i = 0; i < count; ++i) {
    c.items.emplace_back(static_cast<const char*>(args[i].address), args[i].size);
  }
  g_fake->calls.push_back(c);
  if (found) *found = true;
  return c.name == "zK_ISPLI_NAME" ? 4 : 0;
}

// The operation must not return, so it throws; no case catches the number, and the test framework
// then reports a failure.
[[noreturn]] void fake_error(void*, int number) { throw number; }

// The address of a variable serves as a non-null answer; it must not be called as a function.
void* fake_getfuncaddr(int32_t, const char*) { return &g_fake; }
int32_t fake_call_list(const char* name, int32_t, void* const*) {
  g_fake->called.emplace_back(name);
  return 0;
}
void* fake_eloc(const char*, int32_t) { return &g_fake; }
int fake_info(int32_t function, ProgramInfoParams* block, char*, uint32_t*) {
  const auto f = g_fake->info_fails.find(function);
  // A scripted failure comes first, so it also replaces function 5's usual 500, and a failing
  // function 1 leaves the block's attributes unwritten.
  if (f != g_fake->info_fails.end()) return f->second;
  if (function == 1) block->attributes = g_fake->attributes;
  return function == 5 ? 500 : 0;  // one entry name (blank), then no more
}
void fake_cancel(const char*) {}
int32_t fake_call_name(void*, const char*, uint32_t) { return 0; }
void fake_env(const char*, char*, int32_t) {}

class EntryDriverCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // The address table lives outside the fixture, so entries of an earlier case would otherwise
    // remain.
    imsfake::addresses().clear();
    g_fake = &fake;
    std::memset(psb, 0, sizeof psb);
    std::memcpy(psb + 8, "PROGA   ", 8);
    std::memcpy(psb + 28, "MPP ", 4);
    // One PCB entry follows at psb + 40; its 16 bytes end exactly at the block's 56.
    const uint16_t count = 1;
    std::memcpy(psb + 24, &count, 2);
    imsfake::put(psb + 34, padding);
    unsigned char* entry = psb + 40;
    imsfake::put(entry + 8, pcb);
    entry[12] = 'I';
    entry[13] = 'Y';
    std::memset(request, ' ', sizeof request);
    std::memcpy(request, "CALL", 4);
    // The error field starts at 0 instead of blanks, so a value read by error() was set by the
    // request.
    std::memset(request + 4, 0, 2);
    imsfake::put(request + 8, psb);
  }
  void TearDown() override { g_fake = nullptr; }

  // work is not reset between runs of a case, which is what lets a flag pass from one program to
  // the next.
  int32_t run(unsigned char* ent) { return ep_request(work, ops, rt, names, request, ent); }

  std::vector<Call> calls_of(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : fake.calls) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }
  uint16_t error() const {
    uint16_t e;
    std::memcpy(&e, request + 4, 2);
    return e;
  }

  Fake fake;
  EpWork work{};
  unsigned char psb[56];
  unsigned char pcb[zkimsep::kPcbSize] = {};
  unsigned char padding[8] = {};
  unsigned char request[zkimsep::kRequestSize];
  unsigned char ent[zkimsep::kEntSize] = {};
  ImsNames names{ZKIMSEP_CALL_NAMES};
  // Filled by position. The null slots have no fake, so a case whose request reaches one of them
  // needs a function there first.
  ImsOps ops{nullptr, fake_call, nullptr, fake_error, nullptr,
             nullptr, nullptr,   nullptr, imsfake::put,   imsfake::get, nullptr};
  EpRuntime rt{fake_getfuncaddr, fake_call_list, fake_eloc, fake_info,
               fake_cancel,      fake_call_name, fake_env};
};

TEST_F(EntryDriverCoreTest, AFailedProgramInformationCallShowsItsFunctionAndResult) {
  struct Case {
    int function;
    int rc;
    const char* line;
  } cases[] = {
      {1, 1011, "\"GET_PROG_INFO\" FUNC=1   ERROR RC=00001011"},
      {4, 1013, "\"GET_PROG_INFO\" FUNC=4/5  ERROR RC=00001013"},
      {5, 123456789, "\"GET_PROG_INFO\" FUNC=4/5  ERROR RC=23456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    fake.calls.clear();
    fake.called.clear();
    // The assignment replaces the whole map, so just one function fails in each pass.
    fake.info_fails = {{c.function, c.rc}};
    EXPECT_EQ(run(ent), 0);
    const auto wnd = calls_of("ZKIMSWND");
    ASSERT_EQ(wnd.size(), 1u);
    ASSERT_EQ(wnd[0].items.size(), 5u);
    EXPECT_EQ(wnd[0].items[0], "ERR001");
    // The result is shown as its last eight digits: 1011 gives 00001011 and 123456789 gives
    // 23456789. Each line is blank-filled to 76, so the 42 characters of the first text are
    // followed by 34 blanks.
    EXPECT_EQ(wnd[0].items[2], c.line + std::string(76 - std::strlen(c.line), ' '));
    EXPECT_EQ(wnd[0].items[3], std::string(76, ' '));
    EXPECT_EQ(wnd[0].items[4], std::string(76, ' '));
    EXPECT_EQ(fake.calls.back().name, "DBX42STO");
    EXPECT_TRUE(fake.called.empty()) << "the program is not called";
  }
}

TEST_F(EntryDriverCoreTest, TheCodeSetFlagCarriesOverToAProgramOfAnotherLanguage) {
  struct Case {
    uint32_t attributes;
    size_t conversions;  // _CODESET calls for the one I/O PCB
  } cases[] = {
      {0x04, 4},         // COBOL with the code-set attribute
      {0x80000000u, 4},  // another language: the flag is kept, not recomputed
      {0x00, 0},         // COBOL without it
      {0x80000004u, 0},  // another language again: still the last COBOL program's 0
  };
  // The rows depend on their order, as each run starts from the flag the previous one left in
  // work. The second row has no 0x04 yet still converts, and the fourth has it yet does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    fake.calls.clear();
    fake.attributes = c.attributes;
    EXPECT_EQ(run(ent), 0);
    EXPECT_EQ(calls_of("_CODESET").size(), c.conversions);
  }
}

TEST_F(EntryDriverCoreTest, RequestsWithoutTheirBlocksAreRefused) {
  struct Case {
    const char* what;
    bool psb;
    bool hand_over;
    bool ent;
  } cases[] = {
      {"no PSB block", false, false, true},
      {"a hand-over without ENT-REQUEST", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds the request and the PSB anew, because the previous row cleared the address or set the
    // hand-over byte.
    SetUp();
    fake.calls.clear();
    // The PSB's address takes four bytes of the request, and zero there means no block.
    if (!c.psb) std::memset(request + 8, 0, 4);
    request[7] = c.hand_over ? 'Y' : 'N';
    // A refusal shows only in the request's error field; the return value is 0 as for a request
    // carried out.
    EXPECT_EQ(run(c.ent ? ent : nullptr), 0);
    EXPECT_EQ(error(), 1);
    EXPECT_TRUE(calls_of("DBX42ENT").empty());
    EXPECT_TRUE(fake.called.empty());
  }
}

}  // namespace
