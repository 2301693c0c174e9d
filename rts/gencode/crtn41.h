// Decimal accumulator add, subtract and compare: the word-parallel digit adder and subtractor, the
// decimal core that later families (multiply and divide, the numeric intrinsics, typed items) call
// with their own arithmetic modes, and the family table of the add and subtract entries, family
// 41, expanded by crtn41.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, mode, factor)  _zKnnnn(frame): A := A + B or A - B in the arithmetic mode, answers
//                              factor x the sign of the new A
//   DEFAULT(nnnn, mmmm)        (none in this family)
//   TWIN(nnnn, mode)           _tMcnnnn(frame): the same operation, answers the sign itself
//
// Everything works on the calling program's accumulators or on the ones it is given; nothing
// keeps state, takes a lock or allocates.
#pragma once

#include <cstdint>

#include "rts/gencode/crtnacc.h"

// clang-format off
#define CRTN41_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(4101, kArithAdd, 1)                                                                       \
  ENTRY(4102, kArithAdd, 1)      TWIN(4102, kArithAdd)                                            \
  ENTRY(4103, kArithSubtract, 2)                                                                  \
  ENTRY(4104, kArithSubtract, 2) TWIN(4104, kArithSubtract)
// clang-format on

// Arithmetic mode: bits 0-2 the kind of the result (1 decimal with 39 digits kept, 2 decimal with
// 32 kept, 0 binary floating), 0x08 with 0x10 clear the exponent range of 99 integer digits and
// 99 leading fraction zeros, 0x20 rounding before a compare, 0x40 subtract.
inline constexpr uint32_t kArithKindMask = 0x07;
inline constexpr uint32_t kArithDecimal39 = 0x01;
inline constexpr uint32_t kArithDecimal32 = 0x02;
inline constexpr uint32_t kArithRangeMask = 0x18;
inline constexpr uint32_t kArithRange99 = 0x08;
inline constexpr uint32_t kArithRound = 0x20;
inline constexpr uint32_t kArithSubtractBit = 0x40;
// The modes generated code uses, and the intrinsics' standard-decimal mode.
inline constexpr uint32_t kArithAdd = kArithDecimal39;
inline constexpr uint32_t kArithSubtract = kArithDecimal39 | kArithSubtractBit;
inline constexpr uint32_t kArithStandard = kArithDecimal32 | kArithRange99 | kArithRound;  // 0x2A
inline constexpr uint32_t kArithFloat = 0x28;

// Exponents bounding the 99-digit range, and the largest regular exponent.
inline constexpr int kExpRange99High = 32866;
inline constexpr int kExpRange99Low = 32668;
inline constexpr int kExpHighest = 65534;

// Whether an exponent lies above the mode's range (an overflow), or below it (an underflow): the
// 99-digit range with 0x08 set and 0x10 clear, else 2 to kExpHighest.
inline bool crtn_exponent_over(int exponent, uint32_t mode) {
  return (exponent > kExpRange99High && (mode & kArithRangeMask) == kArithRange99) ||
         exponent > kExpHighest;
}
inline bool crtn_exponent_under(int exponent, uint32_t mode) {
  return (exponent < kExpRange99Low && (mode & kArithRangeMask) == kArithRange99) ||
         exponent < 2;
}

// out = x + y over the 40 digits of each (only the digits are read and written; out may be x or
// y). On a carry out of digit 39 the sum is one digit longer: it is shifted down one place (digit
// 0 lost), digit 39 becomes 1, and the answer is 1; else 0.
int crtn_digits_add(const DecimalAccumulator* x, const DecimalAccumulator* y,
                    DecimalAccumulator* out);
// out = y - x - borrow (borrow 0 or 1) over the 40 digits; y is not below x + borrow. out may be
// x or y.
void crtn_digits_sub(const DecimalAccumulator* x, const DecimalAccumulator* y,
                     DecimalAccumulator* out, uint32_t borrow);

// A := A + B (A - B with mode bit 0x40) in the arithmetic mode. A takes B's status bits first and
// is left alone when they mark it unusable (answer 0). Fixed-form operands count in the normal
// form (B is normalised in a copy). Digits shifted out of the operand with the smaller exponent
// are lost (a subtraction borrows for them, so the difference is truncated toward zero); the sum
// keeps 39 digits (32 for kind 2); a carry past the exponent range makes A an overflow (E 65535,
// status 0x80), a difference below it an underflow (E 1, status 0x40). A's form takes the mode
// without 0x40. Answers 0 for a zero A, -1 for a negative one, else 1. Binary floating operands
// or mode kind 0 go to crtn_acc_float_addsub.
int crtn_acc_addsub(const DecimalAccumulator* b, DecimalAccumulator* a, uint32_t mode);
// The binary floating add and subtract: both operands become doubles (B in a copy, A in place)
// and their statuses merge; an unusable status leaves A as it is (answer 0). A := A + B or A - B
// as a double. A subtraction answers the sign of the difference, 0 when the operands are equal
// within the coarser precision of their origins; an addition answers 0.
int crtn_acc_float_addsub(const DecimalAccumulator* b, DecimalAccumulator* a, uint32_t mode);
// crtn_acc_addsub on the frame's accumulators B and A.
int crtn_acc_arith(ProgramFrame* frame, uint32_t mode);
// The sign of A - B of the frame's accumulators in the mode: 1 when A is larger, -1 when smaller,
// 0 when equal or when either status marks the value unusable. With mode bit 0x20 both are
// rounded to 38 (kind 2: 31) digits first. Leaves A, B and the rest of the work area as they were.
int crtn_acc_compare(ProgramFrame* frame, uint32_t mode);
