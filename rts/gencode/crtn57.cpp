// Family 57 (table in crtn57.h): display items with a sign letter in their last or first digit to
// and from the 64-bit work registers. Reading takes the letter as the zoned digit it stands for
// (its low nibble the digit, its zone the sign); writing is the ASCII embedded-sign form with the
// sign digit then rewritten as its letter. No state, no locks.
#include "rts/gencode/crtn57.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnint64.h"

RT_MODULE_VERSION("crtn57");

namespace {

inline uint64_t read_letters(const unsigned char* end, int32_t digits, bool leading) {
  const unsigned char* first = end - digits;
  if (leading) {
    const uint8_t zoned = crtn_letter_zone(first[0]);
    return crtn_signed_int64(crtn_display_digits64(zoned & 0x0Fu, first + 1, digits - 1),
                             crtn_zone_negative(zoned));
  }
  const uint8_t zoned = crtn_letter_zone(end[-1]);
  return crtn_signed_int64(crtn_display_digits64(0, first, digits - 1) * 10 + (zoned & 0x0Fu),
                           crtn_zone_negative(zoned));
}

// Answers the letter written.
inline int32_t write_letters(unsigned char* end, int32_t digits, uint64_t value, bool leading) {
  unsigned char* sign = leading ? end - digits : end - 1;
  if (leading) {
    crtn_int64_to_display_at<DisplaySign::kLeading>(value, end, digits, kZoneAscii);
  } else {
    crtn_int64_to_display_at<DisplaySign::kTrailing>(value, end, digits, kZoneAscii);
  }
  *sign = crtn_zone_letter(*sign);
  return *sign;
}

#define CRTN64_READ_WORKER(n, leading)                                                           \
  inline uint64_t w##n(const unsigned char* end, int32_t digits) {                               \
    return read_letters(end, digits, leading);                                                   \
  }
#define CRTN64_WRITE_WORKER(n, leading)                                                          \
  inline int32_t w##n(unsigned char* end, int32_t digits, uint64_t value) {                      \
    return write_letters(end, digits, value, leading);                                           \
  }
CRTN57_ROWS(CRTN64_WORKER, CRTN64_NONE, CRTN64_NONE)

}  // namespace

CRTN57_ROWS(CRTN64_ENTRY, CRTN64_NONE, CRTN64_NONE)
