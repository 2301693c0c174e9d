// The display compares of families 23 and 24 (table in crtn23.h). Each answers how the item at the
// second address stands to the item at the first, the items aligned at their last digit and the
// shorter one taken as continued upwards with zone-0 digits. The unsigned compares answer the
// difference of the two deciding bytes (second side minus first); the signed ones -1, 0 or +1,
// with +0 equal to -0. Entries answer twice the value. No state, no locks.
#include "rts/gencode/crtn23.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtndecimal.h"
#include "rts/gencode/crtnworkers.h"

RT_MODULE_VERSION("crtn23");

namespace {

using Item = const unsigned char*;

template <unsigned char kZone>
inline int32_t compare_unsigned(Item first, Item second, int32_t l1, int32_t l2) {
  return crtn_compare_heads(first, second, crtn_length(l1), crtn_length(l2), 0, kZone);
}

template <unsigned char kZone>
inline int32_t compare_signed(Item first, Item second, int32_t l1, int32_t l2) {
  return crtn_compare_signed<crtn_zone_negative, crtn_display_zero, 0>(
      first, second, crtn_length(l1), crtn_length(l2), kZone);
}

CRTN23_ROWS(CRTN_DECIMAL_COMPARE_WORKER, CRTN_DECIMAL_NONE, CRTN_DECIMAL_NONE)

}  // namespace

CRTN23_ROWS(CRTN_DECIMAL_COMPARE_ENTRY, CRTN_DECIMAL_COMPARE_DEFAULT, CRTN_DECIMAL_NONE)
CRTN23_ROWS(CRTN_DECIMAL_COMPARE_HIDDEN, CRTN_DECIMAL_NONE, CRTN_DECIMAL_NONE)
