// The entries of the big-endian binary families 10 to 15 (table in crtn10.h): MOVE, unsigned and
// signed compares, ADD, SUBTRACT and the absolute difference on items of any length, each entry
// calling its worker of crtnbinary.h directly. No state, no locks.
#include "rts/gencode/crtn10.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnbinary.h"

RT_MODULE_VERSION("crtn10");

CRTN_BIN_FAMILY(CRTN10_OPS_ROWS, CRTN10_COMPARE_ROWS, CRTN10_SWAPPED_ROWS)
