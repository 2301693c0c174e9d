// Rounded numeric-edited output of external floating-point items, family a8 (table in crtna8.h):
// accumulator A carries the rounding bit for the call only, so the store rounds the mantissa to
// its digits; A's form byte is as it was afterwards. No state, no locks, no allocation.
#include "rts/gencode/crtna8.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn46.h"

RT_MODULE_VERSION("crtna8");

namespace {

using Program = const unsigned char*;
using Target = unsigned char*;

void rounded_edit(Program program, Target destination, int32_t lengths, int32_t scale,
                  ProgramFrame* frame, const EditSymbolTable& symbols) {
  const auto flag_word = static_cast<uint32_t>(lengths) >> kEditFlagShift;
  const auto length = static_cast<int32_t>(flag_word & kEditLengthMask);
  const int32_t width = crtn_edit_width(program, length);
  const auto with_exponent =
      static_cast<int32_t>(static_cast<uint32_t>(lengths) | kEditExponent << kEditFlagShift);
  DecimalAccumulator* a = work_acc_a(frame);
  const uint8_t rounded = a->form & kFormRounded;
  a->form |= kFormRounded;
  crtn_acc_edit(program + length, destination + width, with_exponent, scale, frame, symbols);
  a->form = static_cast<uint8_t>((a->form & ~kFormRounded) | rounded);
}

}  // namespace

#define CRTNA8_CALL(prefix, n, symbols)                                                          \
  extern "C" ZK_API void prefix##n(Program a1, Target a2, int32_t l1, int32_t s,                 \
                                   ProgramFrame* frame) {                                        \
    rounded_edit(a1, a2, l1, s, frame, symbols);                                                 \
  }
#define CRTNA8_ENTRY(n, symbols) CRTNA8_CALL(_zK, n, symbols)
#define CRTNA8_TWIN(n, symbols) CRTNA8_CALL(_tMc, n, symbols)
#define CRTNA8_NONE(...)
CRTNA8_ROWS(CRTNA8_ENTRY, CRTNA8_NONE, CRTNA8_TWIN)
