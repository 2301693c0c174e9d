// IS ALPHABETIC, -LOWER and -UPPER by the current locale (family 76), made from the family table
// (crtn76.h): a byte is accepted when it is a space or the C library's classification of the
// locale the run time set at start-up (isalpha, islower, isupper of the byte as unsigned char)
// says so. The answer is the bytes from the first refused to the end. The frame is not read. No
// state, no locks.
#include "rts/gencode/crtn76.h"

#include <cctype>

#include "rts/core/rtexport.h"
#include "rts/gencode/crtnclass.h"

RT_MODULE_VERSION("crtn76");

namespace {

template <int (*Classify)(int)>
int32_t by_locale(CrtnItem start, int32_t length) {
  return crtn_scan_forward_if(start, length,
                              [](unsigned char c) { return c == 0x20 || Classify(c) != 0; });
}

int is_alpha(int c) { return std::isalpha(c); }
int is_lower(int c) { return std::islower(c); }
int is_upper(int c) { return std::isupper(c); }

constexpr auto letters = by_locale<is_alpha>;
constexpr auto lower = by_locale<is_lower>;
constexpr auto upper = by_locale<is_upper>;

}  // namespace

CRTN76_ROWS(CRTN_CLASS_ENTRY_FRAME, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_TWIN_FRAME)
