// Display and packed items held whole in words, as the tests of families 78 to 81 write them:
// the item's bytes read as a big-endian number, its last byte the word's lowest.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace gencode_test {

// The display word of text: digits, units last, after an optional sign. The units byte's zone
// is plus or minus for a sign written, else zone, the zone of every other byte. digits must be
// the word's digit count.
inline uint64_t display_word(const char* text, int digits, uint8_t zone, uint8_t plus,
                             uint8_t minus) {
  uint8_t units = zone;
  if (*text == '+' || *text == '-') units = *text++ == '+' ? plus : minus;
  const int count = static_cast<int>(std::strlen(text));
  EXPECT_EQ(count, digits) << text;
  uint64_t w = 0;
  for (int i = 0; i < count; ++i) {
    w = (w << 8) | static_cast<uint8_t>((i == count - 1 ? units : zone) | (text[i] - '0'));
  }
  return w;
}

// 4 digits (families 78, "-0007" under zone 7 or D) and 8 digits (family 79); EBCDIC unsigned
// items under F, "+" under C.
inline uint32_t asc(const char* t) {
  return static_cast<uint32_t>(display_word(t, 4, 0x30, 0x30, 0x70));
}
inline uint32_t ebc(const char* t) {
  return static_cast<uint32_t>(display_word(t, 4, 0xF0, 0xC0, 0xD0));
}
inline uint64_t asc8(const char* t) { return display_word(t, 8, 0x30, 0x30, 0x70); }
inline uint64_t ebc8(const char* t) { return display_word(t, 8, 0xF0, 0xC0, 0xD0); }

}  // namespace gencode_test
