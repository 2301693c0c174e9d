// IS ALPHABETIC, -LOWER and -UPPER on EBCDIC items (family 85), made from the family table
// (crtn85.h): the space 0x40 and the letters (upper case 0xC1-0xC9, 0xD1-0xD9, 0xE2-0xE9; lower
// case the same less 0x40), or one case of them. The answer is the bytes from the first refused
// to the end. No state, no locks.
#include "rts/gencode/crtn85.h"

#include "rts/core/rtexport.h"
#include "rts/gencode/crtnclass.h"

RT_MODULE_VERSION("crtn85");

namespace {

constexpr auto letters = crtn_alphabetic<kClsESpace | kClsEUpper | kClsELower>;
constexpr auto lower = crtn_alphabetic<kClsESpace | kClsELower>;
constexpr auto upper = crtn_alphabetic<kClsESpace | kClsEUpper>;

}  // namespace

CRTN85_ROWS(CRTN_CLASS_ENTRY, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_TWIN)
