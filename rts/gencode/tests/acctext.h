// Accumulators written as decimal text ("-12.5", "0.0009765625", "1E30"), for tables of
// accumulator arithmetic: the normal form (kind 1 unless a form is given) with the value's
// significant digits, its exponent and its sign.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "rts/gencode/tests/accdigits.h"

// text: an optional "-", digits with an optional ".", an optional "E" and a signed power of ten.
// Zero gives E = 0 with no digits.
inline DecimalAccumulator acc_text(const std::string& text, uint8_t form = kFormNormal,
                                   uint8_t status = 0) {
  size_t at = 0;
  const bool negative = text[0] == '-';
  if (negative) ++at;
  std::string digits;
  int point = -1;
  for (; at < text.size() && text[at] != 'E'; ++at) {
    if (text[at] == '.') {
      point = static_cast<int>(digits.size());
    } else {
      digits += text[at];
    }
  }
  int integers = point < 0 ? static_cast<int>(digits.size()) : point;
  if (at < text.size()) integers += std::atoi(text.c_str() + at + 1);
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    return acc_of("", 0, static_cast<uint8_t>(form | (negative ? kFormNegative : 0)), status);
  }
  integers -= static_cast<int>(first);
  digits = digits.substr(first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return acc_of(digits, static_cast<uint16_t>(kExpBias + integers),
                static_cast<uint8_t>(form | (negative ? kFormNegative : 0)), status);
}
