// The NUMVAL family of intrinsic functions (cobgen.h): ten CBL_FN_ routines, one worker with a
// selector, which is the numeric text parser's option word (crtn47.h). This module adds the
// argument handling (national text converted to alphanumeric, the currency argument) and maps the
// parser's outcome to the routine's answer.
//
// An alphanumeric argument is parsed where it lies: a call allocates only when it converts a
// national argument, and frees that before it answers. No state, no locks.
#pragma once

#include <cstdint>

#include "cobgen.h"

// clang-format off
#define IFNUMVAL_ROUTINES(ROUTINE)                                                               \
  ROUTINE(CBL_FN_NUMVAL, 0x021)                                                                   \
  ROUTINE(CBL_FN_TEST0NUMVAL, 0x061)                                                              \
  ROUTINE(CBL_FN_NUMVAL_IBM, 0x101)                                                               \
  ROUTINE(CBL_FN_NUMVAL0C, 0x027)                                                                 \
  ROUTINE(CBL_FN_TEST0NUMVAL0C, 0x067)                                                            \
  ROUTINE(CBL_FN_NUMVAL0C_IBM, 0x107)                                                             \
  ROUTINE(CBL_FN_NUMVAL0F, 0x030)                                                                 \
  ROUTINE(CBL_FN_TEST0NUMVAL0F, 0x070)                                                            \
  ROUTINE(CBL_FN_NUMVAL0G, 0x0B1)                                                                 \
  ROUTINE(CBL_FN_TEST0NUMVAL0G, 0x0F1)
// clang-format on

// The status bit of a currency argument that was discarded.
inline constexpr uint8_t kNumvalBadCurrency = 0x02;

// The worker of the ten routines: parses argument 1 under selector (currency from argument 2 when
// the selector has the currency option) into A; answers as if_call_end.
uint32_t if_numval(IntrinsicCallRecord* call, uint32_t selector);
