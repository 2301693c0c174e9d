// Feeds arbitrary bytes to the message-file reader as a file image: every message of the first
// sets is looked up and formatted with inserts that are valid strings. Input without the
// signature gets it put in front, so that the runs go past the header check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rts/core/rtnlsmsg.h"

namespace {
constexpr char kSignature[] = "ZK message file\r\n  \x02";
constexpr size_t kSignatureSize = sizeof kSignature - 1;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The image is a block of its own size, so that a read past its end is caught.
  std::vector<uint8_t> image;
  if (size < kSignatureSize || std::memcmp(data, kSignature, kSignatureSize) != 0) {
    image.assign(kSignature, kSignature + kSignatureSize);
  }
  image.insert(image.end(), data, data + size);
  image.shrink_to_fit();
  if (rt_nlsmsg_image_check(image.data(), image.size()) != 0) return 0;
  static const char* const kTexts[] = {"alpha", "", "gamma delta", "%s%n", "e", "f"};
  uint8_t inserts[2 + 6 * 8] = {0, 6};
  for (int i = 0; i < 6; ++i) std::memcpy(inserts + 2 + 8 * i, &kTexts[i], sizeof kTexts[i]);
  char text[kNlsTextSize];
  char out[64];
  for (int set = 0; set <= 8; ++set) {
    for (int number = 0; number <= 32; ++number) {
      if (rt_nlsmsg_find(image.data(), image.size(), set, number, text) != 0) continue;
      int status = 0;
      const int n = rt_nlsmsg_format(text, out, sizeof out, inserts, &status);
      // What is stored fits and is terminated (a "%c" may store a NUL before the end).
      if (n < 0 || static_cast<size_t>(n) >= sizeof out || out[n] != '\0') __builtin_trap();
    }
  }
  return 0;
}
