// Server run units in one process, driven as the server-support module drives them: a run-unit
// block made (event list 1), made the thread's current one with the server-run mode bit and
// started (list 2), ended (list 3) and freed. Each run unit sees its own command line,
// configuration and environment, and whoever ran before it gets theirs back; the exit procedures
// of a subsystem run once when it ends, and none of its procedures stay behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtcfbin.h"
#include "rts/core/rtdeinit.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsig.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

namespace {

using Words = std::vector<uint32_t>;

// A configuration record stream: item group 0 with dynamic_memory_limit (slot 24) and the
// environment items (SVU_CFG and any others), then the end record; with the file's signature in
// front when asked.
std::vector<uint8_t> config_stream(uint32_t limit, const std::string& value, bool signature,
                                   const std::vector<std::pair<std::string, std::string>>& more = {}) {
  std::vector<std::pair<std::string, std::string>> env{{"SVU_CFG", value}};
  env.insert(env.end(), more.begin(), more.end());
  std::string texts;
  Words items{kCfHasKind | kCfHasType | 1, 24, 0, limit};
  for (const auto& [name, text] : env) {
    const auto name_at = static_cast<uint32_t>(texts.size());
    texts += name + '\0';
    const auto value_at = static_cast<uint32_t>(texts.size());
    texts += text + '\0';
    items.insert(items.end(), {kCfHasKind | kCfHasType | kCfHasName | 1, 0,
                               uint32_t{kCfClassEnv} << kCfClassShift, name_at, value_at});
  }
  texts.resize((texts.size() + 3) / 4 * 4, '\0');
  Words data;
  for (size_t i = 0; i < texts.size(); i += 4) {
    data.push_back(static_cast<uint32_t>(static_cast<uint8_t>(texts[i])) << 24 |
                   static_cast<uint32_t>(static_cast<uint8_t>(texts[i + 1])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(texts[i + 2])) << 8 |
                   static_cast<uint8_t>(texts[i + 3]));
  }
  Words stream{kCfHasKind | kCfItemGroup | kCfHasData | kCfLengthMask, 0,
               static_cast<uint32_t>(items.size() + data.size() + 1),
               static_cast<uint32_t>(data.size())};
  stream.insert(stream.end(), items.begin(), items.end());
  stream.insert(stream.end(), data.begin(), data.end());
  stream.insert(stream.end(), {kCfHasKind, kCfKindEnd});
  std::vector<uint8_t> out;
  if (signature) out.assign(kCfSignature, kCfSignature + kCfSignatureSize);
  for (uint32_t v : stream)
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  return out;
}

// What a run unit is started with, and what its program must see.
struct Unit {
  const char* program;
  const char* command;
  uint32_t limit;
  const char* config_value;
  bool signature;
  const char* command_line;            // ACCEPT FROM COMMAND-LINE
  std::vector<std::string> arguments;  // ACCEPT FROM ARGUMENT-VALUE, from 1
  std::vector<std::pair<std::string, std::string>> more_env = {};  // further configured items
};

const Unit kFirst{"PROGA", "first \"two words\" last", 111, "one", true,
                  "first two words last", {"first", "two words", "last"}};
const Unit kSecond{"PROGB", "  x\t\"say \"\"hi\"\"\"", 222, "two", false,
                   "x say \"hi\"", {"x", "say \"hi\""}};

std::string env(const char* name) {
  const char* v = cobgetenv(name);
  return v ? v : "<unset>";
}
std::string process_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

std::string command_line() {
  char field[64];
  zK_rt_cmdline_read(field, sizeof field);
  std::string s(field, sizeof field);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::vector<std::string> arguments() {
  unsigned char count[4];
  zK_get_num_arg(count);
  const uint32_t n = uint32_t{count[0]} << 24 | count[1] << 16 | count[2] << 8 | count[3];
  std::vector<std::string> out;
  for (uint32_t i = 1; i <= n; ++i) {
    ArgValueBlock b{};
    char field[32];
    b.field = field;
    for (int k = 0; k < 4; ++k) {
      b.index[k] = static_cast<unsigned char>(i >> (24 - 8 * k));
      b.length[k] = static_cast<unsigned char>(sizeof field >> (24 - 8 * k));
    }
    zK_get_arg_val(&b);
    std::string s(field, sizeof field);
    out.push_back(b.status == 0 ? s.substr(0, s.find_last_not_of(' ') + 1) : "<none>");
  }
  return out;
}

class ServerRunUnitTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("COBPATH", ZK_SVUNIT_DIR, 1);
    setenv("SVU_OLD", "process", 1);
    unsetenv("SVU_NEW");
    unsetenv("SVU_CFG");
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    void*& slot = rt_context_slot(ctx_, kSlotSv);
    if (!slot) slot = rt_thread_block_get(&sv_area_key, &ctx_->owner, ctx_);
    area_ = static_cast<SvThreadArea*>(slot);
    // As the server module does once the process is up: the modules register their procedures.
    sv_event_fire(ctx_, 0, nullptr);
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
    for (const char* name : {"COBPATH", "SVU_OLD", "SVU_NEW", "SVU_CFG"}) unsetenv(name);
  }

