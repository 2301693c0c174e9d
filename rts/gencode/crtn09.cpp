// The double-byte moves of family 09 (table in crtn09.h): converting moves, which turn each
// single-byte character of the source into its double-byte form through the calling program's
// table and keep double-byte characters, and plain copies padded with the double-byte space.
// Targets are written in ascending address order (crtnbytes.h); a negative length counts as 0.
//
// No move writes past its target: a double-byte character or space that would cross the target's
// end is cut there, as an ALL fill cuts its pattern, so an odd target length is filled exactly.
// Whether two source bytes are one double-byte character is the locale's answer through
// xe_dbcs_is_space, which reads the compile flags of the thread's innermost active program.
// No state, no locks.
#include "rts/gencode/crtn09.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnbytes.h"

RT_MODULE_VERSION("crtn09");

namespace {

using Source = const unsigned char*;
using Target = unsigned char*;
using Table = const unsigned char*;

// Converts the source into the target's first bytes until either ends; answers the bytes
// written. A double-byte character taken as it is stays; one that must be converted (two
// single-byte spaces, a two-byte character of width 1) becomes the entry of its second byte; any
// other byte the entry of itself.
size_t convert(Source source, size_t n, Target target, size_t size, Table table) {
  size_t in = 0, out = 0;
  while (out < size && in < n) {
    unsigned char unit[2];
    int32_t converted = 0;
    if (n - in >= 2 && xe_dbcs_is_space(source + in, static_cast<int32_t>(n - in), &converted)) {
      const unsigned char* from = converted ? table + 2 * source[in + 1] : source + in;
      unit[0] = from[0];
      unit[1] = from[1];
      in += 2;
    } else {
      unit[0] = table[2 * source[in]];
      unit[1] = table[2 * source[in] + 1];
      in += 1;
    }
    target[out++] = unit[0];
    if (out < size) target[out++] = unit[1];
  }
  return out;
}

// Fills n target bytes with the double-byte space repeated from its first byte.
void fill_space(Target target, size_t n, Table table) {
  const unsigned char space[2] = {table[kDbcsSpaceEntry], table[kDbcsSpaceEntry + 1]};
  crtn_fill_pattern(target, n, space, 2);
}

inline void converting(Source s, Target t, int32_t l1, int32_t l2, const ProgramFrame* frame) {
  const Table table = crtn_dbcs_table(frame);
  const size_t size = crtn_length(l2);
  const size_t written = convert(s, crtn_length(l1), t, size, table);
  fill_space(t + written, size - written, table);
}

// The bytes written repeat from the target's start to its end. An empty source wrote nothing to
// repeat: the target gets the double-byte space, as the padded move gives it.
inline void converting_all(Source s, Target t, int32_t l1, int32_t l2,
                           const ProgramFrame* frame) {
  const Table table = crtn_dbcs_table(frame);
  const size_t size = crtn_length(l2);
  const size_t written = convert(s, crtn_length(l1), t, size, table);
  if (written == 0) {
    fill_space(t, size, table);
    return;
  }
  crtn_fill_pattern(t + written, size - written, t, written);
}

inline void plain(Source s, Target t, int32_t l1, int32_t l2, const ProgramFrame* frame) {
  const size_t n = crtn_length(l1), size = crtn_length(l2);
  if (size <= n) {
    crtn_copy_up(t, s, size);
    return;
  }
  crtn_copy_up(t, s, n);
  fill_space(t + n, size - n, crtn_dbcs_table(frame));
}

inline void plain_justified(Source s, Target t, int32_t l1, int32_t l2,
                            const ProgramFrame* frame) {
  const size_t n = crtn_length(l1), size = crtn_length(l2);
  if (size <= n) {
    crtn_copy_up(t, s + (n - size), size);
    return;
  }
  fill_space(t, size - n, crtn_dbcs_table(frame));  // before the copy, which may read it back
  crtn_copy_up(t + (size - n), s, n);
}

#define CRTN09_WORKER(n, move)                                                                   \
  inline void w##n(Source s, Target t, int32_t l1, int32_t l2, const ProgramFrame* f) {         \
    move(s, t, l1, l2, f);                                                                      \
  }
#define CRTN09_NONE(...)
CRTN09_ROWS(CRTN09_WORKER, CRTN09_NONE, CRTN09_NONE)

}  // namespace

#define CRTN09_CALL(prefix, n)                                                                   \
  extern "C" ZK_API void prefix##n(Source s, Target t, int32_t l1, int32_t l2, ProgramFrame* f) { \
    w##n(s, t, l1, l2, f);                                                                      \
  }
#define CRTN09_ENTRY(n, move) CRTN09_CALL(_zK, n)
#define CRTN09_TWIN(n) CRTN09_CALL(_tMc, n)

CRTN09_ROWS(CRTN09_ENTRY, CRTN09_NONE, CRTN09_TWIN)
