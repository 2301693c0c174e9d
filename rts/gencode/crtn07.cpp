// The alphanumeric compares of family 07 (table in crtn07.h). Each answers how the item at the
// second address stands to the item at the first: negative lower, 0 equal, positive higher, bytes
// compared unsigned. The padded compares answer -1 or +1 for a difference within the common
// length, and the difference of the two bytes (second side minus first, the padding standing for
// the shorter item) for one in the padding; the pattern compares -1 or +1. Entries answer twice
// the value, twins the value. No state, no locks.
#include "rts/gencode/crtn07.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnbytes.h"

RT_MODULE_VERSION("crtn07");

namespace {

using Item = const unsigned char*;

template <unsigned char kPad>
inline int32_t padded(Item first, Item second, int32_t first_length, int32_t second_length) {
  const size_t n1 = crtn_length(first_length), n2 = crtn_length(second_length);
  const size_t common = n1 < n2 ? n1 : n2;
  const int c = std::memcmp(second, first, common);
  if (c != 0) return c < 0 ? -1 : 1;
  if (n2 > common) {
    const size_t at = common + crtn_span_of(second + common, n2 - common, kPad);
    return at == n2 ? 0 : second[at] - kPad;
  }
  if (n1 > common) {
    const size_t at = common + crtn_span_of(first + common, n1 - common, kPad);
    return at == n1 ? 0 : kPad - first[at];
  }
  return 0;
}

// The item (second, L2 bytes) against the pattern (first, L1 bytes) repeated over it. An empty
// pattern has nothing to compare with: equal.
inline int32_t item_to_pattern(Item pattern, Item item, int32_t pattern_length,
                               int32_t item_length) {
  const size_t length = crtn_length(pattern_length);
  return length == 0 ? 0 : crtn_compare_pattern(item, crtn_length(item_length), pattern, length);
}
// The pattern (second, L2 bytes) repeated over the item (first, L1 bytes) against the item.
inline int32_t pattern_to_item(Item item, Item pattern, int32_t item_length,
                               int32_t pattern_length) {
  const size_t length = crtn_length(pattern_length);
  return length == 0 ? 0 : -crtn_compare_pattern(item, crtn_length(item_length), pattern, length);
}

#define CRTN07_WORKER(n, compare)                                                                \
  inline int32_t w##n(Item a1, Item a2, int32_t l1, int32_t l2) { return compare(a1, a2, l1, l2); }
#define CRTN07_NONE(...)
CRTN07_ROWS(CRTN07_WORKER, CRTN07_NONE, CRTN07_NONE)

}  // namespace

#define CRTN07_ENTRY(n, compare)                                                                 \
  extern "C" ZK_API int32_t _zK##n(Item a1, Item a2, int32_t l1, int32_t l2) {                   \
    return 2 * w##n(a1, a2, l1, l2);                                                            \
  }
#define CRTN07_TWIN(n)                                                                           \
  extern "C" ZK_API int32_t _tMc##n(Item a1, Item a2, int32_t l1, int32_t l2) {                  \
    return w##n(a1, a2, l1, l2);                                                                \
  }

CRTN07_ROWS(CRTN07_ENTRY, CRTN07_NONE, CRTN07_TWIN)

int32_t crtn_compare_padded(Item first, Item second, int32_t first_length, int32_t second_length,
                            bool ebcdic) {
  return ebcdic ? w0705(first, second, first_length, second_length)
                : w0701(first, second, first_length, second_length);
}
