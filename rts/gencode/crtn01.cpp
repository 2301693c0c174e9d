// IS NUMERIC on ASCII display items (family 01), made from the family table (crtn01.h): digits
// 0x30-0x39, an embedded sign byte that is a digit or a digit with the 0x40 bit set (0x70-0x79),
// a separate sign "+" or "-", and the forms that also accept an item of spaces. No state, no
// locks.
#include "rts/gencode/crtn01.h"

#include "rts/core/rtexport.h"
#include "rts/gencode/crtnclass.h"
#include "rts/gencode/crtnworkers.h"

RT_MODULE_VERSION("crtn01");

namespace {

struct Ascii : CrtnDisplayForms<kClsDigit, kClsAsciiSigned, kClsSeparate, kClsSpace> {
  // Only the low four bits of each byte are examined; a failure answers 1.
  static int32_t low_nibbles(CrtnItem end, int32_t length) {
    return crtn_scan_back(end, length, kClsLowNibble) == 0 ? 0 : 1;
  }
};

}  // namespace

#define CRTN01_ENTRY(n, test) CRTN_CLASS_ENTRY(n, Ascii::test)
#define CRTN01_TWIN(n, test) CRTN_CLASS_TWIN(n, Ascii::test)
CRTN01_ROWS(CRTN01_ENTRY, CRTN_CLASS_NO_DEFAULT, CRTN01_TWIN)
#define CRTN01_HIDDEN(n, test) CRTN_CLASS_HIDDEN(n, Ascii::test)
CRTN01_ROWS(CRTN01_HIDDEN, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_NO_DEFAULT)
