// The test ground of the support operations: a calling program as the operations see it (its
// frame, header and record) and its work area, fenced by guard bytes on both sides.
//
// The work area is the 128 bytes below W and the slots up to W + kWorkSlotsEnd, W 16-byte
// aligned and held in both of the frame's work-area words, as a program's entry code leaves it.
// Every call a test makes through run() is followed by a check of both guards, so an operation
// that writes outside the work area fails the test that made the call, at that call.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rts/gencode/crtnacc.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

class GencodeFixture : public ::testing::Test {
 protected:
  static constexpr size_t kGuardBytes = 64;
  static constexpr uint8_t kGuardByte = 0xA5;
  static constexpr size_t kAreaBytes = kWorkBelow + kWorkSlotsEnd;

  GencodeFixture() {
    std::memset(block_.lower, kGuardByte, kGuardBytes);
    std::memset(block_.upper, kGuardByte, kGuardBytes);
    std::memset(block_.area, 0, kAreaBytes);
    header_.record = &record_;
    header_.decimal_point = '.';
    header_.separator = ',';
    header_.currency_sign[0] = '$';
    record_.header = &header_;
    frame_.header = &header_;
    frame_.record = &record_;
    frame_.work_area = frame_.work_area2 = w();
  }
  void TearDown() override { EXPECT_TRUE(guards_intact()); }

  // Runs call() (an operation on frame()) and checks the guards after it.
  template <class Call>
  void run(Call&& call) {
    call();
    EXPECT_TRUE(guards_intact()) << "after this call";
  }

  ::testing::AssertionResult guards_intact() const {
    for (size_t i = 0; i < kGuardBytes; ++i) {
      if (block_.lower[i] != kGuardByte) {
        return ::testing::AssertionFailure() << "guard byte W-" << kWorkBelow + kGuardBytes - i
                                             << " overwritten";
      }
      if (block_.upper[i] != kGuardByte) {
        return ::testing::AssertionFailure() << "guard byte W+" << kWorkSlotsEnd + i
                                             << " overwritten";
      }
    }
    return ::testing::AssertionSuccess();
  }

  ProgramFrame* frame() { return &frame_; }
  unsigned char* w() { return block_.area + kWorkBelow; }
  // The work-area byte at W + offset (offset from -128 to kWorkSlotsEnd - 1).
  unsigned char* work(ptrdiff_t offset) { return w() + offset; }
  DecimalAccumulator& acc_a() { return *reinterpret_cast<DecimalAccumulator*>(w() + kWorkAccA); }
  DecimalAccumulator& acc_b() { return *reinterpret_cast<DecimalAccumulator*>(w() + kWorkAccB); }
  // Fills the whole work area (not the guards), so that a test sees which bytes a call wrote.
  void fill_work(uint8_t byte) { std::memset(block_.area, byte, kAreaBytes); }

  ProgramHeader header_{};
  ProgramRecord record_{};
  ProgramFrame frame_{};

 private:
  // One block, so that the guards lie right against the area whatever the compiler's layout.
  struct alignas(16) Block {
    unsigned char lower[kGuardBytes];
    unsigned char area[kAreaBytes];
    unsigned char upper[kGuardBytes];
  } block_;
  static_assert(kGuardBytes % 16 == 0 && kWorkBelow % 16 == 0, "W stays 16-byte aligned");
};
