// Fuzz target: a compact file definition's compiled key description, expanded into the key
// definition block the handler reads, and read back by the handler's reader. The first byte
// gives the number of 3-byte entries (1 to 128, as the definition's key-table byte does), the
// next two the record's length; the entries follow, and each item index stands for the record
// offset of its item. The block is laid out in exactly the size the layout answers; every key
// the reader takes from it is made of the entries' own components.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cobextfh.h"
#include "rts/io/fhbridge.h"
#include "modules/zkfh/fhkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int count = (data[0] & 0x7F) + 1;
  const uint32_t record = static_cast<uint32_t>(data[1] << 8 | data[2]);
  std::vector<unsigned char> entries(3 * static_cast<size_t>(count));
  for (size_t i = 0; i < entries.size() && 3 + i < size; ++i) entries[i] = data[3 + i];

  const size_t block_size = fh_key_block_layout(entries.data(), count, nullptr, nullptr, nullptr);
  if (block_size == 0) return 0;
  std::vector<unsigned char> block(block_size);
  const auto offset = [](void*, uint16_t index) { return uint32_t{index}; };
  if (fh_key_block_layout(entries.data(), count, block.data(), offset, nullptr) != block_size) std::abort();

  FhLayout layout;
  layout.organisation = kFhIndexed;
  layout.max_length = record;
  if (!fh_read_keys(block.data(), block.size(), &layout).ok()) return 0;
  size_t parts = 0;
  for (const FhKey& key : layout.keys) {
    parts += key.parts.size();
    for (const FhKeyPart& part : key.parts) {
      bool found = false;
      for (int i = 0; i < count && !found; ++i) {
        const unsigned char* e = &entries[3 * static_cast<size_t>(i)];
        found = part.offset == static_cast<uint32_t>(e[1] << 8 | e[2]) && part.length == (e[0] & 0x9Fu);
      }
      if (!found) std::abort();
    }
  }
  if (parts > static_cast<size_t>(count)) std::abort();
  return 0;
}
