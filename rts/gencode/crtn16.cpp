// The entries of the little-endian binary families 16 to 21 (table in crtn16.h): MOVE, unsigned
// and signed compares, ADD, SUBTRACT and the absolute difference on items of any length, each
// entry calling its worker of crtnbinary.h directly. No state, no locks.
#include "rts/gencode/crtn16.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnbinary.h"

RT_MODULE_VERSION("crtn16");

CRTN_BIN_FAMILY(CRTN16_OPS_ROWS, CRTN16_COMPARE_ROWS, CRTN16_SWAPPED_ROWS)
