// Feeds arbitrary bytes to the hand-over block reader as a block inherited from a parent: every
// record it delivers must lie inside the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rts/core/rtresrce.h"

namespace {
struct Bounds {
  const unsigned char* begin;
  const unsigned char* end;
};
void check(uint32_t, const unsigned char* data, uint32_t length, void* argument) {
  auto* b = static_cast<Bounds*>(argument);
  if (data < b->begin || data + length > b->end) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block of its own size, so that a read past its end is caught.
  std::vector<unsigned char> block(data, data + size);
  block.shrink_to_fit();
  Bounds b{block.data(), block.data() + block.size()};
  rt_handover_walk(block.data(), block.size(), check, &b);
  return 0;
}
