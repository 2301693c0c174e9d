// Accumulator A to an alphanumeric-edited item, family 48 (rows in crtn48.h): A stored as
// unsigned display digits in a digit string of the call (the sign lost), then edited by the
// alphanumeric edit of crtn49. No state, no locks, no allocation.
#include <cassert>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn46.h"
#include "rts/gencode/crtnstore.h"

RT_MODULE_VERSION("crtn48");

namespace {

// The worker the shared expansions of crtn46.h call. lengths: the digit count in the low half,
// the program's bytes in the high half.
void acc_edit_worker(const unsigned char* program, unsigned char* destination, int32_t lengths,
                     int32_t scale, ProgramFrame* frame, const EditSymbolTable& symbols) {
  const int32_t count = lengths & 0xFFFF;
  assert(count <= kAccDigits);
  const uint8_t zero = symbols.symbol[kSymZero];
  EditDigits digits(zero);
  crtn_acc_store_display(digits.end(), count, scale, frame, work_acc_a(frame), 0, zero);
  crtn_alnum_edit(digits.end() - count, count, destination, program,
                  static_cast<int32_t>(static_cast<uint32_t>(lengths) >> 16), symbols, false);
}

CRTN48_ROWS(CRTN_ACC_EDIT_WORKER, CRTN_ACC_EDIT_NONE, CRTN_ACC_EDIT_NONE)

}  // namespace

CRTN48_ROWS(CRTN_ACC_EDIT_ENTRY, CRTN_ACC_EDIT_DEFAULT, CRTN_ACC_EDIT_TWIN)
