// The wide kit programs: a program declared with as many parameters as a kit program takes, and a
// program that calls it as a compiled program does.
//
//   KITWIDE (modules/kitwide.cpp)
//                 KITWIDE(&item x 20): leaves in kit_wide_seen() each linkage slot it saw (null
//                 for an item not passed) and what x"91" function 16 answered it; answers 70.
//   KITWIDEC (modules/kitwidec.cpp)
//                 KITWIDEC(&plan): CALLs "KITWIDE" USING the first plan.passed items of the plan
//                 (20 or 3); answers what KITWIDE answered.
#pragma once

#include <cstdint>

inline constexpr int kKitWideItems = 20;
inline constexpr int32_t kKitWideAnswer = 70;

struct KitWidePlan {
  int32_t passed;
  unsigned char items[kKitWideItems][8];
};

struct KitWideSeen {
  int32_t runs;
  uint8_t x91_result;
  uint8_t x91_count;  // x"91" function 16: the program's parameter count
  void* linkage[kKitWideItems];
};
