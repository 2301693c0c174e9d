// Family 52 (table in crtn52.h): display items of the five sign positions to and from a 32-bit
// integer. Reading takes the digits' low nibbles and recognises the ASCII and the EBCDIC sign
// codes alike; writing goes through the shared crtn_int_to_display and then marks the sign of
// its position (crtnint32.h). No state, no locks.
#include "rts/gencode/crtn52.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnint32.h"

RT_MODULE_VERSION("crtn52");

namespace {

#define CRTN52_WORKER_TO_INT(n, sign)                                                            \
  inline int32_t w##n(const unsigned char* end, int32_t digits) {                                \
    return crtn_display_to_int32<DisplaySign::sign>(end, digits);                                \
  }
#define CRTN52_WORKER_TO_DISPLAY(n, sign, zone)                                                  \
  inline int32_t w##n(unsigned char* end, int32_t digits, int32_t value) {                       \
    return crtn_int32_to_display<DisplaySign::sign>(end, digits, static_cast<uint32_t>(value),   \
                                                    zone);                                       \
  }
#define CRTN52_WORKER(n, shape, ...) CRTN52_WORKER_##shape(n, __VA_ARGS__)
#define CRTN52_NONE(...)
CRTN52_ROWS(CRTN52_WORKER, CRTN52_NONE, CRTN52_NONE)

}  // namespace

#define CRTN52_ENTRY_TO_INT(n)                                                                   \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* end, int32_t digits) {                   \
    return w##n(end, digits);                                                                    \
  }
#define CRTN52_ENTRY_TO_DISPLAY(n)                                                               \
  extern "C" ZK_API int32_t _zK##n(unsigned char* end, int32_t digits, int32_t value) {          \
    return w##n(end, digits, value);                                                             \
  }
#define CRTN52_ENTRY(n, shape, ...) CRTN52_ENTRY_##shape(n)

CRTN52_ROWS(CRTN52_ENTRY, CRTN52_NONE, CRTN52_NONE)