  SvRunUnitBlock* begin(const Unit& u, uint16_t subsystem = 0,
                        const CallDescriptor* parameters = nullptr, char** words = nullptr) {
    auto* b = static_cast<SvRunUnitBlock*>(
        mm_alloc(sizeof(SvRunUnitBlock), nullptr, nullptr, 1, 0));
    b->program_name = u.program;
    b->command = u.command;
    b->parameters = parameters;
    b->parameter_words = words;
    b->subsystem_id = subsystem;
    streams_.push_back(config_stream(u.limit, u.config_value, u.signature, u.more_env));
    configs_.push_back({streams_.back().data(), streams_.back().size()});
    b->config = &configs_.back();
    b->config_count = 1;
    sv_event_fire(ctx_, 1, b);
    outer_.push_back(area_->run_unit_block);
    area_->run_unit_block = b;
    xe_call_state(ctx_)->mode_bits |= kModeServerRun;
    sv_event_fire(ctx_, 2, b);
    return b;
  }
  // Ends the block and answers the mode bits the end left; the outer block is current again.
  uint32_t end(SvRunUnitBlock* b) {
    sv_event_fire(ctx_, 3, b);
    ThreadCallState* cs = xe_call_state(ctx_);
    const uint32_t mode = cs->mode_bits;
    area_->run_unit_block = outer_.back();
    outer_.pop_back();
    cs->mode_bits &= ~(kModeServerRun | kModeServerRunEnded);
    if (area_->run_unit_block) cs->mode_bits |= kModeServerRun;
    sv_run_unit_block_free(b);
    return mode;
  }

  // The program of a run unit: what it sees, then its own settings.
  void run_program(const Unit& u, const char* previous_new) {
    SCOPED_TRACE(u.program);
    EXPECT_EQ(command_line(), u.command_line);
    EXPECT_EQ(arguments(), u.arguments);
    EXPECT_EQ(env("SVU_CFG"), u.config_value);
    EXPECT_EQ(rt_config_block.dynamic_memory_limit, static_cast<int32_t>(u.limit));
    EXPECT_EQ(env("SVU_NEW"), previous_new);
    EXPECT_EQ(cobputenv((std::string("SVU_NEW=") + u.program).c_str()), 0);
    EXPECT_EQ(cobputenv((std::string("SVU_OLD=") + u.program).c_str()), 0);
  }
  // What the program of a run unit sees of its own after an inner one ended.
  void expect_own(const Unit& u) {
    SCOPED_TRACE(u.program);
    EXPECT_EQ(command_line(), u.command_line);
    EXPECT_EQ(arguments(), u.arguments);
    EXPECT_EQ(env("SVU_CFG"), u.config_value);
    EXPECT_EQ(rt_config_block.dynamic_memory_limit, static_cast<int32_t>(u.limit));
    EXPECT_EQ(env("SVU_NEW"), u.program);
    EXPECT_EQ(process_env("SVU_OLD"), u.program);
  }

