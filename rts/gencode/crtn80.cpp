// The entries of family 80 (table in crtn80.h): ADD, SUBTRACT, negate, compare and scaling by
// powers of ten on 7 packed digits and a sign nibble in a 32-bit word, x in L2 and y in S,
// each a short sequence of word operations (crtnword.h). No state, no locks.
#include "rts/gencode/crtn80.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnword.h"

RT_MODULE_VERSION("crtn80");

CRTN80_ROWS(CRTN_WORD_ENTRY, CRTN_WORD_NONE, CRTN_WORD_NONE)
