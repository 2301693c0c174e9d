// Test helper shared by the registry's tests and envshell's: hive files in UTF-16LE, the form
// registry editors export by default.
#pragma once

#include <string>
#include <string_view>

// The byte-order mark that makes a hive file UTF-16LE.
inline const std::string kUtf16Bom = "\xFF\xFE";

// UTF-16LE bytes of a text, without a byte-order mark.
inline std::string utf16le(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}
