// IS NUMERIC on display items with a sign letter (family 02), made from the family table
// (crtn02.h). The sign byte is only checked for membership: a digit, "A"-"R", "{" or "}". A
// failing sign byte answers the whole length. No state, no locks.
#include "rts/gencode/crtn02.h"

#include "rts/core/rtexport.h"
#include "rts/gencode/crtnclass.h"
#include "rts/gencode/crtnworkers.h"

RT_MODULE_VERSION("crtn02");

namespace {

constexpr auto leading_letter = crtn_numeric<kClsDigit, CrtnSign::kFirst, kClsLetterSigned, true>;
constexpr auto trailing_letter = crtn_numeric<kClsDigit, CrtnSign::kLast, kClsLetterSigned, true>;
constexpr auto leading_letter_or_spaces = crtn_numeric_or_spaces<leading_letter, kClsSpace>;
constexpr auto trailing_letter_or_spaces = crtn_numeric_or_spaces<trailing_letter, kClsSpace>;

}  // namespace

CRTN02_ROWS(CRTN_CLASS_ENTRY, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_TWIN)
CRTN02_ROWS(CRTN_CLASS_HIDDEN, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_NO_DEFAULT)
