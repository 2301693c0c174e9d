// What KITNUM's program (modules/kitnum.cpp) shares with its test: its items, fixed as a compiled
// program's are, and the layout of its answers.
#pragma once

#include <cstdint>

#include "cobtyped.h"

// The edited item: -ZZZ,ZZ9.99, 11 bytes, scale code 18. Its edit program ("-", ZZZ, ",", ZZ,
// 9, ".", 99) and the flag word, which is the program's length.
inline constexpr unsigned char kKitNumProgram[] = {0x10, 0x62, 0x70, 0x61, 0x40, 0xE0, 0x41};
inline constexpr int32_t kKitNumFlags = sizeof kKitNumProgram;
inline constexpr int32_t kKitNumShown = 11;
inline constexpr int32_t kKitNumShownScale = 18;
// The text parsed as a numeric-edited item: 12 bytes.
inline constexpr int32_t kKitNumText = 12;
// The addend, 9(5) DISPLAY (type 18), and the total, S9(7) DISPLAY with a trailing sign (type 16),
// both in the linkage; the working storage's items: an S9(5) COMP-3 item (type 12, 3 bytes) and
// an S9(7) DISPLAY item like the total.
inline constexpr int32_t kKitNumAddend = 5;
inline constexpr int32_t kKitNumTotal = 7;
inline constexpr int32_t kKitNumPacked = 3;

// KITNUM's answers: the de-edit's answer and accumulator A after it, the parse's status bits and
// A after it, and the ADD's answer (1 on a size error).
struct KitNumAnswers {
  int32_t deedit_result;
  int32_t parse_status;
  int32_t add_answer;
  unsigned char deedited[24];
  unsigned char parsed[24];
};

// The descriptor of a numeric item of length bytes at item.
inline TypedItemDescriptor kitnum_item(unsigned char* item, int32_t length, int32_t digits,
                                       uint32_t type) {
  TypedItemDescriptor d{};
  d.first = item;
  d.length = length;
  d.end = item + length;
  d.digits = digits;
  d.scale = 20;
  d.type = type;
  return d;
}
