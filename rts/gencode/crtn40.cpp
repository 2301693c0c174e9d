// The entries of family 40, the size test before a store, made from its table (crtn40.h); the
// worker is crtn_acc_size_test (crtnstore). No state, no locks.
#include "rts/gencode/crtn40.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnstore.h"

RT_MODULE_VERSION("crtn40");

#define CRTN40_ENTRY(n)                                                                          \
  extern "C" ZK_API int32_t _zK##n(int32_t code, int32_t scale, ProgramFrame* frame) {           \
    return crtn_acc_size_test(code, scale, frame);                                               \
  }
#define CRTN40_DEFAULT(n, m)                                                                     \
  extern "C" ZK_API int32_t _zK##n(int32_t code, ProgramFrame* frame) {                          \
    return crtn_acc_size_test(code, kScaleInteger, frame);                                       \
  }
#define CRTN40_TWIN(n)                                                                           \
  extern "C" ZK_API int32_t _tMc##n(int32_t code, int32_t scale, ProgramFrame* frame) {          \
    return crtn_acc_size_test(code, scale, frame);                                               \
  }

CRTN40_ROWS(CRTN40_ENTRY, CRTN40_DEFAULT, CRTN40_TWIN)
