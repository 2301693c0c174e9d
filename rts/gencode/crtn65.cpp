// The entries of family 65, the register multiply, made from its table (crtn65.h): the pair goes
// into R2, R2 := R2 x R1 (crtn_reg_multiply), and R2 is the answer. No state, no locks.
#include "rts/gencode/crtn65.h"

#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn60.h"

RT_MODULE_VERSION("crtn65");

namespace {

inline int64_t multiply(int32_t low, int32_t high, ProgramFrame* frame) {
  const uint64_t product = crtn_reg_multiply(crtn_reg(frame, kWorkR1), crtn_pair(low, high));
  crtn_reg_set(frame, kWorkR2, product);
  return static_cast<int64_t>(product);
}

}  // namespace

#define CRTN65_MULTIPLY(name)                                                                    \
  extern "C" ZK_API int64_t name(int32_t low, int32_t high, ProgramFrame* frame) {               \
    return multiply(low, high, frame);                                                           \
  }
#define CRTN65_ENTRY(n) CRTN65_MULTIPLY(_zK##n)
#define CRTN65_TWIN(n) CRTN65_MULTIPLY(_tMc##n)
#define CRTN65_NONE(...)

CRTN65_ROWS(CRTN65_ENTRY, CRTN65_NONE, CRTN65_TWIN)
