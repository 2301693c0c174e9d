// Accumulators written and read as digit strings, for tests of the accumulator arithmetic.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rts/gencode/crtnacc.h"

// An accumulator whose digits are the decimal string from digit 39 down, the rest zero; "A" to
// "F" are the nibbles above 9, as acc_digits writes them.
inline DecimalAccumulator acc_of(const std::string& digits, uint16_t exponent,
                                 uint8_t form = kFormNormal, uint8_t status = 0) {
  DecimalAccumulator acc{};
  acc.form = form;
  acc.status = status;
  acc.exponent = exponent;
  for (size_t i = 0; i < digits.size() && i < kAccDigits; ++i) {
    const int k = kAccDigits - 1 - static_cast<int>(i);
    const auto d = static_cast<uint8_t>(digits[i] <= '9' ? digits[i] - '0' : digits[i] - 'A' + 10);
    acc.digits[k / 2] |= static_cast<uint8_t>(k % 2 ? d << 4 : d);
  }
  return acc;
}

// All 40 digits from digit 39 down.
inline std::string acc_digits(const DecimalAccumulator& acc) {
  std::string s;
  for (int k = kAccDigits - 1; k >= 0; --k) {
    const int nibble = k % 2 ? acc.digits[k / 2] >> 4 : acc.digits[k / 2] & 0x0F;
    s += static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
  }
  return s;
}

// acc holds form, status, exponent and the digits given (the rest zero).
inline ::testing::AssertionResult acc_holds(const DecimalAccumulator& acc, uint8_t form,
                                            uint8_t status, uint16_t exponent,
                                            const std::string& digits) {
  std::string expected = digits;
  expected.resize(kAccDigits, '0');
  if (acc.form == form && acc.status == status && acc.exponent == exponent &&
      acc_digits(acc) == expected) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "form " << std::hex << int{acc.form} << " status " << int{acc.status} << std::dec
         << " E " << acc.exponent << " digits " << acc_digits(acc) << "; expected form "
         << std::hex << int{form} << " status " << int{status} << std::dec << " E " << exponent
         << " digits " << expected;
}
