// Text helpers of the region modules' tests: fixed-width items and the lines they answer.
#pragma once

#include <string>

namespace msgfix {

// s cut or blank-padded to n characters.
inline std::string padded(const std::string& s, size_t n) {
  std::string t = s.substr(0, n);
  t.resize(n, ' ');
  return t;
}

// s without its trailing blanks.
inline std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace msgfix
