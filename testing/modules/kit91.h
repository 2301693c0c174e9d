// The x"91" kit: a program that calls x"91" as a compiled program does, and a CHAIN target.
//
//   KIT91 (modules/kit91.cpp)  KIT91(&plan, &report): CALL x"91" with the plan's options byte,
//                              function and counted name; reports the result byte and the first
//                              byte of the parameter block, and sets returned when a CHAIN came
//                              back. KIT91T(result, function, block): the CHAIN target; leaves
//                              what it received in kit91_seen() and answers 60.
#pragma once

#include <cstdint>

struct Kit91Plan {
  uint8_t options;   // the result byte's value on entry
  uint8_t function;
  uint8_t block[32];  // the parameter block
};

struct Kit91Report {
  uint8_t result;
  uint8_t block0;
  int32_t returned;
};

struct Kit91Seen {
  int32_t runs;
  int32_t received;
  unsigned char result;
  unsigned char function;
  unsigned char block[32];
};
