// What the intrinsic-function tests share: descriptors laid out as the compiler lays them out,
// and accumulator A's value as text.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rts/gencode/crtnacc.h"
#include "testing/modules/kitfunc.h"

inline void put32(std::vector<unsigned char>& d, size_t at, uint32_t v) { kitfn_put32(d.data() + at, v); }

// A's value as text: "-12.5", "1500", "0"; a floating A through its double.
inline std::string value_text(const DecimalAccumulator& a) {
  if ((a.form & kFormFloatMask) == kFormFloat) {
    double x;
    std::memcpy(&x, reinterpret_cast<const unsigned char*>(&a) + 16, sizeof x);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", x);
    return buffer;
  }
  if (a.exponent == kExpZero) return "0";
  std::string digits;
  for (int k = kAccDigits - 1; k >= 0; --k) {
    digits += static_cast<char>('0' + ((k % 2 ? a.digits[k / 2] >> 4 : a.digits[k / 2]) & 0x0F));
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  const int e = int{a.exponent} - kExpBias;
  std::string text;
  if (e <= 0) {
    text = "0." + std::string(static_cast<size_t>(-e), '0') + digits;
  } else if (static_cast<size_t>(e) >= digits.size()) {
    text = digits + std::string(static_cast<size_t>(e) - digits.size(), '0');
  } else {
    text = digits.substr(0, static_cast<size_t>(e)) + "." + digits.substr(static_cast<size_t>(e));
  }
  return (a.form & kFormNegative ? "-" : "") + text;
}

// count items, flags, then (length, type) per item; size bytes in all (at least the entries).
inline std::vector<unsigned char> descriptor(uint32_t flags, std::vector<std::array<uint32_t, 2>> items,
                                      size_t size = 0) {
  const size_t entries = 8 + 8 * items.size();
  std::vector<unsigned char> d(std::max(size, entries));
  d[0] = static_cast<unsigned char>(items.size());
  put32(d, 4, flags | static_cast<uint32_t>(d.size()) << 16);
  for (size_t i = 0; i < items.size(); ++i) {
    put32(d, 8 + 8 * i, items[i][0]);
    put32(d, 12 + 8 * i, items[i][1]);
  }
  return d;
}

