// The character functions through the binding layer: KITUPPR, CALLed by name through the loader,
// binds CBL_FN_UPPER0CASE through the module's stubs and calls it with a call record on its
// stack; its results must equal the same calls made here. A routine the library does not export
// ends the process at the first call through the stub, so the test fails there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cobgen.h"
#include "cobkrnm.h"
#include "rts/gencode/crtnacc.h"
#include "rts/loader/ldrecords.h"
#include "testing/kit_runtime_fixture.h"
#include "testing/modules/kitfunc.h"

namespace {

class IfCharKitTest : public KitRunTimeTest {};

std::string bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The direct call, on a program of our own with KITUPPR's header flags (little-endian national
// order) and a work area for A.
struct DirectProgram {
  ProgramHeader header{};
  ProgramRecord record{};
  ProgramFrame frame{};
  alignas(16) unsigned char area[kWorkBelow + kWorkSlotsEnd] = {};
  DirectProgram() {
    header.record = &record;
    record.header = &header;
    frame.header = &header;
    frame.record = &record;
    frame.work_area = frame.work_area2 = area + kWorkBelow;
  }
  uint32_t upper(const void* argument, int32_t length, uint32_t type, unsigned char* result) {
    const auto n = static_cast<uint32_t>(length);
    const KitFnDescriptor<2> d = kitfn_descriptor<2>(0, {{{n, type}}, {{n, type}}});
    KitFnCall<2> c{d.get(), &frame, {result, const_cast<void*>(argument)}};
    return CBL_FN_UPPER0CASE(c.record());
  }
};

TEST_F(IfCharKitTest, UpperCaseThroughTheBindingEqualsTheDirectCall) {
  ASSERT_EQ(cobcall("KITFUNC", 0, nullptr), 0) << "loads the kit's programs";
  char text[kKitUpprText + 1] = "mixed Case 1";
  const unsigned char national[kKitUpprNational] = {'a', 0, 'B', 0, 'c', 0, '-', 0};
  KitUpprAnswers answers{};
  std::memset(answers.answer, 0x77, sizeof answers.answer);
  void* argv[] = {text, const_cast<unsigned char*>(national), &answers};
  ASSERT_EQ(cobcall("KITUPPR", 3, argv), 0);
  EXPECT_EQ(answers.answer[0], 0u);
  EXPECT_EQ(answers.answer[1], 0u);
  EXPECT_EQ(bytes(answers.text, kKitUpprText), "MIXED CASE 1");

  DirectProgram direct;
  unsigned char text_result[kKitUpprText];
  unsigned char national_result[kKitUpprNational];
  EXPECT_EQ(direct.upper(text, kKitUpprText, kKitFnAlphanumeric, text_result), answers.answer[0]);
  EXPECT_EQ(bytes(text_result, kKitUpprText), bytes(answers.text, kKitUpprText));
  EXPECT_EQ(direct.upper(national, kKitUpprNational, kKitFnNational, national_result),
            answers.answer[1]);
  EXPECT_EQ(bytes(national_result, kKitUpprNational), bytes(answers.national, kKitUpprNational));
  EXPECT_EQ(bytes(answers.national, kKitUpprNational), bytes(reinterpret_cast<const unsigned char*>(
                                                                 "A\0B\0C\0-\0"),
                                                             kKitUpprNational));
}

}  // namespace
