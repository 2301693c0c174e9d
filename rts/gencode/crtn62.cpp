// The entries of family 62, a work register multiplied by a power of ten, made from its table
// (crtn62.h) with the entry shapes of crtn60.h. The product keeps its low 64 bits. No state, no
// locks.
#include "rts/gencode/crtn62.h"

#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn60.h"

RT_MODULE_VERSION("crtn62");

namespace {

uint64_t scale_up(uint64_t value, int32_t power) { return value * crtn_power_of_ten(power); }

}  // namespace

CRTN62_ROWS(CRTN_POWER_ENTRY, CRTN_POWER_NONE, CRTN_POWER_NONE)
