// The IMS test kit's fixture, shared by the tests of the IMS modules: it starts the run time for
// each case as an IMS region finds it, and reads the stand-ins' log.
//
// COBPATH: the named system stand-ins first (each lies in a directory of its own, so that naming
// one hides no real module), then ZK_IMS_MODULE_PATH (the directories of the IMS modules under
// test, when the test program defines it), then the stand-ins of the outside modules.
// ZK_REGISTRY_DIR names an empty directory made for the case, which is also the work directory
// that DBX42SET answers to "IMSWRK" (its name fits the 12-byte answer); it is a CaseDir
// (casedir.h), so that the directories of death tests' children go with the case. The recorder's log and
// the scripts start empty; then ZKIMSCB is called once, as a region's control program calls it
// first, so that the manager's other entries are known by name. The call is not left in the log.
// trace_on(flags) turns IMS tracing on as a trace back end would: a 684-byte trace-flag block
// holding flags at 680 goes into region block +32, and the recording hooks of imsscript.h, as
// low-storage thunks, into +640 (before), +644 (after) and +648 (data); trace_off takes them
// out again, and the fixture does so after each case.
//
//   class WndTest : public imstest::ImsTest {
//     std::vector<std::string> system_standins() const override { return {"ZKIMSWND"}; }
//   };
//   TEST_F(WndTest, Reply) { ... call("ZKIMSWND", {id, reply}) ... calls_of("ZKIMSWND") ... }
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "cobcall.h"
#include "cobkrnm.h"
#include "casedir.h"
#include "cobmem.h"
#include "imsscript.h"
#include "zkrecord.h"

#ifndef ZK_IMS_MODULE_PATH
#define ZK_IMS_MODULE_PATH ""
#endif

namespace imstest {

class ImsTest : public testing::Test {
 protected:
  // The system stand-ins (by name) a test puts first on COBPATH.
  virtual std::vector<std::string> system_standins() const { return {}; }

  void SetUp() override {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    work_ = work_dir_.make("/tmp/XXXXXX");
    ASSERT_FALSE(work_.empty());
    std::string path;
    for (const std::string& name : system_standins()) {
      path += std::string(ZK_IMS_SYSTEM_STANDIN_DIR "/") + name + ":";
    }
    if (*ZK_IMS_MODULE_PATH) path += std::string(ZK_IMS_MODULE_PATH) + ":";
    path += ZK_IMS_STANDIN_DIR;
    setenv("COBPATH", path.c_str(), 1);
    setenv("ZK_REGISTRY_DIR", work_.c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
    zk_record_clear();
    ims_script_clear();
    const std::string wrk = work_ + "/";
    ims_setting_put("DBX42SET", "IMSWRK", wrk.data(), wrk.size());
    ASSERT_EQ(cobcall("ZKIMSCB", 0, nullptr), 0);
    zk_record_clear();
  }

  void TearDown() override {
    trace_off();
    cobtidy();
    ims_script_clear();
    work_dir_.remove();
  }

  void trace_on(uint32_t flags) {
    unsigned char* r = region();
    if (!trace_flags_) trace_flags_ = static_cast<unsigned char*>(ow_low_alloc(kTraceFlagsSize));
    ASSERT_NE(trace_flags_, nullptr);
    std::memcpy(trace_flags_ + 680, &flags, 4);
    ASSERT_TRUE(ow_addr32_put(r + 32, trace_flags_));
    void* const hooks[3] = {reinterpret_cast<void*>(&ims_hook_before),
                            reinterpret_cast<void*>(&ims_hook_after),
                            reinterpret_cast<void*>(&ims_hook_data)};
    for (int i = 0; i < 3; ++i) {
      if (!thunks_[i]) thunks_[i] = ow_low_thunk(hooks[i]);
      ASSERT_TRUE(ow_addr32_put(r + 640 + 4 * i, thunks_[i]));
    }
  }

  void trace_off() {
    if (!trace_flags_) return;
    unsigned char* r = region();
    std::memset(r + 32, 0, 4);
    std::memset(r + 640, 0, 12);
    for (void*& t : thunks_) {
      ow_low_thunk_free(t);
      t = nullptr;
    }
    ow_low_free(trace_flags_);
    trace_flags_ = nullptr;
  }

  // CALL name USING the items, by reference unless a word is itself a by-value item. The count
  // goes with them, so that a kit program maps only the items passed (without it, every slot the
  // program declares would be mapped, words the caller never passed included).
  static int32_t call(const char* name, std::initializer_list<void*> items) {
    return CBL_CALL(name, 0x80000000u, static_cast<int32_t>(items.size()), nullptr, std::data(items));
  }

  // The calling thread's IMSCB-GETI-BLOCK, and the blocks it names at 84 (region) and 88 (work).
  static unsigned char* geti() {
    unsigned char cell[4] = {};
    EXPECT_EQ(call("ZKIMSCB_GETI", {cell}), 0);
    return static_cast<unsigned char*>(ow_addr32_get(cell));
  }
  static unsigned char* region() { return static_cast<unsigned char*>(ow_addr32_get(geti() + 84)); }
  static unsigned char* work() { return static_cast<unsigned char*>(ow_addr32_get(geti() + 88)); }

  // The log's calls of program, in order.
  static std::vector<size_t> calls_of(const char* program) {
    std::vector<size_t> out;
    for (size_t c = 0; c < zk_record_calls(); ++c) {
      if (std::strcmp(zk_record_program(c), program) == 0) out.push_back(c);
    }
    return out;
  }

  // Item k of call c of the log (empty past the last).
  static std::string item(size_t c, size_t k) {
    size_t n = 0;
    const unsigned char* bytes = zk_record_bytes(c, k, &n);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), n) : std::string();
  }

  static constexpr size_t kTraceFlagsSize = 684;
  zktest::CaseDir work_dir_;
  std::string work_;
  unsigned char* trace_flags_ = nullptr;
  void* thunks_[3] = {};  // before, after, data
};

}  // namespace imstest
