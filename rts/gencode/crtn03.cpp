// IS NUMERIC on packed-decimal items (family 03), made from the family table (crtn03.h). The item
// is given by its end and its digit count n: n / 2 + 1 bytes with a sign nibble in the low half
// of the last byte, (n + 1) / 2 bytes without. Every digit nibble must be 0-9, the sign nibble one
// the entry accepts, and where the digits (and sign) leave the first byte's high nibble over,
// that pad nibble must be 0. Answers 0 when numeric, else 1. No state, no locks.
#include "rts/gencode/crtn03.h"

#include "rts/core/rtexport.h"
#include "rts/gencode/crtnclass.h"
#include "rts/gencode/crtnworkers.h"

RT_MODULE_VERSION("crtn03");

namespace {

constexpr bool digit_pair(unsigned char b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

// The digits that end at end, two per byte from the last byte back; one digit left over takes
// the first byte's low nibble, with the pad nibble 0 above it.
bool packed_digits(CrtnItem end, int32_t digits) {
  for (; digits >= 2; digits -= 2) {
    if (!digit_pair(*--end)) return false;
  }
  return digits < 1 || end[-1] <= 0x09;
}

// Signs is a mask of the accepted sign nibbles, bit s for nibble s.
template <uint16_t Signs>
int32_t packed_signed(CrtnItem end, int32_t digits) {
  const unsigned char last = end[-1];
  if ((last >> 4) > 9 || !(Signs & (1u << (last & 0x0F)))) return 1;
  return packed_digits(end - 1, digits - 1) ? 0 : 1;
}

constexpr uint16_t kSignC = 1u << 0xC, kSignD = 1u << 0xD, kSignF = 1u << 0xF;

constexpr auto sign_cd = packed_signed<kSignC | kSignD>;
constexpr auto sign_f = packed_signed<kSignF>;
constexpr auto sign_fc = packed_signed<kSignF | kSignC>;
constexpr auto sign_cdf = packed_signed<kSignC | kSignD | kSignF>;
constexpr auto sign_any = packed_signed<0xFFFF>;

int32_t no_sign(CrtnItem end, int32_t digits) { return packed_digits(end, digits) ? 0 : 1; }

}  // namespace

CRTN03_ROWS(CRTN_CLASS_ENTRY, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_TWIN)
CRTN03_ROWS(CRTN_CLASS_HIDDEN, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_NO_DEFAULT)
