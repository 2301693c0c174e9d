// The entries of the accumulator families 33 to 38, made from the family table (crtn33.h): each
// entry takes its operands, finds accumulator A or B in the caller's work area and calls its load
// worker (crtnacc) directly; a default entry calls its continuation's worker with scale code 20;
// a twin is its entry under the ordinary-call name. Nothing here calls an exported name, so no
// call leaves the library's own code. No state, no locks.
#include "rts/gencode/crtn33.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnacc.h"

RT_MODULE_VERSION("crtn33");

namespace {

using Item = const unsigned char*;

// Load operations of the rows: an item (its end unless the row says start) with its length.
inline void disp_unsigned(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_display(end, digits, scale, acc, 0);
}
inline void disp_trailing(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_display(end, digits, scale, acc, end[-1]);
}
// The end includes the sign byte after the digits.
inline void disp_trailing_separate(Item end, int32_t digits, int32_t scale,
                                   DecimalAccumulator* acc) {
  crtn_acc_load_display(end - 1, digits, scale, acc, static_cast<uint32_t>(end[-1]) << 2);
}
inline void disp_leading(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_display(end, digits, scale, acc, end[-digits]);
}
// The sign byte stands before the digits.
inline void disp_leading_separate(Item end, int32_t digits, int32_t scale,
                                  DecimalAccumulator* acc) {
  crtn_acc_load_display(end, digits, scale, acc, static_cast<uint32_t>(end[-digits - 1]) << 2);
}
// From the item's start: of 40 digits or more only the last 39.
inline void disp_last39(Item start, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  constexpr int32_t kLast = kAccDigits - 1;
  if (digits > kLast) {
    start += digits - kLast;
    digits = kLast;
  }
  crtn_acc_load_display(start + digits, digits, scale, acc, 0);
}
inline void letter_trailing(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_sign_letter(end, digits, scale, acc, false);
}
inline void letter_leading(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_sign_letter(end, digits, scale, acc, true);
}
inline void binary_be(Item end, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_binary(end, bytes, scale, acc, 0);
}
inline void binary_be_signed(Item end, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_binary(end, bytes, scale, acc, kBinarySigned);
}
inline void binary_le(Item start, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_binary(start, bytes, scale, acc, kBinaryLittleEndian);
}
inline void binary_le_signed(Item start, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_binary(start, bytes, scale, acc, kBinaryLittleEndian | kBinarySigned);
}
inline void packed(Item end, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_packed(end, bytes, scale, acc, false);
}
inline void packed_no_sign(Item end, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_packed(end, bytes, scale + 1, acc, true);
}
inline void int_unsigned(int32_t value, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_int32(static_cast<uint32_t>(value), scale, acc, 0);
}
inline void int_signed(int32_t value, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_int32(static_cast<uint32_t>(value), scale, acc, kBinarySigned);
}

// The worker of each entry, w<nnnn>, shared by the entry, its default and its twin.
#define CRTN33_WORKER_ITEM(n, target, load)                                                      \
  inline void w##n(Item item, int32_t length, int32_t scale, ProgramFrame* frame) {             \
    load(item, length, scale, target(frame));                                                   \
  }
#define CRTN33_WORKER_START(n, target, load)                                                     \
  inline void w##n(Item item, int32_t length, ProgramFrame* frame) {                            \
    load(item, length, kScaleInteger, target(frame));                                           \
  }
#define CRTN33_WORKER_VALUE(n, target, load)                                                     \
  inline void w##n(int32_t scale, int32_t value, ProgramFrame* frame) {                         \
    load(value, scale, target(frame));                                                          \
  }
#define CRTN33_WORKER(n, shape, target, load) CRTN33_WORKER_##shape(n, target, load)
#define CRTN33_NONE(...)
CRTN33_ROWS(CRTN33_WORKER, CRTN33_NONE, CRTN33_NONE)

}  // namespace

#define CRTN33_ENTRY_ITEM(n)                                                                     \
  extern "C" ZK_API void _zK##n(Item item, int32_t length, int32_t scale, ProgramFrame* frame) { \
    w##n(item, length, scale, frame);                                                           \
  }
#define CRTN33_ENTRY_START(n)                                                                    \
  extern "C" ZK_API void _zK##n(Item item, int32_t length, ProgramFrame* frame) {                \
    w##n(item, length, frame);                                                                  \
  }
#define CRTN33_ENTRY_VALUE(n)                                                                    \
  extern "C" ZK_API void _zK##n(int32_t scale, int32_t value, ProgramFrame* frame) {             \
    w##n(scale, value, frame);                                                                  \
  }
#define CRTN33_ENTRY(n, shape, target, load) CRTN33_ENTRY_##shape(n)
#define CRTN33_DEFAULT_ITEM(n, m)                                                                \
  extern "C" ZK_API void _zK##n(Item item, int32_t length, ProgramFrame* frame) {                \
    w##m(item, length, kScaleInteger, frame);                                                   \
  }
#define CRTN33_DEFAULT_VALUE(n, m)                                                               \
  extern "C" ZK_API void _zK##n(int32_t value, ProgramFrame* frame) {                            \
    w##m(kScaleInteger, value, frame);                                                          \
  }
#define CRTN33_TWIN_ITEM(n)                                                                      \
  extern "C" ZK_API void _tMc##n(Item item, int32_t length, int32_t scale, ProgramFrame* frame) { \
    w##n(item, length, scale, frame);                                                           \
  }
#define CRTN33_TWIN(n, shape) CRTN33_TWIN_##shape(n)

CRTN33_ITEM_ROWS(CRTN33_ENTRY, CRTN33_DEFAULT_ITEM, CRTN33_TWIN)
CRTN33_VALUE_ROWS(CRTN33_ENTRY, CRTN33_DEFAULT_VALUE, CRTN33_TWIN)
