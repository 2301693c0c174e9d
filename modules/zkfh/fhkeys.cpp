// The key definition block's reader. See fhkeys.h.
#include "modules/zkfh/fhkeys.h"

#include <utility>

#include "cobextfh.h"

namespace {

// True when width bytes at offset lie inside size bytes.
bool inside(size_t offset, size_t width, size_t size) { return offset <= size && width <= size - offset; }

}  // namespace

FhResult fh_read_keys(const unsigned char* kdb, size_t size, FhLayout* layout) {
  if (!inside(KDB_KEY_COUNT, 2, size)) return fh_index(kFhLayout);
  const uint32_t count = fh_get_be(kdb + KDB_KEY_COUNT, 2);
  if (count == 0 || count > 255) return fh_index(kFhLayout);
  // A variable record may be as short as its minimum, so a key may use only the bytes that even
  // the shortest record has.
  const uint32_t bound = layout->variable ? layout->min_length : layout->max_length;
  // Keys gather here and reach the layout only after the last check, so a refusal halfway through
  // leaves no partial list behind.
  std::vector<FhKey> keys;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry_at = KDB_HEADER_SIZE + size_t{KDB_KEY_SIZE} * i;
    if (!inside(entry_at, KDB_KEY_SIZE, size)) return fh_index(kFhLayout);
    const unsigned char* entry = kdb + entry_at;
    FhKey key;
    // Key 0, the prime key, stays unique whatever its flag says.
    key.duplicates = i > 0 && (entry[KDB_KEY_FLAGS] & KDB_KEY_FLAG_SPLIT) != 0;  // X'40' duplicates
    const uint32_t parts = fh_get_be(entry + KDB_KEY_COMPONENTS, 2);
    // Counted from the start of the block, not from this key's entry.
    const uint32_t first = fh_get_be(entry + KDB_KEY_FIRST, 2);
    if (parts == 0 || parts > 64) return fh_index(kFhLayout);
    if (!inside(first, size_t{KDB_COMP_SIZE} * parts, size)) return fh_index(kFhLayout);
    for (uint32_t p = 0; p < parts; ++p) {
      const unsigned char* comp = kdb + first + KDB_COMP_SIZE * p;
      FhKeyPart part{fh_get_be(comp + KDB_COMP_OFFSET, 4), fh_get_be(comp + KDB_COMP_LENGTH, 4)};
      // The offset is tested first so that the subtraction cannot wrap below zero. With a bound of
      // 20, offset 18 and length 4 are refused, since only 2 bytes remain; length 2 just fits.
      if (part.length == 0 || part.offset > bound || part.length > bound - part.offset) {
        return fh_index(kFhLayout);
      }
      key.parts.push_back(part);
      key.length += part.length;
    }
    keys.push_back(std::move(key));
  }
  for (FhKey& key : keys) layout->keys.push_back(std::move(key));
  return {};
}
