// The compares of family 08 (table in crtn08.h): the forms of family 07 with every byte replaced
// by its weight in the calling program's collating table (the header's collating, 256 weights
// indexed by byte value), the padding byte too. Each answers -1, 0 or +1 as the item at the second
// address stands to the item at the first; entries answer twice the value, twins the value.
//
// Bytes that are equal have equal weights, so the scans skip runs of equal bytes word-wide and
// weigh only the bytes that differ. No state, no locks.
#include "rts/gencode/crtn08.h"

#include <array>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnbytes.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("crtn08");

namespace {

using Item = const unsigned char*;
using Weights = const unsigned char*;

constexpr std::array<unsigned char, 256> kNativeOrder = [] {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  return t;
}();

// The caller's collating table. A program compiled without one has no compares of this family;
// should one come, it compares in the native order rather than through a null table.
inline Weights weights_of(const ProgramFrame* frame) {
  const void* table = frame->header->collating;
  return table ? static_cast<Weights>(table) : kNativeOrder.data();
}

// -1, 0 or +1 as x stands to y (n bytes each), by weight.
inline int weigh(Item x, Item y, size_t n, Weights w) {
  for (size_t at = 0;; ++at) {
    at += crtn_mismatch(x + at, y + at, n - at);
    if (at == n) return 0;
    if (w[x[at]] != w[y[at]]) return w[x[at]] < w[y[at]] ? -1 : 1;
  }
}

// -1, 0 or +1 as the n bytes at x stand to the padding byte, by weight.
inline int weigh_padding(Item x, size_t n, unsigned char pad, Weights w) {
  for (size_t at = 0;; ++at) {
    at += crtn_span_of(x + at, n - at, pad);
    if (at == n) return 0;
    if (w[x[at]] != w[pad]) return w[x[at]] < w[pad] ? -1 : 1;
  }
}

// -1, 0 or +1 as the item stands to the pattern (at least one byte) laid over it, by weight.
inline int weigh_pattern(Item item, size_t n, Item pattern, size_t length, Weights w) {
  if (length == 1) return weigh_padding(item, n, pattern[0], w);
  for (size_t at = 0; at < n; at += length) {
    const int c = weigh(item + at, pattern, length < n - at ? length : n - at, w);
    if (c != 0) return c;
  }
  return 0;
}

template <unsigned char kPad>
inline int32_t padded(Item first, Item second, int32_t first_length, int32_t second_length,
                      const ProgramFrame* frame) {
  const Weights w = weights_of(frame);
  const size_t n1 = crtn_length(first_length), n2 = crtn_length(second_length);
  const size_t common = n1 < n2 ? n1 : n2;
  if (const int c = weigh(second, first, common, w); c != 0) return c;
  if (n2 > common) return weigh_padding(second + common, n2 - common, kPad, w);
  if (n1 > common) return -weigh_padding(first + common, n1 - common, kPad, w);
  return 0;
}

// The item (second, L2 bytes) against the pattern (first, L1 bytes); an empty pattern: equal.
inline int32_t item_to_pattern(Item pattern, Item item, int32_t pattern_length,
                               int32_t item_length, const ProgramFrame* frame) {
  const size_t length = crtn_length(pattern_length);
  if (length == 0) return 0;
  return weigh_pattern(item, crtn_length(item_length), pattern, length, weights_of(frame));
}
// The pattern (second, L2 bytes) laid over the item (first, L1 bytes) against the item.
inline int32_t pattern_to_item(Item item, Item pattern, int32_t item_length,
                               int32_t pattern_length, const ProgramFrame* frame) {
  const size_t length = crtn_length(pattern_length);
  if (length == 0) return 0;
  return -weigh_pattern(item, crtn_length(item_length), pattern, length, weights_of(frame));
}

CRTN08_ROWS(CRTN_FRAME_COMPARE_WORKER, CRTN_ROW_NONE, CRTN_ROW_NONE)

}  // namespace

CRTN08_ROWS(CRTN_FRAME_COMPARE_ENTRY, CRTN_ROW_NONE, CRTN_FRAME_COMPARE_TWIN)

int32_t crtn_collate_padded(Item first, Item second, int32_t first_length, int32_t second_length,
                            const ProgramFrame* frame, bool ebcdic) {
  return ebcdic ? w0805(first, second, first_length, second_length, frame)
                : w0801(first, second, first_length, second_length, frame);
}
