// IS NUMERIC on EBCDIC display items (family 84), made from the family table (crtn84.h): digits
// 0xF0-0xF9, an embedded sign byte of zone C or D (some tests also F) with a digit 0-9, a
// separate sign 0x4E or 0x60, and the forms that also accept an item of spaces (0x40). No state,
// no locks.
#include "rts/gencode/crtn84.h"

#include "rts/core/rtexport.h"
#include "rts/gencode/crtnclass.h"
#include "rts/gencode/crtnworkers.h"

RT_MODULE_VERSION("crtn84");

namespace {

struct Ebcdic : CrtnDisplayForms<kClsEDigit, kClsEZoneCD, kClsESeparate, kClsESpace> {
  static constexpr auto trailing_cf = crtn_numeric<kClsEDigit, CrtnSign::kLast, kClsEZoneCF>;
  static constexpr auto leading_cdf = crtn_numeric<kClsEDigit, CrtnSign::kFirst, kClsEZoneCDF>;
  static constexpr auto trailing_cdf = crtn_numeric<kClsEDigit, CrtnSign::kLast, kClsEZoneCDF>;
};

}  // namespace

#define CRTN84_ENTRY(n, test) CRTN_CLASS_ENTRY(n, Ebcdic::test)
#define CRTN84_TWIN(n, test) CRTN_CLASS_TWIN(n, Ebcdic::test)
CRTN84_ROWS(CRTN84_ENTRY, CRTN_CLASS_NO_DEFAULT, CRTN84_TWIN)
#define CRTN84_HIDDEN(n, test) CRTN_CLASS_HIDDEN(n, Ebcdic::test)
CRTN84_ROWS(CRTN84_HIDDEN, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_NO_DEFAULT)
