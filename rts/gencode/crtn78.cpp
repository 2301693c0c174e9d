// The entries of family 78 (table in crtn78.h): ADD, SUBTRACT, negate, compare and scaling by
// powers of ten on 4 display digits in a 32-bit word, ASCII and EBCDIC, x in L2 and y in S,
// each a short sequence of word operations (crtnword.h). No state, no locks.
#include "rts/gencode/crtn78.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnword.h"

RT_MODULE_VERSION("crtn78");

CRTN78_FAMILY_ROWS(CRTN_WORD_ENTRY, CRTN_WORD_NONE, CRTN_WORD_NONE)
