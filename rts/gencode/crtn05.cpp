// Sign letters of display numbers: a trailing or leading digit whose sign is carried as a letter
// ("{", "A"-"I" positive, "}", "J"-"R" negative) rather than as a zone, to and from the zoned
// byte; and the IS DBCS class test of family 05, made from its table (crtn05.h). Owns no state.
#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn05.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtnclass.h"

RT_MODULE_VERSION("crtn05");

uint8_t crtn_sign_letter_to_zone(uint8_t letter) { return crtn_letter_zone(letter); }

// The 0x40 bit of the zone is the sign (zone 3 becomes 7 for a negative ASCII digit).
uint8_t crtn_zone_to_sign_letter(uint8_t zoned) {
  const uint8_t digit = zoned & 0x0F;
  if (zoned & 0x40) return digit == 0 ? '}' : static_cast<uint8_t>(0x49 + digit);
  return digit == 0 ? '{' : static_cast<uint8_t>(0x40 + digit);
}

// --- IS DBCS -------------------------------------------------------------------------------------

namespace {

// True (0) when the multi-byte count of the character support takes in the whole item, else 1.
// That count reads the innermost active program's flags (whether single-byte spaces count), not
// the frame the entry is given.
int32_t dbcs_only(CrtnItem start, int32_t length) {
  return xe_mbcs_char_count(start, length) == length ? 0 : 1;
}

}  // namespace

CRTN05_ROWS(CRTN_CLASS_ENTRY_FRAME, CRTN_CLASS_NO_DEFAULT, CRTN_CLASS_TWIN_FRAME)
