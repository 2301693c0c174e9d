// The accumulator's numeric-edited output, family 46 (table in crtn46.h): accumulator A stored as
// a digit string of the call, then edited by the engine of crtn70. No state, no locks, no
// allocation.
#include "rts/gencode/crtn46.h"

#include <cassert>
#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnnib.h"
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

// A edited through the store of crtnstore.h: every form and status, the exponent digits.
[[gnu::noinline]] void edit_stored(const unsigned char* program_end,
                                   unsigned char* destination_end, int32_t lengths, int32_t scale,
                                   ProgramFrame* frame, const EditSymbolTable& symbols) {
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

}  // namespace

// The common shape goes its own way: A normal, its form asking for no rounding, no exponent
// digits, an item of 1 to 16 digits whose unit lies at accumulator digit 0 or above. The digit
// string and the value bits are those the store of crtnstore.h gives: the accumulator digits from
// the unit up, zero above digit 39 and above the item.
void crtn_acc_edit(const unsigned char* program_end, unsigned char* destination_end,
                   int32_t lengths, int32_t scale, ProgramFrame* frame,
                   const EditSymbolTable& symbols) {
  const DecimalAccumulator* a = work_acc_a(frame);
  // The form and the exponent read a byte at a time: the operations write the header whole or
  // field by field, and a byte load is served from either store.
  const auto* first = reinterpret_cast<const uint8_t*>(a);
  const uint32_t form = first[0];
  const uint32_t exponent = first[2] | uint32_t{first[3]} << 8;
  // The accumulator digit at the unit of the item's last position.
  const int64_t from = int64_t{scale} + 32747 + kAccDigits - exponent;
  // The digit count, 64 or more with exponent digits.
  const uint32_t count = static_cast<uint32_t>(lengths) &
                         (kEditDigitCountMask | kEditExpDigitsMask << kEditExpDigitsShift);
  if ((form & kFormKindMask) == 0 || (form & (kFormRounded | kFormRoundStored)) != 0 ||
      count - 1 >= 16 || from < 0) {
    edit_stored(program_end, destination_end, lengths, scale, frame, symbols);
    return;
  }
  uint64_t item = 0;
  if (from < kAccDigits) {
    const Nibbles n = nib_read(a);
    item = from >= 16 ? static_cast<uint64_t>((static_cast<u128>(n.hi) << 64 | n.lo >> 64) >>
                                              (4 * (from - 16)))
                      : static_cast<uint64_t>(n.lo >> (4 * from));
    item &= ~uint64_t{0} >> (64 - 4 * count);
  }
  const uint8_t zero = symbols.symbol[kSymZero];
  EditDigits digits(zero);
  nib_display16(digits.end() - 16, item, zero);
  uint32_t flags = static_cast<uint32_t>(lengths) >> kEditFlagShift;
  if (item != 0) flags |= kEditNonzero | ((form & kFormNegative) != 0 ? kEditNegative : 0);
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
