// External floating-point items parsed as text into accumulator A, family a7 (rows in crtna7.h),
// through the parser of crtn47. No state, no locks, no allocation.
#include "rts/gencode/crtna7.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn47.h"

RT_MODULE_VERSION("crtna7");

#define CRTNA7_CALL(prefix, n, symbols)                                                          \
  extern "C" ZK_API int32_t prefix##n(const unsigned char* a2, int32_t l1, ProgramFrame* frame) { \
    return crtn_numeric_text_parse(a2, l1, frame, work_acc_a(frame), kFormNormal, nullptr, 0,    \
                                   kParseExtFloatItem, symbols);                                 \
  }
#define CRTNA7_ENTRY(n, symbols) CRTNA7_CALL(_zK, n, symbols)
#define CRTNA7_TWIN(n, symbols) CRTNA7_CALL(_tMc, n, symbols)
#define CRTNA7_NONE(...)
CRTNA7_ROWS(CRTNA7_ENTRY, CRTNA7_NONE, CRTNA7_TWIN)
