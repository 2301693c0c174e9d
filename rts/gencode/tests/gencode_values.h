// Random items and their values for the differential tests of the support operations: the
// expected results are worked out in unsigned __int128 from the digits the test chose.
#pragma once

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace gencode_test {

using u128 = unsigned __int128;
using Bytes = std::vector<uint8_t>;

// A COMP-3 item of bytes bytes (2 x bytes - 1 digits) holding v, sign nibble C or D.
inline Bytes comp3(int64_t v, int32_t bytes) {
  Bytes b(static_cast<size_t>(bytes), 0);
  b.back() = v < 0 ? 0x0D : 0x0C;
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  for (int k = 1; k < 2 * bytes; ++k, m /= 10) {
    b[bytes - 1 - k / 2] |= static_cast<uint8_t>(k % 2 ? (m % 10) << 4 : m % 10);
  }
  return b;
}

// The bytes in hexadecimal, for failure messages.
inline std::string hex(const Bytes& b) {
  std::ostringstream s;
  for (uint8_t c : b) s << std::hex << (c >> 4) << (c & 15) << ' ';
  return s.str();
}

// The value in decimal.
inline std::string decimal(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

inline int pick(std::mt19937_64& rng, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng);
}

inline u128 power10(int n) {
  u128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// count digits, a random number of them significant (so that zero and leading zeros come up
// often).
inline std::vector<int> random_digits(std::mt19937_64& rng, int count) {
  std::vector<int> d(count, 0);
  const int significant = pick(rng, 0, count);
  for (int i = count - significant; i < count; ++i) d[i] = pick(rng, 0, 9);
  return d;
}

inline u128 value_of(const std::vector<int>& digits) {
  u128 v = 0;
  for (int d : digits) v = v * 10 + d;
  return v;
}

}  // namespace gencode_test
