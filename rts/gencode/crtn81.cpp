// The entries of family 81 (table in crtn81.h): ADD, SUBTRACT, negate, compare and scaling by
// powers of ten on 15 packed digits and a sign nibble in the 64-bit work registers,
// each a short sequence of word operations (crtnword.h). No state, no locks.
#include "rts/gencode/crtn81.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnword.h"

RT_MODULE_VERSION("crtn81");

CRTN81_ROWS(CRTN_WORD_ENTRY, CRTN_WORD_NONE, CRTN_WORD_NONE)
