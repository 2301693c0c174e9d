// The 64-bit integer conversions as their tests call them: the entries of each item form (display
// of every sign position in ASCII and EBCDIC, sign letters, packed), grouped as generated code
// chooses among them, and a fixture that runs a form's entries on an item between guard bytes
// and a filled work area. Entries of one form that differ only in the slot they take the item's
// end or the value from must agree, and each may change only the register it answers in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/fenced_item.h"
#include "rts/gencode/tests/regfixture.h"

namespace int64_test {

using Bytes = std::vector<uint8_t>;

using ToR1 = void (*)(const unsigned char*, int32_t, ProgramFrame*);
using ToR2 = int64_t (*)(const unsigned char*, int32_t, ProgramFrame*);
// The reading entries of a form: into R1; into R2, answered, with the end in A1 and in A2.
struct Readers {
  ToR1 r1;
  ToR2 r2_a1;
  ToR2 r2_a2;
};
// The writing entries of a form: the value from the pair (through R2) and from R3.
template <class T>
struct Writers {
  T (*pair)(unsigned char*, int32_t, int32_t, int32_t, ProgramFrame*);
  T (*r3)(unsigned char*, int32_t, ProgramFrame*);
};

enum Position { kPlain, kTrailing, kTrailingSeparate, kLeading, kLeadingSeparate };
inline bool separate(Position p) { return p == kTrailingSeparate || p == kLeadingSeparate; }

struct DisplayForm {
  const char* name;
  Position position;
  bool ebcdic;
  Writers<int32_t> write;
  Readers read;
};
inline const DisplayForm kDisplayForms[] = {
    {"ASCII unsigned", kPlain, false, {_zK5616, _zK5617}, {_zK5601, _zK5606, _zK5611}},
    {"ASCII trailing", kTrailing, false, {_zK5618, _zK5619}, {_zK5602, _zK5607, _zK5612}},
    {"ASCII trailing separate", kTrailingSeparate, false, {_zK5620, _zK5621},
     {_zK5603, _zK5608, _zK5613}},
    {"ASCII leading", kLeading, false, {_zK5622, _zK5623}, {_zK5604, _zK5609, _zK5614}},
    {"ASCII leading separate", kLeadingSeparate, false, {_zK5624, _zK5625},
     {_zK5605, _zK5610, _zK5615}},
    {"EBCDIC unsigned", kPlain, true, {_zK5632, _zK5633}, {_zK5601, _zK5606, _zK5611}},
    {"EBCDIC trailing", kTrailing, true, {_zK5634, _zK5635}, {_zK5602, _zK5607, _zK5612}},
    {"EBCDIC trailing separate", kTrailingSeparate, true, {_zK5636, _zK5637},
     {_zK5603, _zK5608, _zK5613}},
    {"EBCDIC leading", kLeading, true, {_zK5638, _zK5639}, {_zK5604, _zK5609, _zK5614}},
    {"EBCDIC leading separate", kLeadingSeparate, true, {_zK5640, _zK5641},
     {_zK5605, _zK5610, _zK5615}},
};

struct LetterForm {
  const char* name;
  bool leading;
  Writers<int32_t> write;  // answers the letter
  Readers read;
};
inline const LetterForm kLetterForms[] = {
    {"letter last", false, {_zK5718, _zK5719}, {_zK5702, _zK5707, _zK5712}},
    {"letter first", true, {_zK5722, _zK5723}, {_zK5704, _zK5709, _zK5714}},
};

enum PackedMode { kSignF, kSigned, kNoSign };
struct PackedForm {
  const char* name;
  PackedMode mode;
  Writers<void> write;
  Readers read;  // the sign-nibble readers for kSignF and kSigned
};
inline const PackedForm kPackedForms[] = {
    {"packed sign F", kSignF, {_zK5804, _zK5805}, {_zK5801, _zK5802, _zK5803}},
    {"packed signed", kSigned, {_zK5806, _zK5807}, {_zK5801, _zK5802, _zK5803}},
    {"packed without sign", kNoSign, {_zK5811, _zK5812}, {_zK5808, _zK5809, _zK5810}},
};
// The bytes of a packed item of digits digits.
inline size_t packed_size(PackedMode mode, int digits) {
  return mode == kNoSign ? static_cast<size_t>(digits + 1) / 2 : static_cast<size_t>(digits / 2 + 1);
}

class Int64Fixture : public RegFixture {
 protected:
  static constexpr uint64_t kOther = 0x0123456789ABCDEFULL;

  // The item read through each of r's entries: the R1 entry changes R1 alone, the R2 entries R2
  // alone and answer it; all three must agree. Answers the value.
  uint64_t read(const Readers& r, const Bytes& item, int32_t length) {
    gencode_test::FencedItem fenced(item);
    run_only(kWorkR1, kOther, kOther, kOther, [&] { r.r1(fenced.end(), length, frame()); });
    const uint64_t value = reg(kWorkR1);
    for (ToR2 entry : {r.r2_a1, r.r2_a2}) {
      int64_t answer = 0;
      run_only(kWorkR2, kOther, kOther, kOther,
               [&] { answer = entry(fenced.end(), length, frame()); });
      EXPECT_EQ(reg(kWorkR2), value) << "the R2 entries read as the R1 entry";
      EXPECT_EQ(static_cast<uint64_t>(answer), reg(kWorkR2)) << "answers R2";
    }
    EXPECT_TRUE(fenced.intact()) << "written outside the item";
    return value;
  }

  // value written into an item of size bytes (filled with 0xEE, between guards) through both of
  // w's entries: the pair entry leaves the value in R2 and changes no other work-area byte, the
  // R3 entry changes none; both must write the same bytes and answer the same. Answers the bytes
  // and, but for the packed writes, the answer.
  template <class T>
  Bytes write(const Writers<T>& w, uint64_t value, size_t size, int32_t digits,
              int32_t* answer = nullptr) {
    Bytes written[2];
    int32_t answers[2] = {0, 0};
    for (int via_r3 = 0; via_r3 < 2; ++via_r3) {
      gencode_test::FencedItem item(size, 0xEE);
      const auto call = [&] {
        if constexpr (std::is_void_v<T>) {
          via_r3 ? w.r3(item.end(), digits, frame())
                 : w.pair(item.end(), digits, low(value), high(value), frame());
        } else {
          answers[via_r3] = via_r3 ? w.r3(item.end(), digits, frame())
                                   : w.pair(item.end(), digits, low(value), high(value), frame());
        }
      };
      if (via_r3) {
        run_only(kNone, kOther, ~kOther, value, call);
      } else {
        run_only(kWorkR2, kOther, ~value, kOther, call);
        EXPECT_EQ(reg(kWorkR2), value) << "the pair goes through R2";
      }
      EXPECT_TRUE(item.intact()) << "written outside the item";
      written[via_r3] = item.item();
    }
    EXPECT_EQ(written[0], written[1]) << "the pair and R3 entries write alike";
    EXPECT_EQ(answers[0], answers[1]) << "the pair and R3 entries answer alike";
    if (answer) *answer = answers[0];
    return written[0];
  }
};

}  // namespace int64_test
