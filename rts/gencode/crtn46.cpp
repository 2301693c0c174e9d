// The accumulator's numeric-edited output, family 46 (table in crtn46.h): accumulator A stored as
// a digit string of the call, then edited by the engine of crtn70. No state, no locks, no
// allocation.
#include "rts/gencode/crtn46.h"

#include <cassert>
#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnstore.h"

RT_MODULE_VERSION("crtn46");

namespace {

constexpr uint8_t kEbcdicQuestion = 0x6F;

// The character the exponent area shows for an exponent the store could not form: "?" for an
// invalid value, "+" for one too large, "-" for one too small.
uint8_t exponent_error_mark(uint32_t result, const EditSymbolTable& symbols) {
  switch (result & (kEditExpError1 | kEditExpError2)) {
    case kEditExpError1 | kEditExpError2:
      return symbols.symbol[kSymZero] == kZoneAscii ? '?' : kEbcdicQuestion;
    case kEditExpError2: return symbols.symbol[kSymPlus];
    default: return symbols.symbol[kSymMinus];
  }
}

}  // namespace

void crtn_acc_edit(const unsigned char* program_end, unsigned char* destination_end,
                   int32_t lengths, int32_t scale, ProgramFrame* frame,
                   const EditSymbolTable& symbols) {
  const int32_t count = lengths & kEditDigitCountMask;
  const int32_t exponent_digits = (lengths >> kEditExpDigitsShift) & kEditExpDigitsMask;
  assert(count <= kAccDigits && exponent_digits <= kEditExponentBytes);
  const uint8_t zero = symbols.symbol[kSymZero];
  EditDigits digits(zero);
  const auto result = static_cast<uint32_t>(crtn_acc_store_display(
      digits.end(), count, scale, frame, work_acc_a(frame), exponent_digits, zero));
  if (exponent_digits > 0 && (result & (kEditExpError1 | kEditExpError2))) {
    std::memset(digits.end() - kEditExponentBytes, exponent_error_mark(result, symbols),
                kEditExponentBytes);
  }
  const uint32_t flags =
      (static_cast<uint32_t>(lengths) >> kEditFlagShift) | (result & kEditStoreBits);
  crtn_edit_engine(program_end, digits, destination_end, flags, frame->header, symbols);
}

namespace {

// The worker the shared expansions of crtn46.h call.
inline void acc_edit_worker(const unsigned char* program, unsigned char* target, int32_t lengths,
                            int32_t scale, ProgramFrame* frame, const EditSymbolTable& symbols) {
  crtn_acc_edit(program, target, lengths, scale, frame, symbols);
}
CRTN46_ACC_ROWS(CRTN_ACC_EDIT_WORKER, CRTN_ACC_EDIT_NONE, CRTN_ACC_EDIT_NONE)

}  // namespace

CRTN46_ACC_ROWS(CRTN_ACC_EDIT_ENTRY, CRTN_ACC_EDIT_DEFAULT, CRTN_ACC_EDIT_TWIN)
