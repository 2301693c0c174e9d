// Family 51 (table in crtn51.h): display items of exactly N digits, N fixed by the entry, their
// sign in the zone of the last byte, to a 32-bit integer. The digit count is a constant, so each
// worker's digit reading unrolls to its few word loads. No state, no locks.
#include "rts/gencode/crtn51.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnint32.h"

RT_MODULE_VERSION("crtn51");

namespace {

#define CRTN51_WORKER(n, digits)                                                                 \
  inline int32_t w##n(const unsigned char* end) {                                                \
    return crtn_display_to_int32<DisplaySign::kTrailing>(end, digits);                           \
  }
#define CRTN51_NONE(...)
CRTN51_OWN_ROWS(CRTN51_WORKER, CRTN51_NONE, CRTN51_NONE)

}  // namespace

#define CRTN51_ENTRY(n, digits) \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* end) { return w##n(end); }

CRTN51_OWN_ROWS(CRTN51_ENTRY, CRTN51_NONE, CRTN51_NONE)
