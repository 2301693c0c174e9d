// Fuzz target: the sequential reader's record scan over arbitrary file contents, in each
// organisation and length form the first bytes choose. Records must lie inside the bytes; a bad
// length header is damage, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "modules/zkfh/fhseq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  FhLayout layout;
  layout.organisation = data[0] & 1 ? kFhRecordSequential : kFhLineSequential;
  layout.variable = (data[0] & 2) != 0;
  layout.max_length = 1u + data[1];
  layout.min_length = data[2] % layout.max_length;
  data += 3;
  size -= 3;
  size_t at = 0;
  for (;;) {
    // Feed the bytes in two steps, as a reader sees a file arrive, then at the end.
    const size_t avail = size - at;
    FhScan s = fh_seq_scan(layout, data + at, avail / 2, false);
    if (s.kind == kFhScanMore || s.kind == kFhScanEnd) s = fh_seq_scan(layout, data + at, avail, true);
    if (s.kind != kFhScanRecord) break;
    if (s.consumed == 0 || s.consumed > avail || s.data_offset + s.length > avail ||
        s.length > layout.max_length) {
      std::abort();
    }
    at += s.consumed;
  }
  return 0;
}
