// Feeds arbitrary bytes to the binary configuration walk, applied to a private block.
#include <cstddef>
#include <cstdint>

#include "rts/core/rtcfbin.h"
#include "rts/core/rttune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RtsConfigBlock block;
  block = kRtsConfigDefaults;
  cf_parse(data, size, nullptr, nullptr, cf_apply_item, &block);
  return 0;
}
