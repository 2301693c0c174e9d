// Unsigned binary integers of any size, for the exact references of the extended-format tests:
// powers of ten of ten thousand digits, products and quotients of them. Plain and slow (bit by
// bit division), so that they share nothing with the fixed-width arithmetic they check.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace extbig {

// Little-endian 32-bit words, no high zero words (empty for zero).
struct Num {
  std::vector<uint32_t> w;
};

inline void trim(Num& x) {
  while (!x.w.empty() && x.w.back() == 0) x.w.pop_back();
}

inline Num of(unsigned __int128 v) {
  Num x;
  for (; v; v >>= 32) x.w.push_back(static_cast<uint32_t>(v));
  return x;
}

inline bool zero(const Num& x) { return x.w.empty(); }

inline int bits(const Num& x) {
  return x.w.empty() ? 0 : 32 * static_cast<int>(x.w.size() - 1) + std::bit_width(x.w.back());
}

inline bool bit(const Num& x, int i) {
  if (i < 0 || i >= bits(x)) return false;
  return (x.w[static_cast<size_t>(i / 32)] >> (i % 32)) & 1u;
}

inline int compare(const Num& x, const Num& y) {
  if (x.w.size() != y.w.size()) return x.w.size() < y.w.size() ? -1 : 1;
  for (size_t i = x.w.size(); i-- > 0;) {
    if (x.w[i] != y.w[i]) return x.w[i] < y.w[i] ? -1 : 1;
  }
  return 0;
}

inline Num shl(const Num& x, int n) {
  if (zero(x)) return x;
  Num r;
  r.w.assign(static_cast<size_t>(n / 32), 0);
  uint32_t carry = 0;
  for (uint32_t v : x.w) {
    r.w.push_back(n % 32 ? v << (n % 32) | carry : v);
    carry = n % 32 ? v >> (32 - n % 32) : 0;
  }
  r.w.push_back(carry);
  trim(r);
  return r;
}

inline Num shr(const Num& x, int n) {
  Num r;
  const size_t skip = static_cast<size_t>(n / 32);
  for (size_t i = skip; i < x.w.size(); ++i) {
    const uint64_t pair = x.w[i] | (i + 1 < x.w.size() ? uint64_t{x.w[i + 1]} << 32 : 0);
    r.w.push_back(static_cast<uint32_t>(pair >> (n % 32)));
  }
  trim(r);
  return r;
}

inline Num add(const Num& x, const Num& y) {
  Num r;
  uint64_t carry = 0;
  for (size_t i = 0; i < std::max(x.w.size(), y.w.size()); ++i) {
    carry += (i < x.w.size() ? x.w[i] : 0) + uint64_t{i < y.w.size() ? y.w[i] : 0u};
    r.w.push_back(static_cast<uint32_t>(carry));
    carry >>= 32;
  }
  r.w.push_back(static_cast<uint32_t>(carry));
  trim(r);
  return r;
}

// x - y, x not below y.
inline Num sub(const Num& x, const Num& y) {
  Num r;
  int64_t borrow = 0;
  for (size_t i = 0; i < x.w.size(); ++i) {
    int64_t t = int64_t{x.w[i]} - (i < y.w.size() ? y.w[i] : 0) - borrow;
    borrow = t < 0;
    r.w.push_back(static_cast<uint32_t>(t + (borrow << 32)));
  }
  trim(r);
  return r;
}

inline Num mul(const Num& x, const Num& y) {
  Num r;
  r.w.assign(x.w.size() + y.w.size() + 1, 0);
  for (size_t i = 0; i < x.w.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < y.w.size(); ++j) {
      carry += uint64_t{x.w[i]} * y.w[j] + r.w[i + j];
      r.w[i + j] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    for (size_t k = i + y.w.size(); carry; ++k) {
      carry += r.w[k];
      r.w[k] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
  }
  trim(r);
  return r;
}

// floor(x / y), y not zero; the remainder in *rest when asked.
inline Num divide(const Num& x, const Num& y, Num* rest = nullptr) {
  Num q, r = x;
  for (int i = bits(x) - bits(y); i >= 0; --i) {
    const Num part = shl(y, i);
    if (compare(r, part) >= 0) {
      r = sub(r, part);
      q = add(q, shl(of(1), i));
    }
  }
  if (rest) *rest = r;
  return q;
}

// x := x / d; answers the remainder.
inline uint32_t div_small(Num& x, uint32_t d) {
  uint64_t rest = 0;
  for (size_t i = x.w.size(); i-- > 0;) {
    const uint64_t t = rest << 32 | x.w[i];
    x.w[i] = static_cast<uint32_t>(t / d);
    rest = t % d;
  }
  trim(x);
  return static_cast<uint32_t>(rest);
}

// The decimal digits of x ("0" for zero).
inline std::string decimal(Num x) {
  std::string s;
  while (!zero(x)) {
    const std::string chunk = std::to_string(div_small(x, 1000000000));
    s.insert(0, zero(x) ? chunk : std::string(9 - chunk.size(), '0') + chunk);
  }
  return s.empty() ? "0" : s;
}

inline Num pow10(int n) {
  Num r = of(1), base = of(10);
  for (; n; n >>= 1) {
    if (n & 1) r = mul(r, base);
    if (n > 1) base = mul(base, base);
  }
  return r;
}

// The low 128 bits.
inline unsigned __int128 low128(const Num& x) {
  unsigned __int128 v = 0;
  for (size_t i = std::min<size_t>(x.w.size(), 4); i-- > 0;) v = v << 32 | x.w[i];
  return v;
}

// x rounded half up to n significant bits: *m the n-bit integer, answer the power of two it is
// scaled by (x ~ m x 2^answer). x not zero.
inline int round_to(const Num& x, int n, Num* m) {
  int shift = bits(x) - n;
  if (shift <= 0) {
    *m = shl(x, -shift);
    return shift;
  }
  *m = shr(x, shift);
  if (bit(x, shift - 1)) *m = add(*m, of(1));
  if (bits(*m) > n) {
    *m = shr(*m, 1);
    ++shift;
  }
  return shift;
}

}  // namespace extbig