  struct ProcessView {
    std::string command_line;
    std::vector<std::string> arguments;
    int32_t limit;
  };
  ProcessView process_view() {
    return {command_line(), arguments(), rt_config_block.dynamic_memory_limit};
  }
  void expect_process(const ProcessView& before) {
    EXPECT_EQ(command_line(), before.command_line);
    EXPECT_EQ(arguments(), before.arguments);
    EXPECT_EQ(rt_config_block.dynamic_memory_limit, before.limit);
    for (const char* name : {"SVU_NEW", "SVU_CFG"}) {
      EXPECT_EQ(env(name), "<unset>") << name;
      EXPECT_EQ(process_env(name), "<unset>") << name;
    }
    EXPECT_EQ(env("SVU_OLD"), "process");
    EXPECT_EQ(process_env("SVU_OLD"), "process");
  }

  // The procedures on a list that a subsystem owns.
  static int owned_by(uint32_t owner, const PriorityList& list = rt_exit_proc_list) {
    int n = 0;
    for (PriorityNode* p = list.first; p; p = p->next) n += p->owner == owner;
    return n;
  }

  ThreadContext* ctx_ = nullptr;
  SvThreadArea* area_ = nullptr;
  std::vector<SvRunUnitBlock*> outer_;
  // The blocks point into these; a deque keeps its elements in place.
  std::deque<std::vector<uint8_t>> streams_;
  std::deque<SvConfigBuffer> configs_;
};

TEST_F(ServerRunUnitTest, RunUnitsOneAfterTheOtherEachSeeTheirOwnAndTheProcessGetsItsOwnBack) {
  const ProcessView before = process_view();
  ASSERT_NE(before.limit, 111);
  for (const Unit* u : {&kFirst, &kSecond}) {
    SvRunUnitBlock* b = begin(*u);
    run_program(*u, "<unset>");
    end(b);
    SCOPED_TRACE(std::string("after ") + u->program);
    expect_process(before);
  }
}

TEST_F(ServerRunUnitTest, AnInnerRunUnitGivesTheOuterItsOwnBack) {
  const ProcessView before = process_view();
  SvRunUnitBlock* outer = begin(kFirst);
  run_program(kFirst, "<unset>");
  SvRunUnitBlock* inner = begin(kSecond);
  run_program(kSecond, kFirst.program);
  end(inner);
  expect_own(kFirst);
  end(outer);
  expect_process(before);
}

TEST_F(ServerRunUnitTest, ARunUnitGivenItsParametersTakesThemAsTheyAre) {
  const ProcessView before = process_view();
  const CallDescriptor* process_call = xe_call_state(ctx_)->call_descriptor;
  CallDescriptor parameters{2, 0, 0, {}};
  char word0[] = "PROGC", word1[] = "p 1", word2[] = "p2";
  char* words[] = {word0, word1, word2, nullptr};
  Unit u{"PROGC", nullptr, 333, "three", true, "", {"p 1", "p2"}};
  SvRunUnitBlock* b = begin(u, 0, &parameters, words);
  EXPECT_EQ(xe_call_state(ctx_)->call_descriptor, &parameters);
  run_program(u, "<unset>");
  end(b);
  EXPECT_EQ(xe_call_state(ctx_)->call_descriptor, process_call);
  expect_process(before);
}

TEST_F(ServerRunUnitTest, SwitchesAndTheMemoryLimitOfARunUnitEndWithIt) {
  unsetenv("COBSW");
  const ProcessView before = process_view();
  ASSERT_EQ(rt_config_block.cobol_switch[5], 0);
  // A limit the heap already nearly fills: while it holds, a large block cannot be had.
  const auto limit = static_cast<uint32_t>(mm_total() + (256u << 10));
  Unit u = kFirst;
  u.limit = limit;
  u.more_env = {{"COBSW", "+5"}};
  SvRunUnitBlock* b = begin(u);
  EXPECT_EQ(rt_config_block.cobol_switch[5], 1);
  EXPECT_EQ(env("COBSW"), "+5");
  void* large = mm_alloc(4u << 20, nullptr, nullptr, 0, 0);
  EXPECT_EQ(large, nullptr) << "the run unit's limit holds";
  mm_free(large, nullptr, 0);
  end(b);
  EXPECT_EQ(rt_config_block.cobol_switch[5], 0);
  EXPECT_EQ(process_env("COBSW"), "<unset>");
  large = mm_alloc(4u << 20, nullptr, nullptr, 0, 0);
  EXPECT_NE(large, nullptr) << "the process's limit is back";
  mm_free(large, nullptr, 0);
  expect_process(before);
}

