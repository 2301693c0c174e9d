// The double-byte compare of family 82 (table in crtn82.h): two items compared byte by byte as
// raw unsigned values over their common length, the rest of the longer one against the
// double-byte space of the calling program's table (crtn09.h) laid over it. Answers -1, 0 or +1
// as the item at the second address stands to the item at the first; the entry twice the value,
// the twin the value. No state, no locks.
#include "rts/gencode/crtn82.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn09.h"
#include "rts/gencode/crtnbytes.h"

RT_MODULE_VERSION("crtn82");

namespace {

using Item = const unsigned char*;

inline int32_t padded_dbcs(Item first, Item second, int32_t first_length, int32_t second_length,
                           const ProgramFrame* frame) {
  const size_t n1 = crtn_length(first_length), n2 = crtn_length(second_length);
  const size_t common = n1 < n2 ? n1 : n2;
  if (const int c = std::memcmp(second, first, common); c != 0) return c < 0 ? -1 : 1;
  if (n1 == n2) return 0;
  const unsigned char* space = crtn_dbcs_table(frame) + kDbcsSpaceEntry;
  if (n2 > common) return crtn_compare_pattern(second + common, n2 - common, space, 2);
  return -crtn_compare_pattern(first + common, n1 - common, space, 2);
}

CRTN82_ROWS(CRTN_FRAME_COMPARE_WORKER, CRTN_ROW_NONE, CRTN_ROW_NONE)

}  // namespace

CRTN82_ROWS(CRTN_FRAME_COMPARE_ENTRY, CRTN_ROW_NONE, CRTN_FRAME_COMPARE_TWIN)
