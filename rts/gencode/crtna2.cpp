// The entries of families a2-a5, a9 and b0 (table in crtna2.h): each moves its operands to the
// worker in crtnfloat.cpp. No state, no locks, no allocation.
#include "rts/gencode/crtna2.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnfloat.h"

// Turns each table row into one exported function. The row's shape word picks the macro that
// writes the signature and the worker call, and the prefix passed in tells entry from twin, so the
// two share one body. Accumulators are found through the frame, where loads and conversions leave
// their result.
RT_MODULE_VERSION("crtna2");

namespace {

// The offset is added before the cast, so it is not scaled by the size of an accumulator.
inline DecimalAccumulator* target_acc(ProgramFrame* frame, ptrdiff_t target) {
  return reinterpret_cast<DecimalAccumulator*>(work_base(frame) + target);
}

}  // namespace

// Source and destination are the same accumulator, so the worker must allow converting in place.
#define CRTNA2_SHAPE_CONVERT(prefix, n, target)                                                  \
  extern "C" ZK_API void prefix##n(ProgramFrame* frame) {                                        \
    crtn_acc_to_double(target_acc(frame, target), target_acc(frame, target));                    \
  }
#define CRTNA2_SHAPE_LOAD1(prefix, n, target)                                                    \
  extern "C" ZK_API void prefix##n(const unsigned char* item, ProgramFrame* frame) {             \
    crtn_acc_load_comp1(item, target_acc(frame, target), frame);                                 \
  }
#define CRTNA2_SHAPE_LOAD2(prefix, n, target)                                                    \
  extern "C" ZK_API void prefix##n(const unsigned char* item, ProgramFrame* frame) {             \
    crtn_acc_load_comp2(item, target_acc(frame, target), frame);                                 \
  }
// The row's target is not used: the worker gets only the item and the frame, so changing the
// target in a STORE row changes nothing.
#define CRTNA2_SHAPE_STORE1(prefix, n, target)                                                   \
  extern "C" ZK_API void prefix##n(unsigned char* item, ProgramFrame* frame) {                   \
    crtn_acc_store_comp1(item, frame);                                                           \
  }
#define CRTNA2_SHAPE_STORE2(prefix, n, target)                                                   \
  extern "C" ZK_API void prefix##n(unsigned char* item, ProgramFrame* frame) {                   \
    crtn_acc_store_comp2(item, frame);                                                           \
  }
// Unlike LOAD1 and LOAD2, the frame serves only to find the target and is not handed on.
#define CRTNA2_SHAPE_EXTERNAL(prefix, n, target)                                                 \
  extern "C" ZK_API void prefix##n(const unsigned char* item, int32_t length,                    \
                                   ProgramFrame* frame) {                                        \
    crtn_acc_load_ext_float(item, length, target_acc(frame, target));                            \
  }
// The target is ignored here too, as in the STORE shapes.
#define CRTNA2_SHAPE_SIZE1(prefix, n, target)                                                    \
  extern "C" ZK_API int32_t prefix##n(ProgramFrame* frame) { return crtn_acc_comp1_size_test(frame); }
#define CRTNA2_SHAPE_SIZE2(prefix, n, target)                                                    \
  extern "C" ZK_API int32_t prefix##n(ProgramFrame* frame) { return crtn_acc_comp2_size_test(frame); }

// For example, ENTRY(a301, LOAD1, kWorkAccB) becomes CRTNA2_SHAPE_LOAD1(_zK, a301, kWorkAccB),
// which defines _zKa301.
#define CRTNA2_ENTRY(n, shape, target) CRTNA2_SHAPE_##shape(_zK, n, target)
#define CRTNA2_TWIN(n, shape, target) CRTNA2_SHAPE_##shape(_tMc, n, target)
#define CRTNA2_NONE(...)

// The shape macros must be defined above this expansion; a row without TWIN, such as a305, yields
// only its _zK name.
CRTNA2_ROWS(CRTNA2_ENTRY, CRTNA2_NONE, CRTNA2_TWIN)
