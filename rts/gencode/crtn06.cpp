// The alphanumeric moves of family 06 (table in crtn06.h): copies padded with spaces, JUSTIFIED
// RIGHT, ALL literals, a fill byte and byte-reversing copies. Every target is written in ascending
// address order, so a target overlapping its source re-reads what it already wrote (crtnbytes.h);
// a negative length counts as 0. Each entry calls its worker directly. No state, no locks.
#include "rts/gencode/crtn06.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnbytes.h"

RT_MODULE_VERSION("crtn06");

namespace {

using Source = const unsigned char*;
using Target = unsigned char*;

// The first min(L1, L2) source bytes, then spaces to the target's end.
template <unsigned char kSpace>
inline void padded(Source source, Target target, int32_t source_length, int32_t target_length) {
  const size_t n = crtn_length(source_length), size = crtn_length(target_length);
  const size_t copied = n < size ? n : size;
  crtn_copy_up(target, source, copied);
  if (size > copied) std::memset(target + copied, kSpace, size - copied);
}

// The last L2 source bytes, or spaces first and the whole source after them.
template <unsigned char kSpace>
inline void justified(Source source, Target target, int32_t source_length, int32_t target_length) {
  const size_t n = crtn_length(source_length), size = crtn_length(target_length);
  if (n > size) {
    crtn_copy_up(target, source + (n - size), size);
    return;
  }
  std::memset(target, kSpace, size - n);  // before the copy, which may read these bytes back
  crtn_copy_up(target + (size - n), source, n);
}

// Target byte i from source byte L1-1-i for i below min(L1, L2), then spaces. The source is read
// downwards while the target is written upwards, so the plain loop is the definition.
template <unsigned char kSpace>
inline void reversed_padded(Source source, Target target, int32_t source_length,
                            int32_t target_length) {
  const size_t n = crtn_length(source_length), size = crtn_length(target_length);
  const size_t copied = n < size ? n : size;
  for (size_t i = 0; i < copied; ++i) target[i] = source[n - 1 - i];
  if (size > copied) std::memset(target + copied, kSpace, size - copied);
}

// The pattern (at least one byte; an empty one writes nothing) repeated over L2 bytes.
inline void all_literal(Source pattern, Target target, int32_t pattern_length,
                        int32_t target_length) {
  const size_t length = crtn_length(pattern_length), size = crtn_length(target_length);
  if (length == 0) return;
  crtn_fill_pattern(target, size, pattern, length);
}

inline void fill_byte(Target target, int32_t length, int32_t fill) {
  const size_t size = crtn_length(length);
  if (size != 0) std::memset(target, static_cast<unsigned char>(fill), size);
}

inline void reversed(Source source, Target target, int32_t length) {
  const size_t n = crtn_length(length);
  for (size_t i = 0; i < n; ++i) target[i] = source[n - 1 - i];
}

// The worker of each entry, w<nnnn>, shared by the entry and its twin.
#define CRTN06_WORKER_MOVE(n, move)                                                              \
  inline void w##n(Source s, Target t, int32_t l1, int32_t l2) { move(s, t, l1, l2); }
#define CRTN06_WORKER_FILL(n, move)                                                              \
  inline void w##n(Target t, int32_t l2, int32_t fill) { move(t, l2, fill); }
#define CRTN06_WORKER_REVERSE(n, move)                                                           \
  inline void w##n(Source s, Target t, int32_t l1) { move(s, t, l1); }
#define CRTN06_WORKER(n, shape, move) CRTN06_WORKER_##shape(n, move)
#define CRTN06_NONE(...)
CRTN06_ROWS(CRTN06_WORKER, CRTN06_NONE, CRTN06_NONE)

}  // namespace

#define CRTN06_CALL_MOVE(prefix, n)                                                              \
  extern "C" ZK_API void prefix##n(Source s, Target t, int32_t l1, int32_t l2) {                 \
    w##n(s, t, l1, l2);                                                                         \
  }
#define CRTN06_CALL_FILL(prefix, n)                                                              \
  extern "C" ZK_API void prefix##n(Target t, int32_t l2, int32_t fill) { w##n(t, l2, fill); }
#define CRTN06_CALL_REVERSE(prefix, n)                                                           \
  extern "C" ZK_API void prefix##n(Source s, Target t, int32_t l1) { w##n(s, t, l1); }
#define CRTN06_ENTRY(n, shape, move) CRTN06_CALL_##shape(_zK, n)
#define CRTN06_TWIN(n, shape) CRTN06_CALL_##shape(_tMc, n)

CRTN06_ROWS(CRTN06_ENTRY, CRTN06_NONE, CRTN06_TWIN)
