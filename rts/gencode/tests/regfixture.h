// The work registers as the register tests see them: a GencodeFixture whose R1, R2 and R3 are
// read and written as 64-bit values, and a check that a call wrote no work-area byte outside the
// register it may change.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/gencode_fixture.h"

// The operations of the power-of-ten entries, and every entry with the register it works on.
enum class PowerOp {
  kScaleUp,
  kRemainderUnsigned,
  kRemainderSigned,
  kQuotientUnsigned,
  kQuotientSigned,
  kRoundedUnsigned,
  kRoundedSigned
};
struct PowerEntry {
  const char* name;
  PowerOp op;
  ptrdiff_t reg;                                                  // kWorkR1, kWorkR2 or kWorkR3
  void (*on_reg)(int32_t, ProgramFrame*);                         // R1 and R3 entries
  int64_t (*on_pair)(int32_t, int32_t, int32_t, ProgramFrame*);  // pair entries
};
inline const PowerEntry kPowerEntries[] = {
    {"_zK6201", PowerOp::kScaleUp, kWorkR1, _zK6201, nullptr},
    {"_zK6202", PowerOp::kScaleUp, kWorkR2, nullptr, _zK6202},
    {"_zK6203", PowerOp::kScaleUp, kWorkR3, _zK6203, nullptr},
    {"_zK6304", PowerOp::kRemainderUnsigned, kWorkR2, nullptr, _zK6304},
    {"_zK6305", PowerOp::kRemainderUnsigned, kWorkR3, _zK6305, nullptr},
    {"_zK6306", PowerOp::kRemainderSigned, kWorkR2, nullptr, _zK6306},
    {"_zK6307", PowerOp::kRemainderSigned, kWorkR3, _zK6307, nullptr},
    {"_zK6308", PowerOp::kQuotientUnsigned, kWorkR2, nullptr, _zK6308},
    {"_zK6309", PowerOp::kQuotientUnsigned, kWorkR3, _zK6309, nullptr},
    {"_zK6310", PowerOp::kQuotientSigned, kWorkR2, nullptr, _zK6310},
    {"_zK6311", PowerOp::kQuotientSigned, kWorkR3, _zK6311, nullptr},
    {"_zK6312", PowerOp::kRoundedUnsigned, kWorkR2, nullptr, _zK6312},
    {"_zK6313", PowerOp::kRoundedUnsigned, kWorkR3, _zK6313, nullptr},
    {"_zK6314", PowerOp::kRoundedSigned, kWorkR2, nullptr, _zK6314},
    {"_zK6315", PowerOp::kRoundedSigned, kWorkR3, _zK6315, nullptr},
};

class RegFixture : public GencodeFixture {
 protected:
  uint64_t reg(ptrdiff_t r) {
    uint64_t v;
    std::memcpy(&v, work(r), sizeof v);
    return v;
  }
  void set_reg(ptrdiff_t r, uint64_t v) { std::memcpy(work(r), &v, sizeof v); }

  // Runs call() with the work area filled with a pattern and R1-R3 set as given, then checks
  // that no byte changed outside the register written (kNone: none may change).
  static constexpr ptrdiff_t kNone = 1;
  template <class Call>
  void run_only(ptrdiff_t written, uint64_t r1, uint64_t r2, uint64_t r3, Call&& call) {
    fill_work(0x5C);
    set_reg(kWorkR1, r1);
    set_reg(kWorkR2, r2);
    set_reg(kWorkR3, r3);
    constexpr ptrdiff_t kEnd = static_cast<ptrdiff_t>(kWorkSlotsEnd);
    std::vector<unsigned char> before(work(-kWorkBelow), work(kEnd));
    run(call);
    for (ptrdiff_t at = -kWorkBelow; at < kEnd; ++at) {
      if (written != kNone && at >= written && at < written + 8) continue;
      if (*work(at) != before[static_cast<size_t>(at + kWorkBelow)]) {
        ADD_FAILURE() << "work-area byte W" << at << " changed";
        return;
      }
    }
  }

  // Applies e to value with power as generated code calls it: the value in the entry's register
  // (for a pair entry in the pair slots, R2 holding something else), the other registers and the
  // rest of the work area filled; checks that only the entry's register changed and that a pair
  // entry answers the new R2. Answers the new register.
  uint64_t apply(const PowerEntry& e, uint64_t value, int32_t power) {
    constexpr uint64_t kOther = 0x0123456789ABCDEFULL;
    const bool pair = e.on_pair != nullptr;
    const uint64_t r1 = e.reg == kWorkR1 ? value : kOther;
    const uint64_t r2 = pair ? ~kOther : kOther;
    const uint64_t r3 = e.reg == kWorkR3 ? value : kOther;
    int64_t answer = 0;
    run_only(e.reg, r1, r2, r3, [&] {
      if (pair) {
        answer = e.on_pair(power, low(value), high(value), frame());
      } else {
        e.on_reg(power, frame());
      }
    });
    if (pair) {
      EXPECT_EQ(static_cast<uint64_t>(answer), reg(kWorkR2)) << e.name;
    }
    return reg(e.reg);
  }

  // The pair slots of a 64-bit value.
  static int32_t low(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
  static int32_t high(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v >> 32)); }
};
