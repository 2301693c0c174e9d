// libFuzzer target of the job step's two parsers of outside input. The input's first byte picks
// the bytes-used count's form, the next 100 bytes (blank-padded) are a parameter text to split,
// and the rest fills an answer buffer of exactly 4096 bytes on the heap, walked with a bytes-used
// count that may pass its end. Sanitizers catch any access outside the text, the fields, the
// buffer or the print line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ims/region/dbuparm.h"

namespace {

void print(void* context, const unsigned char* line) {
  auto* sum = static_cast<unsigned*>(context);
  for (uint32_t k = 0; k < kDbuLineWidth; ++k) *sum += line[k];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t form = data[0];
  ++data;
  --size;
  unsigned char text[kDbuTextLength];
  std::memset(text, ' ', sizeof text);
  const size_t t = size < sizeof text ? size : sizeof text;
  std::memcpy(text, data, t);
  DbuFields fields;
  dbu_split(text, fields);

  std::vector<unsigned char> buffer(kDbcBufferSize, 0);
  const size_t b = size - t < kDbcBufferSize ? size - t : kDbcBufferSize;
  std::memcpy(buffer.data(), data + t, b);
  // The count: what the answer fills, the whole buffer, or far past it.
  const uint32_t used = form % 3 == 0 ? static_cast<uint32_t>(b)
                        : form % 3 == 1 ? kDbcBufferSize
                                        : 0x10000u + form;
  unsigned sum = 0;
  dbu_config_walk(buffer.data(), used, print, &sum);
  return 0;
}
