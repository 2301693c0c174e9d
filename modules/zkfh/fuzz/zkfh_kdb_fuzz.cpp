// Fuzz target: the key definition block's reader over arbitrary bytes. The first byte chooses
// fixed or variable records, the next two the record's length; the rest, exactly as long as
// given, is the block. Every key read must lie inside the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "modules/zkfh/fhkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  FhLayout layout;
  layout.organisation = kFhIndexed;
  layout.variable = (data[0] & 1) != 0;
  layout.max_length = static_cast<uint32_t>(data[1] << 8 | data[2]);
  layout.min_length = data[0] & 2 ? layout.max_length / 2 : 0;
  const FhResult r = fh_read_keys(data + 3, size - 3, &layout);
  if (!r.ok()) {
    if (!layout.keys.empty()) std::abort();
    return 0;
  }
  const uint32_t bound = layout.variable ? layout.min_length : layout.max_length;
  if (layout.keys.empty() || layout.keys.size() > 255) std::abort();
  for (const FhKey& key : layout.keys) {
    if (key.parts.empty() || key.parts.size() > 64) std::abort();
    uint64_t total = 0;
    for (const FhKeyPart& part : key.parts) {
      if (part.length == 0 || uint64_t{part.offset} + part.length > bound) std::abort();
      total += part.length;
    }
    if (total != key.length) std::abort();
  }
  return 0;
}
