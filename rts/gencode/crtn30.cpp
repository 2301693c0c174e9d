// The conversions of families 30 to 32 (table in crtn30.h): a display, sign-letter or packed item,
// given by its start, to a 32-bit integer. The value is accumulated in unsigned arithmetic
// (crtnint32.h) and negated for a negative sign, so an item with more digits than 32 bits hold
// converts modulo 2^32. Display digits are low nibbles; a sign letter is first read as the zoned
// byte it stands for, its low nibble the digit and its 0x40 bit the sign; packed bytes go through
// the packed-byte table. No state, no locks.
#include "rts/gencode/crtn30.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtndecimal.h"
#include "rts/gencode/crtnint32.h"

RT_MODULE_VERSION("crtn30");

namespace {

using Item = const unsigned char*;


inline int32_t display_unsigned(int32_t digits, Item p) {
  return crtn_signed_int32(crtn_display_value(p, digits), false);
}
inline int32_t display_trailing(int32_t digits, Item p) {
  return crtn_signed_int32(crtn_display_value(p, digits), crtn_zone_negative(p[digits - 1]));
}
// The sign byte follows the digits.
inline int32_t display_trailing_separate(int32_t digits, Item p) {
  return crtn_signed_int32(crtn_display_value(p, digits), crtn_separate_negative(p[digits]));
}
inline int32_t display_leading(int32_t digits, Item p) {
  return crtn_signed_int32(crtn_display_value(p, digits), crtn_zone_negative(p[0]));
}
// The sign byte comes first.
inline int32_t display_leading_separate(int32_t digits, Item p) {
  return crtn_signed_int32(crtn_display_value(p + 1, digits), crtn_separate_negative(p[0]));
}
inline int32_t letter_trailing(int32_t digits, Item p) {
  const uint8_t last = crtn_letter_zone(p[digits - 1]);
  const uint32_t value = crtn_display_value(p, digits - 1) * 10 + (last & 0x0Fu);
  return crtn_signed_int32(value, last & 0x40);
}
inline int32_t letter_leading(int32_t digits, Item p) {
  const uint8_t first = crtn_letter_zone(p[0]);
  uint32_t value = first & 0x0Fu;
  for (int32_t i = 1; i < digits; ++i) value = value * 10 + (p[i] & 0x0Fu);
  return crtn_signed_int32(value, first & 0x40);
}
inline int32_t packed_signed(int32_t bytes, Item p) {
  uint32_t value = 0;
  for (int32_t i = 0; i < bytes - 1; ++i) value = value * 100 + BcdByteTable[p[i]];
  value = value * 10 + (p[bytes - 1] >> 4);
  return crtn_signed_int32(value, crtn_nibble_negative(p[bytes - 1]));
}
inline int32_t packed_unsigned(int32_t bytes, Item p) {
  uint32_t value = 0;
  for (int32_t i = 0; i < bytes; ++i) value = value * 100 + BcdByteTable[p[i]];
  return crtn_signed_int32(value, false);
}

#define CRTN30_WORKER(n, convert) \
  inline int32_t w##n(int32_t length, Item item) { return convert(length, item); }
#define CRTN30_NONE(...)
CRTN30_ROWS(CRTN30_WORKER, CRTN30_NONE, CRTN30_NONE)

}  // namespace

#define CRTN30_ENTRY(n, convert) \
  extern "C" ZK_API int32_t _zK##n(int32_t length, Item item) { return w##n(length, item); }

CRTN30_ROWS(CRTN30_ENTRY, CRTN30_NONE, CRTN30_NONE)
