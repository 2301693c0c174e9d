// Extended binary floating format: a 140-bit fraction in ten 14-bit limbs.
//
// The decimal accumulator cannot take logarithms or exponentials, and the
// conversions between decimal values and doubles need more than double
// precision to round correctly; both go through this format.
//
// Layout (24 bytes, the size of a DecimalAccumulator): form 0x38 (0x78 when
// negative), status as in the accumulator, a binary exponent E biased by
// 32767 (value = fraction x 2^(E - 32767); 0 zero, 1 underflow, 65535
// overflow), then five little-endian 32-bit words of two 14-bit limbs each
// (bits 0-13 and 16-29; bits 14-15 and 30-31 are carry space), the most
// significant limb in the high half of words[4]. Normalised, the fraction lies
// in [0.5, 1): words[4] bit 29 is set (0x20000000 is 0.5).
//
// Values live on the caller's stack, never in the work area. Operations that
// can leave the range answer a packed status: bit 31 a range error, bits
// 16-23 the status bits to OR into the caller's accumulator, bits 0-15 the
// exponent (kExtUnderflow, kExtOverflow); other answers are the new exponent.
//
// The precision flag: nonzero works on all ten limbs, zero on the top six only
// (for results later cut to fewer digits).
//
// Built with -ffp-contract=off and without -ffast-math: the double
// conversions rely on exact IEEE operations.

#ifndef RTS_GENCODE_CRTNEXT_H
#define RTS_GENCODE_CRTNEXT_H

#include <cstddef>
#include <cstdint>

#include "rts/gencode/crtnacc.h"

struct ExtValue {
  uint8_t form;
  uint8_t status;
  uint16_t exponent;
  uint32_t words[5];
};
static_assert(offsetof(ExtValue, exponent) == 2 && offsetof(ExtValue, words) == 4 &&
              sizeof(ExtValue) == 24);

inline constexpr uint8_t kExtForm = 0x38;
inline constexpr uint8_t kExtFormNegative = 0x78;
inline constexpr uint16_t kExtBias = 32767;
inline constexpr uint16_t kExtExpZero = 0;
inline constexpr uint16_t kExtExpUnderflow = 1;
inline constexpr uint16_t kExtExpOverflow = 65535;
inline constexpr uint32_t kExtLimbMask = 0x3FFF3FFFu;
inline constexpr uint32_t kExtTopHalf = 0x20000000u;  // words[4] of a fraction of 0.5
inline constexpr uint32_t kExtRangeError = 0x80000000u;
inline constexpr uint32_t kExtUnderflow = 0x80400001u;  // status 0x40, E = 1
inline constexpr uint32_t kExtOverflow = 0x8080FFFFu;   // status 0x80, E = 65535

// One record of the power-of-ten tables and the two constants after them: a
// signed binary exponent, then a fraction in [1, 2) with its leading one at
// bit 30 of words[4].
struct ExtTableEntry {
  int32_t exponent;
  uint32_t words[5];
};
static_assert(sizeof(ExtTableEntry) == 24);

// Table 1: 10^r for r = 1..15 at indexes 1..15, 10^(r-32) at 16..31.
// Table 2: 10^(32 s) likewise. Table 3: 10^(1024 q) for q = 1..10 at indexes
// 11..20, the negative q at indexes 1..10 before them (index 10 + q); index 0 of each holds 1.
// Then ln 2 and log2 e, whose exponents are biased by 32767 (32766 and 32767).
struct PowersOfTenExtendedTables {
  ExtTableEntry table1[32];
  ExtTableEntry table2[32];
  ExtTableEntry table3[21];
  ExtTableEntry ln2;
  ExtTableEntry log2e;
};
extern const PowersOfTenExtendedTables PowersOfTenExtended;

// 10^0 .. 10^22 exactly, then the bias constants of the exact integer path.
struct PowersOfTenDoubleTable {
  double power[23];
  double bias_int64;  // bits 0x4538000000000000
  double bias_int52;  // bits 0x4338000000000000
  double bias_big;    // 2.90142196775065e25
  double bias_round;  // 6755399441055744.0
};
extern const PowersOfTenDoubleTable PowersOfTenDouble;

inline bool crtn_ext_negative(const ExtValue* x) { return (x->form & kFormNegative) != 0; }

// x := +0.
void crtn_ext_zero(ExtValue* x);
// Shifts the fraction up until the top limb's bit 13 is set, lowering E by
// the count. Answers the shift count, -1 for a zero fraction.
int crtn_ext_normalise(ExtValue* x);
// dst's fraction := src's shifted down n bits (n above 139 clears it); form,
// status and exponent copied. Answers the highest bit shifted out.
int crtn_ext_shift_down(const ExtValue* src, ExtValue* dst, int n, int flag);
// dst's fraction := src's shifted up n bits (140 or more clears it).
void crtn_ext_shift_up(const ExtValue* src, ExtValue* dst, int n);
// One unit added in the last limb (the last of six under flag 0); a carry out
// of the top makes the fraction 0.5 and raises E by one.
void crtn_ext_increment(ExtValue* x, int flag);
// out := y + x, or y - x when subtract is nonzero. Packed status answer.
uint32_t crtn_ext_addsub(const ExtValue* x, const ExtValue* y, ExtValue* out, int flag,
                         int subtract);
// out := x * y. Packed status answer.
uint32_t crtn_ext_multiply(const ExtValue* x, const ExtValue* y, ExtValue* out, int flag);
// x := x * 10^n through the tables, |n| <= 10735 (asserted). The fraction is
// multiplied and renormalised; x's E is left alone and the answer is the
// binary exponent change the caller adds to it (range checks are the
// caller's).
int32_t crtn_ext_scale10(ExtValue* x, int n, int flag);
// Exact conversion from a double; infinity gives overflow (E 65535, status
// 0x80), NaN status 0x01, both keeping the sign.
void crtn_ext_from_double(double d, ExtValue* x);
// To a double rounded half to even over every fraction bit (also below the top
// 64). Answers 0, or kExtOverflow (infinity) / kExtUnderflow (zero or a
// denormal) as range results.
uint32_t crtn_ext_to_double(const ExtValue* x, double* out);
// From a decimal accumulator (not the floating form). Packed status answer.
uint32_t crtn_ext_from_acc(const DecimalAccumulator* acc, ExtValue* x, int flag);
// To a decimal accumulator with at most digit_limit digits (capped at 39, or
// 32 when the mode's kind is 2); mode is the form byte of the result and its
// range bits 0x08 limit the exponent to 32668..32866.
void crtn_ext_to_acc(const ExtValue* x, DecimalAccumulator* acc, int digit_limit, int mode);
// Biased decimal exponent of 2^(a - 32767) in the low 30 bits, the two-bit
// accuracy mark in bits 30-31.
uint32_t crtn_dec_exponent_estimate(uint32_t a);
// x := log2(x). Packed status answer: zero gives minus infinity (overflow, negative), a
// negative x the range error with status 0x04 (x then E 65535, status 0x04).
uint32_t crtn_ext_log2(ExtValue* x, int flag);
// x := 2^x. Answers the decimal digits the result can be trusted to (39..36,
// 17 fewer under flag 0), or kExtOverflow / kExtUnderflow when out of range.
uint32_t crtn_ext_exp2(ExtValue* x, int flag);
// Square root of the binary floating A of this frame, in place; a negative A
// sets status bit 0x04 and zero stays zero.
void crtn_float_sqrt(ProgramFrame* f);

#endif  // RTS_GENCODE_CRTNEXT_H
