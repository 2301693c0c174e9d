// Sign letters of display numbers: a trailing or leading digit whose sign is carried as a letter
// ("{", "A"-"I" positive, "}", "J"-"R" negative) rather than as a zone. Owns no state.
#include "cobgen.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("crtnsign");

uint8_t crtn_sign_letter_to_zone(uint8_t letter) {
  if (letter >= 'A' && letter <= 'I') return static_cast<uint8_t>(letter - 0x10);
  if (letter >= 'J' && letter <= 'R') return static_cast<uint8_t>(letter + 0x27);
  if (letter == '{') return 0x30;
  if (letter == '}') return 0x70;
  return letter;
}
