// Integer square roots (family 86): crtn_isqrt32 and crtn_isqrt64, and their entries made from the
// family table (crtn86.h). Integer arithmetic only, so the root is exact for every value. No
// state, no locks.
#include "rts/gencode/crtn86.h"

#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn60.h"

RT_MODULE_VERSION("crtn86");

namespace {

// The root is built from its top bit down: bit is the square of the root bit being tried, and
// value keeps what is left of the radicand once the root found so far is squared away. The
// operands never exceed the radicand, so nothing wraps.
template <class Word>
Word isqrt(Word value) {
  Word root = 0;
  Word bit = Word{1} << (sizeof(Word) * 8 - 2);
  while (bit > value) bit >>= 2;
  while (bit != 0) {
    if (value >= root + bit) {
      value -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

}  // namespace

uint32_t crtn_isqrt32(uint32_t value) { return isqrt<uint32_t>(value); }
uint32_t crtn_isqrt64(uint64_t value) { return static_cast<uint32_t>(isqrt<uint64_t>(value)); }

#define CRTN86_ENTRY_WORD(n)                                                                     \
  extern "C" ZK_API int32_t _zK##n(int32_t value) {                                              \
    return static_cast<int32_t>(crtn_isqrt32(static_cast<uint32_t>(value)));                    \
  }
#define CRTN86_ENTRY_PAIR(n)                                                                     \
  extern "C" ZK_API int64_t _zK##n(int32_t low, int32_t high, ProgramFrame* frame) {             \
    const uint64_t root = crtn_isqrt64(crtn_pair(low, high));                                    \
    crtn_reg_set(frame, kWorkR2, root);                                                          \
    return static_cast<int64_t>(root);                                                           \
  }
#define CRTN86_ENTRY(n, shape) CRTN86_ENTRY_##shape(n)
#define CRTN86_NONE(...)

CRTN86_ROWS(CRTN86_ENTRY, CRTN86_NONE, CRTN86_NONE)
