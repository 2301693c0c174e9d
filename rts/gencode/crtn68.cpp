// The entries of family 68, made from its table (crtn68.h): the carry or borrow through display
// digits after generated code raised or lowered one digit byte in place. They touch only the
// digit bytes they are given: no state, no locks.
#include "rts/gencode/crtn68.h"

#include <cassert>
#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("crtn68");

namespace {

// A digit above the nine character: it drops by ten and the digit on its left goes up by one,
// while positions remain. At the left end the carry stops silently: the leftmost digit may stay
// above nine, since truncating the high-order digit is the caller's business.
template <uint8_t zero>
void carry(unsigned char* digit, int32_t positions) {
  assert(positions >= 0);
  constexpr uint8_t nine = zero + 9;
  while (*digit > nine && positions > 0) {
    *digit = static_cast<uint8_t>(*digit - 10);
    --digit;
    --positions;
    *digit = static_cast<uint8_t>(*digit + 1);
  }
}

// A digit below the zero character: it goes up by ten and the digit on its left down by one,
// while positions remain. A borrow past the leftmost digit means the field went one unit below
// zero: the positions to the left become zero and the starting digit the magnitude of the
// negative result, (2 x zero + 10) - its value after the added ten; the caller sets the sign.
template <uint8_t zero>
void borrow(unsigned char* digit, int32_t positions) {
  assert(positions >= 0);
  unsigned char* const start = digit;
  while (*digit < zero) {
    *digit = static_cast<uint8_t>(*digit + 10);
    if (positions == 0) {
      for (unsigned char* p = digit; p < start; ++p) *p = zero;
      *start = static_cast<uint8_t>(2 * zero + 10 - *start);
      return;
    }
    --digit;
    --positions;
    *digit = static_cast<uint8_t>(*digit - 1);
  }
}

}  // namespace

#define CRTN68_ENTRY(n, kind, zero)                                                              \
  extern "C" ZK_API void _zK##n(unsigned char* digit, int32_t positions) {                       \
    kind<zero>(digit, positions);                                                                \
  }
#define CRTN68_NONE(...)

CRTN68_ROWS(CRTN68_ENTRY, CRTN68_NONE, CRTN68_NONE)
