// IS ALPHABETIC, -LOWER and -UPPER on ASCII items (family 04), made from the family table
// (crtn04.h): spaces and the letters 0x41-0x5A, 0x61-0x7A, or one case of them. The answer is the
// bytes from the first refused to the end. No state, no locks.
#include "rts/gencode/crtn04.h"

#include "rts/core/rtexport.h"
#include "rts/gencode/crtnclass.h"

RT_MODULE_VERSION("crtn04");

namespace {

constexpr auto letters = crtn_alphabetic<kClsSpace | kClsUpper | kClsLower>;
constexpr auto lower = crtn_alphabetic<kClsSpace | kClsLower>;
constexpr auto upper = crtn_alphabetic<kClsSpace | kClsUpper>;

}  // namespace

CRTN04_ROWS(CRTN_CLASS_ENTRY, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_TWIN)
