// The entries of family 63, a work register divided by a power of ten, made from its table
// (crtn63.h) with the entry shapes of crtn60.h. The divisor is never zero. No state, no locks.
#include "rts/gencode/crtn63.h"

#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn60.h"
#include "rts/gencode/crtn66.h"

RT_MODULE_VERSION("crtn63");

namespace {

inline uint64_t divided_unsigned(uint64_t value, uint64_t divisor, uint32_t flags) {
  crtn_reg_divide(divisor, &value, kRegUnsigned | flags);
  return value;
}

// The power of ten is a positive divisor even where, as 10^19, its top bit is set: read as a
// signed word it would turn negative and flip or distort the result. The signed forms therefore
// divide the dividend's magnitude by it unsigned and give the result the dividend's sign (the
// quotient truncates toward zero, the remainder keeps the dividend's sign).
inline uint64_t divided_signed(uint64_t value, uint64_t divisor, uint32_t flags) {
  const bool negative = value >> 63;
  const uint64_t result = divided_unsigned(negative ? 0 - value : value, divisor, flags);
  return negative ? 0 - result : result;
}

uint64_t remainder_unsigned(uint64_t value, int32_t power) {
  return divided_unsigned(value, crtn_power_of_ten(power), kRegRemainder);
}
uint64_t remainder_signed(uint64_t value, int32_t power) {
  return divided_signed(value, crtn_power_of_ten(power), kRegRemainder);
}
uint64_t quotient_unsigned(uint64_t value, int32_t power) {
  return divided_unsigned(value, crtn_power_of_ten(power), 0);
}
uint64_t quotient_signed(uint64_t value, int32_t power) {
  return divided_signed(value, crtn_power_of_ten(power), 0);
}
// Half the divisor is added (for a negative signed value subtracted) before the division, so the
// quotient rounds half away from zero; the addition wraps like every register operation.
uint64_t rounded_unsigned(uint64_t value, int32_t power) {
  const uint64_t divisor = crtn_power_of_ten(power);
  return divided_unsigned(value + divisor / 2, divisor, 0);
}
uint64_t rounded_signed(uint64_t value, int32_t power) {
  const uint64_t divisor = crtn_power_of_ten(power);
  const bool negative = value >> 63;
  return divided_signed(negative ? value - divisor / 2 : value + divisor / 2, divisor, 0);
}

}  // namespace

CRTN63_ROWS(CRTN_POWER_ENTRY, CRTN_POWER_NONE, CRTN_POWER_NONE)
