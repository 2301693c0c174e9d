// The numeric intrinsic functions (cobgen.h): 35 CBL_FN_ routines on the calling ground of
// ifcall.h. Each fetches its arguments into the caller's accumulators A and B, computes with the
// accumulator operations in the call's result form (ifnum.cpp) or in double precision
// (ifnumtrig.cpp: the logarithms and the circular functions), and leaves the result in A.
//
// A result computed in double precision lies in A's floating slot with the form byte
// (form AND 0xA8) OR 0x28 and origin tag 16: a computed value, which the floating compare treats
// with tolerance and a store converts back to decimal as a double.
//
// State: RANDOM's seed, per thread in the thread's library-routine area (CbThreadArea), made on
// first use and freed with the area; nothing else is kept. MEDIAN of three or more arguments takes
// one run-time heap block for the call and frees it before it answers. No locks.
#pragma once

#include <cstdint>

#include "cobgen.h"
#include "rts/gencode/ifcall.h"

// clang-format off
#define IFNUM_ROUTINES(ROUTINE)                                                                  \
  ROUTINE(CBL_FN_ABS) ROUTINE(CBL_FN_SIGN) ROUTINE(CBL_FN_INTEGER) ROUTINE(CBL_FN_INTEGER0PART)   \
  ROUTINE(CBL_FN_FRACTION0PART) ROUTINE(CBL_FN_MAX) ROUTINE(CBL_FN_MIN) ROUTINE(CBL_FN_ORD0MAX)   \
  ROUTINE(CBL_FN_ORD0MIN) ROUTINE(CBL_FN_RANGE) ROUTINE(CBL_FN_MIDRANGE) ROUTINE(CBL_FN_MEDIAN)   \
  ROUTINE(CBL_FN_SUM) ROUTINE(CBL_FN_MEAN) ROUTINE(CBL_FN_VARIANCE)                               \
  ROUTINE(CBL_FN_STANDARD0DEVIATION) ROUTINE(CBL_FN_REM) ROUTINE(CBL_FN_MOD) ROUTINE(CBL_FN_SQRT) \
  ROUTINE(CBL_FN_EXP) ROUTINE(CBL_FN_EXP10) ROUTINE(CBL_FN_LOG) ROUTINE(CBL_FN_LOG10)             \
  ROUTINE(CBL_FN_SIN) ROUTINE(CBL_FN_COS) ROUTINE(CBL_FN_TAN) ROUTINE(CBL_FN_ASIN)                \
  ROUTINE(CBL_FN_ACOS) ROUTINE(CBL_FN_ATAN) ROUTINE(CBL_FN_FACTORIAL) ROUTINE(CBL_FN_ANNUITY)     \
  ROUTINE(CBL_FN_PRESENT0VALUE) ROUTINE(CBL_FN_E) ROUTINE(CBL_FN_PI) ROUTINE(CBL_FN_RANDOM)
// clang-format on

// Status bits of the numeric functions (A's status byte).
inline constexpr uint8_t kIfNumDomain = 0x02;    // an argument outside the function's domain
inline constexpr uint8_t kIfNumNoArgs = 0x08;    // MEAN without arguments
inline constexpr uint8_t kIfNumTooLarge = 0x80;  // too large, or no memory (with bit 31)

// The origin tag of a double the functions computed.
inline constexpr uint16_t kIfNumComputedTag = 16;

// RANDOM's first seed, multiplier, modulus and the modulus's reciprocal; a seed argument s
// restarts the sequence at s x 133 + the first seed.
inline constexpr uint64_t kRandomFirstSeed = 100002;
inline constexpr uint64_t kRandomMultiplier = 125;
inline constexpr uint64_t kRandomModulus = 2796203;
inline constexpr uint64_t kRandomSeedFactor = 133;
inline constexpr double kRandomScale = 3.576278260197847e-7;

// A := value in the floating form of a computed double (the form and tag above); the call then
// ends with status. Answers as if_call_end.
uint32_t if_num_answer_double(IfCallState* s, double value, uint8_t status);

// The double-precision functions of ifnumtrig.cpp on a double argument: the result, with status
// bits for an argument outside the domain (kIfNumDomain) or too large (kIfNumTooLarge).
enum class IfFloatFunction { kLog, kLog10, kSin, kCos, kTan, kAsin, kAcos, kAtan };
double if_num_float_function(IfFloatFunction function, double x, uint8_t* status);
