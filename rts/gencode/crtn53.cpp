// Family 53 (table in crtn53.h): display items with a sign letter in their last or first digit,
// to and from a 32-bit integer. Reading takes the letter as the zoned digit it stands for (its
// low nibble the digit, its 0x40 bit the sign); writing is the ASCII embedded-sign form with the
// sign digit then rewritten as its letter. No state, no locks.
#include "rts/gencode/crtn53.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnint32.h"

RT_MODULE_VERSION("crtn53");

namespace {

inline int32_t letter_to_int32(const unsigned char* end, int32_t digits, bool leading) {
  const unsigned char* first = end - digits;
  if (leading) {
    const uint8_t zoned = crtn_letter_zone(first[0]);
    // The letter's digit leads: its value times 10^(digits - 1), plus the rest.
    uint32_t value = zoned & 0x0Fu;
    for (int32_t i = 1; i < digits; ++i) value *= 10;
    return crtn_signed_int32(value + crtn_display_value(first + 1, digits - 1), zoned & 0x40);
  }
  const uint8_t zoned = crtn_letter_zone(end[-1]);
  const uint32_t value = crtn_display_value(first, digits - 1) * 10 + (zoned & 0x0Fu);
  return crtn_signed_int32(value, zoned & 0x40);
}

inline void int32_to_letters(unsigned char* end, int32_t digits, uint32_t value, bool leading) {
  if (leading) {
    crtn_int32_to_display<DisplaySign::kLeading>(end, digits, value, kZoneAscii);
    end[-digits] = crtn_zone_letter(end[-digits]);
  } else {
    crtn_int32_to_display<DisplaySign::kTrailing>(end, digits, value, kZoneAscii);
    end[-1] = crtn_zone_letter(end[-1]);
  }
}

#define CRTN53_WORKER_TO_INT(n, leading)                                                         \
  inline int32_t w##n(const unsigned char* end, int32_t digits) {                                \
    return letter_to_int32(end, digits, leading);                                                \
  }
#define CRTN53_WORKER_TO_LETTERS(n, leading)                                                     \
  inline void w##n(unsigned char* end, int32_t digits, int32_t value) {                          \
    int32_to_letters(end, digits, static_cast<uint32_t>(value), leading);                        \
  }
#define CRTN53_WORKER(n, shape, leading) CRTN53_WORKER_##shape(n, leading)
#define CRTN53_NONE(...)
CRTN53_ROWS(CRTN53_WORKER, CRTN53_NONE, CRTN53_NONE)

}  // namespace

#define CRTN53_ENTRY_TO_INT(n)                                                                   \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* end, int32_t digits) {                   \
    return w##n(end, digits);                                                                    \
  }
#define CRTN53_ENTRY_TO_LETTERS(n)                                                               \
  extern "C" ZK_API void _zK##n(unsigned char* end, int32_t digits, int32_t value) {             \
    w##n(end, digits, value);                                                                    \
  }
#define CRTN53_ENTRY(n, shape, leading) CRTN53_ENTRY_##shape(n)

CRTN53_ROWS(CRTN53_ENTRY, CRTN53_NONE, CRTN53_NONE)
