// The entries of family 79 (table in crtn79.h): ADD, SUBTRACT, negate, compare and scaling by
// powers of ten on 8 display digits in the 64-bit work registers, ASCII and EBCDIC,
// each a short sequence of word operations (crtnword.h). No state, no locks.
#include "rts/gencode/crtn79.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnword.h"

RT_MODULE_VERSION("crtn79");

CRTN79_ROWS(CRTN_WORD_ENTRY, CRTN_WORD_NONE, CRTN_WORD_NONE)
