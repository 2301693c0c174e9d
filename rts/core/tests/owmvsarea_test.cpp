// The area below 16 MB set up at the library's start in a child process whose environment
// enables it: committed read-write, zero-filled, ending below the line, sized by "ISA", and
// registered with the server support (the fake cobsvsm, found along COBPATH).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "cobsvsm_fake.h"
#include "locale_child.h"
#include "rts/core/owmvsctl.h"

namespace {

constexpr uint64_t kIsaBytes = 64 * 1024;
constexpr uint64_t kBase = 90000;

// The parent's environment must be in place before the library starts: the child runs this.
TEST(MvsArea, DISABLED_CommittedBelowTheLine) {
  MvsArea* area = ow_mvs_commit();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->in_use, 1u);
  EXPECT_EQ(area->base_size, kBase);
  ASSERT_EQ(area->extra_size, kIsaBytes);
  const uint64_t total = kBase + kIsaBytes;
  auto* bytes = static_cast<unsigned char*>(area->address);
  ASSERT_NE(bytes, nullptr);
  EXPECT_LE(reinterpret_cast<uintptr_t>(bytes) + total, kMvsLine);
  for (uint64_t i = 0; i < total; i += 4096) ASSERT_EQ(bytes[i], 0) << "at " << i;
  std::memset(bytes, 0xA5, total);  // writable throughout
  EXPECT_EQ(bytes[total - 1], 0xA5);
  // The run time loaded the fake at start-up; its recordings are read without resetting them.
  void* module = dlopen(ZK_KIT_DIR "/cobsvsm.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr) << "the server support was not loaded";
  auto control = reinterpret_cast<SvsmControl* (*)()>(dlsym(module, "svsm_control"));
  ASSERT_NE(control, nullptr);
  const SvsmControl& c = *control();
  bool registered = false;
  for (int i = 0; i < c.call_count && i < kSvsmMaxCalls; ++i) {
    const SvsmCall& call = c.calls[i];
    if (call.slot != 31) continue;
    registered = true;
    EXPECT_EQ(call.args[0], reinterpret_cast<intptr_t>(bytes));
    EXPECT_EQ(static_cast<uint64_t>(call.args[1]), total);
    EXPECT_EQ(call.args[2], 512);
    EXPECT_EQ(call.args[3], 0) << "not mixed";
  }
  EXPECT_TRUE(registered) << "slots called: " << c.slots();
}

TEST(MvsArea, CommittedBelowTheLine) {
  const ChildCase outcome = run_in_locale(
      "C", "CommittedBelowTheLine",
      {{"ZKPLI_ENABLED", "yes"}, {"CEE.VOPTIONS", "TRAP(OFF)"}, {"ISA", "64"}, {"COBPATH", ZK_KIT_DIR}});
  EXPECT_EQ(outcome, ChildCase::kPassed);
}

}  // namespace
