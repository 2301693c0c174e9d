// The entries of family 66, the register divide, made from its table (crtn66.h): the pair goes
// into R2 and R2 := R2 / R1 (crtn_reg_divide). The answer is the zero-divisor flag; the quotient
// stays in R2, where generated code reads it. No state, no locks.
#include "rts/gencode/crtn66.h"

#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn60.h"

RT_MODULE_VERSION("crtn66");

namespace {

template <uint32_t flags>
inline int32_t divide(int32_t low, int32_t high, ProgramFrame* frame) {
  uint64_t quotient = crtn_pair(low, high);
  const int zero_divisor = crtn_reg_divide(crtn_reg(frame, kWorkR1), &quotient, flags);
  crtn_reg_set(frame, kWorkR2, quotient);
  return zero_divisor;
}

}  // namespace

#define CRTN66_DIVIDE(name, flags)                                                               \
  extern "C" ZK_API int32_t name(int32_t low, int32_t high, ProgramFrame* frame) {               \
    return divide<flags>(low, high, frame);                                                      \
  }
#define CRTN66_ENTRY(n, flags) CRTN66_DIVIDE(_zK##n, flags)
#define CRTN66_TWIN(n, flags) CRTN66_DIVIDE(_tMc##n, flags)
#define CRTN66_NONE(...)

CRTN66_ROWS(CRTN66_ENTRY, CRTN66_NONE, CRTN66_TWIN)
