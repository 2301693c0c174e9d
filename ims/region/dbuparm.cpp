#include "ims/region/dbuparm.h"

#include <algorithm>
#include <cstring>

namespace {

// Field := the n characters at from, blank-padded or cut at width.
void move(unsigned char* field, uint32_t width, const unsigned char* from, uint32_t n) {
  const uint32_t used = std::min(n, width);
  std::memcpy(field, from, used);
  std::memset(field + used, ' ', width - used);
}

// Whether the n characters at from hold more than width that are not blanks or binary zeros.
bool longer(uint32_t width, const unsigned char* from, uint32_t n) {
  return n > width &&
         std::any_of(from + width, from + n, [](unsigned char c) { return c != ' ' && c != 0; });
}

void zeros_to_blanks(unsigned char* field, uint32_t width) {
  std::replace(field, field + width, static_cast<unsigned char>(0), static_cast<unsigned char>(' '));
}

constexpr uint32_t kHeader = 2;  // marker and length bytes

}  // namespace

uint32_t dbu_split(const unsigned char* text, DbuFields& f) {
  std::memset(&f, ' ', sizeof f);
  uint32_t cut = 0;
  uint32_t start = 0;
  for (uint32_t n = 1;; ++n) {
    const auto* end = static_cast<const unsigned char*>(
        std::memchr(text + start, ',', kDbuTextLength - start));
    const uint32_t stop = end ? static_cast<uint32_t>(end - text) : kDbuTextLength;
    const uint32_t length = stop - start;
    if (n == 1) {
      move(f.function, kDbuFunctionWidth, text + start, length);
      if (longer(kDbuFunctionWidth, text + start, length)) cut |= kDbuCutFunction;
    } else if (n == 2) {
      move(f.dbd, kDbuDbdWidth, text + start, length);
      if (longer(kDbuDbdWidth, text + start, length)) cut |= kDbuCutDbd;
    } else {
      move(f.operands, kDbuOperandsWidth, text + start, length);
    }
    if (!end) break;
    start = stop + 1;  // a comma in the last position starts an empty field
  }
  zeros_to_blanks(f.function, kDbuFunctionWidth);
  zeros_to_blanks(f.dbd, kDbuDbdWidth);
  zeros_to_blanks(f.operands, kDbuOperandsWidth);
  return cut;
}

uint32_t dbu_config_walk(const unsigned char* buffer, uint32_t used,
                         void (*print)(void* context, const unsigned char* line), void* context) {
  // The count comes from the outside module: nothing past the buffer is ever read.
  const uint32_t limit = std::min(used, kDbcBufferSize);
  uint32_t printed = 0;
  for (uint32_t offset = 1; offset < limit;) {
    if (offset + kHeader > kDbcBufferSize) break;
    const unsigned char marker = buffer[offset];
    const uint32_t length = buffer[offset + 1];
    if (length < kHeader || offset + length > kDbcBufferSize) break;
    if (marker == 0) {
      unsigned char line[kDbuLineWidth];
      move(line, kDbuLineWidth, buffer + offset + kHeader, length - kHeader);
      print(context, line);
      ++printed;
    }
    offset += length;
  }
  return printed;
}
