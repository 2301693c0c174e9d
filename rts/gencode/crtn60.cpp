// The 64-bit binary work registers' shared constant: the powers of ten that fit an unsigned 64-bit
// word, which the size tests and the exponent digits of the display store also read. Constant
// data only: no state, no locks.
#include <array>
#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/gencode/crtnacc.h"

RT_MODULE_VERSION("crtn60");

namespace {

constexpr std::array<uint64_t, 20> make_powers_of_ten() {
  std::array<uint64_t, 20> t{};
  uint64_t p = 1;
  for (uint64_t& entry : t) {
    entry = p;
    p *= 10;  // wraps once, after the last entry is taken
  }
  return t;
}

}  // namespace

constexpr std::array<uint64_t, 20> PowersOfTenInt64 = make_powers_of_ten();
static_assert(PowersOfTenInt64[0] == 1 && PowersOfTenInt64[19] == 10000000000000000000ULL);
