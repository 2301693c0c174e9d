// The packed-decimal compare, ADD and SUBTRACT of families 28 and 29 (table in crtn28.h), done on
// the packed bytes themselves, seven bytes (14 digits) at a time with decimal carries.
//
// The compare answers how the item at the second address stands to the item at the first: -1, 0
// or +1, the sign nibbles B and D negative, +0 equal to -0. ADD and SUBTRACT work from the last
// bytes (their sign nibbles taken as digits 0) upwards over the common bytes, then carry or borrow
// on into the target's leading bytes; a carry out of the target's first byte is dropped (the sum
// modulo 10^(2n - 1)); a borrow out of it, or a non-zero byte among the source's leading bytes the
// target has no room for, makes a difference of the magnitudes negative, and a negative non-zero
// difference becomes its ten's complement with the target's sign inverted. The result's sign
// nibble is D when it is negative and not zero, else C; the keeping-sign rows put the target's
// own sign nibble back instead, so an unsigned target (F) receives the absolute value. No state,
// no locks.
#include "rts/gencode/crtn28.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtndecimal.h"
#include "rts/gencode/crtnworkers.h"

RT_MODULE_VERSION("crtn28");

namespace {

using Item = const unsigned char*;

inline int32_t compare_packed(Item first, Item second, int32_t l1, int32_t l2) {
  return crtn_compare_signed<crtn_nibble_negative, crtn_packed_zero, 4>(
      first, second, crtn_length(l1), crtn_length(l2), 0x00);
}

// The n packed bytes ending at end as their ten's complement (the digits subtracted from 0).
inline void complement_packed(unsigned char* end, int32_t n) {
  unsigned borrow = 0;
  for (int32_t done = 0; done < n; done += kBcdPiece) {
    const int k = n - done < kBcdPiece ? n - done : kBcdPiece;
    const int32_t room = n - done;
    crtn_bcd_store(end - done, k, crtn_bcd_sub(0, crtn_bcd_load(end - done, k, room), k, borrow),
                   room);
  }
}

template <bool kSubtract, bool kKeepSign>
inline void combine_packed(Item source, unsigned char* target, int32_t bytes, int32_t difference) {
  const int32_t n = bytes + difference;
  const int32_t common = difference < 0 ? n : bytes;
  const uint8_t target_sign = target[-1] & 0x0F;
  bool negative = crtn_nibble_negative(target_sign);
  const bool add = negative == (crtn_nibble_negative(source[-1]) != kSubtract);

  // The common bytes, the sign nibbles as digits 0; carry is the carry, or the borrow.
  unsigned carry = 0;
  for (int32_t done = 0; done < common; done += kBcdPiece) {
    const int k = common - done < kBcdPiece ? common - done : kBcdPiece;
    uint64_t a = crtn_bcd_load(target - done, k, n - done);
    uint64_t b = crtn_bcd_load(source - done, k, bytes - done);
    if (done == 0) {
      a &= ~uint64_t{0x0F};
      b &= ~uint64_t{0x0F};
    }
    crtn_bcd_store(target - done, k,
                   add ? crtn_bcd_add(a, b, k, carry) : crtn_bcd_sub(a, b, k, carry), n - done);
  }
  // On into the target's leading bytes: 0x99 + 1 is 0x00 with the carry going on, 0x00 - 1 is
  // 0x99 with the borrow going on; a low nibble that passes 9 or 0 is adjusted by 6.
  for (int32_t i = common + 1; carry != 0 && i <= n; ++i) {
    uint8_t byte = target[-i];
    if (add) {
      if ((++byte & 0x0F) == 0x0A) byte += 6;
      carry = byte == 0xA0;
      target[-i] = carry ? 0x00 : byte;
    } else {
      carry = byte == 0x00;
      if ((byte & 0x0F) == 0) byte -= 6;
      target[-i] = carry ? 0x99 : static_cast<uint8_t>(byte - 1);
    }
  }

  const bool zero = crtn_packed_zero(target - n, static_cast<size_t>(n));
  const bool below =
      !add && (carry != 0 || (difference < 0 && crtn_span_of(source - bytes, -difference, 0) !=
                                                    static_cast<size_t>(-difference)));
  if (below && !zero) {
    complement_packed(target, n);
    negative = !negative;
  }
  const uint8_t sign = kKeepSign ? target_sign : (negative && !zero ? 0x0D : 0x0C);
  target[-1] = static_cast<uint8_t>((target[-1] & 0xF0) | sign);
}

inline void add_keeping_sign(Item source, unsigned char* target, int32_t bytes, int32_t d) {
  combine_packed<false, true>(source, target, bytes, d);
}
inline void subtract_keeping_sign(Item source, unsigned char* target, int32_t bytes, int32_t d) {
  combine_packed<true, true>(source, target, bytes, d);
}
inline void add_signed(Item source, unsigned char* target, int32_t bytes, int32_t d) {
  combine_packed<false, false>(source, target, bytes, d);
}
inline void subtract_signed(Item source, unsigned char* target, int32_t bytes, int32_t d) {
  combine_packed<true, false>(source, target, bytes, d);
}

CRTN28_COMPARE_ROWS(CRTN_DECIMAL_COMPARE_WORKER, CRTN_DECIMAL_NONE, CRTN_DECIMAL_NONE)
CRTN28_ZERO_ROWS(CRTN_DECIMAL_OP_WORKER, CRTN_DECIMAL_NONE, CRTN_DECIMAL_NONE)

}  // namespace

CRTN28_COMPARE_ROWS(CRTN_DECIMAL_COMPARE_ENTRY, CRTN_DECIMAL_COMPARE_DEFAULT, CRTN_DECIMAL_NONE)
CRTN28_ZERO_ROWS(CRTN_DECIMAL_OP_ENTRY, CRTN_DECIMAL_OP_DEFAULT_ZERO, CRTN_DECIMAL_NONE)
CRTN28_SWAPPED_ROWS(CRTN_DECIMAL_OP_ENTRY, CRTN_DECIMAL_OP_DEFAULT_SWAPPED, CRTN_DECIMAL_NONE)
CRTN28_COMPARE_ROWS(CRTN_DECIMAL_COMPARE_HIDDEN, CRTN_DECIMAL_NONE, CRTN_DECIMAL_NONE)
CRTN28_ZERO_ROWS(CRTN_DECIMAL_OP_HIDDEN, CRTN_DECIMAL_NONE, CRTN_DECIMAL_NONE)
