// Family 69 (table in crtn69.h): the last three to six digits of a display item as an unsigned
// 32-bit integer, the item given by its end. No state, no locks.
#include "rts/gencode/crtn69.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnint32.h"

RT_MODULE_VERSION("crtn69");

namespace {

#define CRTN69_WORKER(n, digits)                                                                 \
  inline int32_t w##n(const unsigned char* end) {                                                \
    return static_cast<int32_t>(crtn_display_value(end - digits, digits));                       \
  }
#define CRTN69_NONE(...)
CRTN69_ROWS(CRTN69_WORKER, CRTN69_NONE, CRTN69_NONE)

}  // namespace

#define CRTN69_ENTRY(n, digits) \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* end) { return w##n(end); }

CRTN69_ROWS(CRTN69_ENTRY, CRTN69_NONE, CRTN69_NONE)
