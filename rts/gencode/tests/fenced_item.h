// Items for the tests of the direct operations on display and packed items: bytes written as
// hexadecimal or as text, and an item between guard bytes, so that an operation that reads its
// end address wrongly or writes outside its item fails the case that made the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace gencode_test {

// "31 32 2D" as bytes.
inline std::vector<uint8_t> bytes_of_hex(const char* text) {
  std::vector<uint8_t> b;
  std::istringstream in(text);
  unsigned v;
  while (in >> std::hex >> v) b.push_back(static_cast<uint8_t>(v));
  return b;
}
// "095" as bytes.
inline std::vector<uint8_t> bytes_of_text(const char* s) {
  return std::vector<uint8_t>(s, s + std::strlen(s));
}

// An item between guard bytes.
class FencedItem {
 public:
  static constexpr size_t kGuard = 16;
  static constexpr uint8_t kGuardByte = 0xA5;
  explicit FencedItem(const std::vector<uint8_t>& item)
      : size_(item.size()), bytes_(item.size() + 2 * kGuard, kGuardByte) {
    if (!item.empty()) std::memcpy(start(), item.data(), item.size());
  }
  // An item of size bytes, each fill.
  FencedItem(size_t size, uint8_t fill) : FencedItem(std::vector<uint8_t>(size, fill)) {}
  unsigned char* start() { return bytes_.data() + kGuard; }
  unsigned char* end() { return start() + size_; }
  std::vector<uint8_t> item() const {
    return std::vector<uint8_t>(bytes_.begin() + kGuard, bytes_.begin() + kGuard + size_);
  }
  bool intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte) return false;
    }
    return true;
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

}  // namespace gencode_test
