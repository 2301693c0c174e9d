// The double nearest a positive rational given as decimal digit strings, rounded half to even, as
// the exact reference of conversions through the extended format. Slow and plain: digit-string
// arithmetic only (accbig.h), sharing nothing with the limb arithmetic it checks. Normal range.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rts/gencode/tests/accbig.h"

namespace extdouble {

inline std::string power_of_two(int n) {
  std::string p = "1";
  for (int i = 0; i < n; ++i) p = accbig::multiply(p, "2");
  return p;
}

// The double nearest num / den (num and den positive integers as digit strings).
inline double nearest(const std::string& num, const std::string& den) {
  const long double ratio = std::strtold(num.c_str(), nullptr) / std::strtold(den.c_str(), nullptr);
  int e = std::ilogb(ratio) - 52;
  for (;;) {
    const std::string n = e < 0 ? accbig::multiply(num, power_of_two(-e)) : num;
    const std::string d = e > 0 ? accbig::multiply(den, power_of_two(e)) : den;
    const std::string q = accbig::divide(n, d);
    if (accbig::compare(q, power_of_two(52)) < 0) {
      --e;
      continue;
    }
    if (accbig::compare(q, power_of_two(53)) >= 0) {
      ++e;
      continue;
    }
    const std::string twice_rest = accbig::multiply(accbig::subtract(n, accbig::multiply(q, d)), "2");
    uint64_t m = std::stoull(q);
    const int side = accbig::compare(twice_rest, d);
    if (side > 0 || (side == 0 && (m & 1) != 0)) ++m;
    return std::ldexp(static_cast<double>(m), e);
  }
}

}  // namespace extdouble
