// The display MOVE with zero fill of family 22 (table in crtn22.h): a display item into a longer
// one gets leading zone-0 digits, into a shorter one loses its leading digits; the source bytes
// travel with their zones; the trailing rows then write the count of "0" digits the scale of the
// target asks for. No state, no locks.
#include "rts/gencode/crtn22.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtndecimal.h"

RT_MODULE_VERSION("crtn22");

namespace {

using Item = const unsigned char*;

// The target has digits + difference bytes (at least 1); trailing zone digits follow them.
inline void move_filled(Item source, unsigned char* target, int32_t digits, int32_t difference,
                        int32_t trailing, unsigned char zone) {
  if (difference > 0) {
    std::memset(target, zone, static_cast<size_t>(difference));
    target += difference;
  } else {
    source -= difference;
  }
  const int32_t copied = difference > 0 ? digits : digits + difference;
  std::memmove(target, source, crtn_length(copied));
  if (trailing > 0) std::memset(target + copied, zone, static_cast<size_t>(trailing));
}

#define CRTN22_WORKER(n, zone, shape)                                                            \
  inline void w##n(Item source, unsigned char* target, int32_t digits, int32_t difference,      \
                   int32_t trailing) {                                                          \
    move_filled(source, target, digits, difference, trailing, zone);                           \
  }
#define CRTN22_NONE(...)
CRTN22_ROWS(CRTN22_WORKER, CRTN22_NONE, CRTN22_NONE)

}  // namespace

#define CRTN22_ENTRY_PLAIN(n)                                                                    \
  extern "C" ZK_API void _zK##n(Item source, unsigned char* target, int32_t digits,             \
                                int32_t difference) {                                           \
    w##n(source, target, digits, difference, 0);                                                \
  }
#define CRTN22_ENTRY_TRAILING(n)                                                                 \
  extern "C" ZK_API void _zK##n(Item source, unsigned char* target, int32_t digits,             \
                                int32_t difference, int32_t trailing) {                         \
    w##n(source, target, digits, difference, trailing);                                         \
  }
#define CRTN22_ENTRY(n, zone, shape) CRTN22_ENTRY_##shape(n)
#define CRTN22_TWIN(n)                                                                           \
  extern "C" ZK_API void _tMc##n(Item source, unsigned char* target, int32_t digits,            \
                                 int32_t difference) {                                          \
    w##n(source, target, digits, difference, 0);                                                \
  }

CRTN22_ROWS(CRTN22_ENTRY, CRTN22_NONE, CRTN22_TWIN)
