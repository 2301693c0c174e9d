// The entries of family b1, the size test for a store into an external floating-point item, made
// from its table (crtnb1.h); the worker is crtn_acc_exp_size_test (crtnstore). No state, no locks.
#include "rts/gencode/crtnb1.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnstore.h"

RT_MODULE_VERSION("crtnb1");

#define CRTNB1_ENTRY(n)                                                                          \
  extern "C" ZK_API int32_t _zK##n(int32_t length, int32_t scale, ProgramFrame* frame) {         \
    return crtn_acc_exp_size_test(length, scale, frame);                                         \
  }
#define CRTNB1_TWIN(n)                                                                           \
  extern "C" ZK_API int32_t _tMc##n(int32_t length, int32_t scale, ProgramFrame* frame) {        \
    return crtn_acc_exp_size_test(length, scale, frame);                                         \
  }
#define CRTNB1_NONE(...)

CRTNB1_ROWS(CRTNB1_ENTRY, CRTNB1_NONE, CRTNB1_TWIN)
