// Unsigned decimal integers as digit strings (most significant first, no leading zeros, "0" for
// zero), for the expected results of the accumulator's multiply and divide: slow and plain, so
// that they share nothing with the limb arithmetic they check.
#pragma once

#include <algorithm>
#include <string>

namespace accbig {

inline std::string strip(std::string s) {
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "0" : s.substr(first);
}

// -1, 0, 1 as x stands to y.
inline int compare(const std::string& x, const std::string& y) {
  const std::string a = strip(x), b = strip(y);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

inline std::string multiply(const std::string& x, const std::string& y) {
  std::string r(x.size() + y.size(), 0);
  for (size_t i = x.size(); i-- > 0;) {
    int carry = 0;
    for (size_t j = y.size(); j-- > 0;) {
      const int t = r[i + j + 1] + (x[i] - '0') * (y[j] - '0') + carry;
      r[i + j + 1] = static_cast<char>(t % 10);
      carry = t / 10;
    }
    r[i] = static_cast<char>(r[i] + carry);
  }
  for (char& c : r) c = static_cast<char>(c + '0');
  return strip(r);
}

// x - y, x not below y.
inline std::string subtract(const std::string& x, const std::string& y) {
  std::string r = x;
  int borrow = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const size_t k = r.size() - 1 - i;
    int t = r[k] - '0' - borrow - (i < y.size() ? y[y.size() - 1 - i] - '0' : 0);
    borrow = t < 0;
    r[k] = static_cast<char>('0' + t + 10 * borrow);
  }
  return strip(r);
}

// floor(x / y), y not zero.
inline std::string divide(const std::string& x, const std::string& y) {
  std::string q, r = "0";
  for (char c : x) {
    r = strip(r + c);
    int digit = 0;
    while (compare(r, y) >= 0) {
      r = subtract(r, y);
      ++digit;
    }
    q += static_cast<char>('0' + digit);
  }
  return strip(q);
}

inline std::string times_power10(const std::string& x, int n) {
  return x == "0" ? x : x + std::string(static_cast<size_t>(n), '0');
}

}  // namespace accbig