TEST_F(ServerRunUnitTest, ASubsystemThatEndsRunsItsExitProceduresOnceAndLeavesNone) {
  auto call = [](char which, uint8_t priority) {
    void* argv[2] = {&which, &priority};
    return xe_call_by_name(nullptr, "SVUEXIT", 2, argv);
  };
  // The process's own procedure, posted outside any run unit.
  ASSERT_EQ(call('B', 10), 0);
  void* module = dlopen(ZK_SVUNIT_DIR "/SVUEXIT.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  const char* log = static_cast<const char*>(dlsym(module, "svuexit_log"));
  ASSERT_NE(log, nullptr);

  constexpr uint16_t kSubsystem = 7;
  SvRunUnitBlock* b = begin(kFirst, kSubsystem);
  // Its program posts one exit procedure in each band, an error procedure and a signal handler,
  // then ends the run unit with STOP RUN, which leaves to the server run's base.
  ASSERT_EQ(call('B', 200), 0);
  ASSERT_EQ(call('A', 64), 0);
  ASSERT_EQ(call('E', 0), 0);
  ASSERT_EQ(call('S', 20), 0);
  EXPECT_EQ(owned_by(kSubsystem), 2);
  EXPECT_EQ(owned_by(kSubsystem, rt_error_proc_list), 1);
  EXPECT_EQ(owned_by(kSubsystem, rt_signal_proc_list), 1);
  bool left_to_base = false;
  try {
    cobexit(0);
  } catch (const RtUnwind& u) {
    left_to_base = u.base == RtBase::ServerRunUnit;
  }
  EXPECT_TRUE(left_to_base);
  const uint32_t mode = end(b);
  EXPECT_STREQ(log, "AB") << "the early band, then the late one, each once";
  EXPECT_EQ(owned_by(kSubsystem), 0);
  EXPECT_EQ(owned_by(kSubsystem, rt_error_proc_list), 0);
  EXPECT_EQ(owned_by(kSubsystem, rt_signal_proc_list), 0);
  EXPECT_EQ(mode & (kModeServerRun | kModeServerRunEnded), kModeServerRunEnded);

  // A second run unit of the same subsystem finds nothing left to run.
  end(begin(kSecond, kSubsystem));
  EXPECT_STREQ(log, "AB");
  EXPECT_EQ(owned_by(0), 1) << "the process's own procedure stays";
  cobtidy();
  EXPECT_STREQ(log, "ABB") << "and runs when the process's run unit ends";
  dlclose(module);
}

TEST_F(ServerRunUnitTest, ALibraryLoadedAsSharedCodeKeepsTheProceduresItPostsWhileLoading) {
  constexpr uint16_t kSubsystem = 5;
  SvRunUnitBlock* b = begin(kFirst, kSubsystem);
  ASSERT_EQ(xe_call_by_name(nullptr, "SVUPLAIN", 0, nullptr), 0);
  void* library = dlopen(ZK_SVUNIT_DIR "/SVUPLAIN.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto calls = reinterpret_cast<int32_t (*)()>(dlsym(library, "svuplain_calls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(owned_by(kSubsystem), 0) << "the subsystem gave up the library's procedure";
  end(b);
  EXPECT_EQ(calls(), 0) << "not the subsystem's to run";
  cobtidy();
  EXPECT_EQ(calls(), 1);
  dlclose(library);
}

}  // namespace
