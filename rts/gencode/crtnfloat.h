// Floating point: the binary floating form of an accumulator and its conversions to and from the
// decimal form, COMP-1 and COMP-2 loads and stores in the IEEE and the IBM hexadecimal formats,
// the exported IBM/IEEE converters, the external floating-point digit string, and the size tests
// of COMP-1 and COMP-2 stores. Workers of family a2-a5, a9, b0 (crtna2.h) and of the floating
// branches of the stores, the size tests and the arithmetic.
//
// The format of a program's floating-point items is chosen at every load and store: IEEE when its
// header's compile flags have 0x4000 or mainframe_floating_point is off, else IBM hexadecimal,
// most significant byte first. Items are addressed by their end, as every numeric operand.
//
// Built with -ffp-contract=off and without -ffast-math: one rounding per double step. No state,
// no locks, no allocation.
#pragma once

#include <cstdint>

#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtnext.h"

// Origin tags of a double (16 bits at byte 4): from an IEEE COMP-1 item, from a COMP-2 or an IBM
// COMP-1 item, converted from a decimal value or a register; the add ORs in 0x20, the multiply
// and divide 0x40.
inline constexpr uint16_t kFloatTagShort = 1;
inline constexpr uint16_t kFloatTagLong = 2;
inline constexpr uint16_t kFloatTagAdded = 0x20;
inline constexpr uint16_t kFloatTagMultiplied = 0x40;

// The program's compile flag that forces IEEE items.
inline constexpr uint16_t kCompileFlagIeee = 0x4000;

uint16_t crtn_float_tag(const DecimalAccumulator* acc);
void crtn_float_tag_set(DecimalAccumulator* acc, uint16_t tag);
// acc := value in the binary floating form with the tag and status.
void crtn_float_make(DecimalAccumulator* acc, double value, uint16_t tag, uint8_t status);

// Whether the frame's program keeps its floating-point items in IEEE format.
bool crtn_float_ieee(const ProgramFrame* frame);

// --- The converters (workers of the exported zK_* routines) ------------------------------------
// IBM long (8 bytes, most significant first) to a double, rounded half to even; a zero fraction
// gives +0.0.
double crtn_ibm_long_to_double(const unsigned char* ibm);
// A double to IBM long: 0 exact, 1 overflow (largest magnitude with the sign stored), -1 underflow
// (0 stored, or a denormalised IBM value).
int crtn_double_to_ibm_long(double d, unsigned char* ibm);
// The same, keeping the first four bytes (the fraction cut to 24 bits).
int crtn_double_to_ibm_short(double d, unsigned char* ibm);
double crtn_ibm_short_to_double(const unsigned char* ibm);

// --- Decimal and double ------------------------------------------------------------------------
// dst := src (a decimal accumulator, or already floating: copied) in the binary floating form,
// origin tag 8; a status of 4 or more or a zero value gives 0.0 with the status kept; a double past
// the range ORs 0x80 (infinity) or 0x40 (denormal or zero) into the status. dst may be src.
void crtn_acc_to_double(const DecimalAccumulator* src, DecimalAccumulator* dst);
// x := the floating src's double exactly; answers the biased decimal exponent r of the unit the
// value is rounded at (the unit is 10^(r - 32768)): the estimate for 2^(e - 50), 2^(e - 23) for a
// 4-byte origin, 2^(e - 56) with full; fixed below 2^-1021 (2^-125).
int32_t crtn_double_to_ext(const DecimalAccumulator* src, ExtValue* x, int full);
// dst := the floating src rounded (half away from zero) at that unit, up to 18 digits, form 1 OR
// the sign OR src's bit 0x80. A status above 3 gives zero with the status kept; an infinity
// overflow (status 0x80), a NaN status 0x04. dst may be src.
void crtn_double_to_decimal(const DecimalAccumulator* src, DecimalAccumulator* dst, int full);
// *dst := the floating src as an integer at scale code scale, its lowest limit digits (limit below
// 40), rounded half up at the item's unit when src's form has 0x80, negated (two's complement)
// when signed_flag > 0. signed_flag < 0 stops after the rounding half: *dst holds the integer of
// the rounded digits and the answer is the number of places still to scale plus 32767. Else 1.
int32_t crtn_double_to_int64(const DecimalAccumulator* src, uint64_t* dst, int32_t limit,
                             int32_t scale, int32_t signed_flag);

// --- Loads, stores and size tests ----------------------------------------------------------------
void crtn_acc_load_comp1(const unsigned char* end, DecimalAccumulator* acc, const ProgramFrame* f);
void crtn_acc_load_comp2(const unsigned char* end, DecimalAccumulator* acc, const ProgramFrame* f);
void crtn_acc_store_comp1(unsigned char* end, ProgramFrame* f);
void crtn_acc_store_comp2(unsigned char* end, ProgramFrame* f);
// The external floating-point digit string at start, length bytes: mantissa sign, mantissa
// digits (at most 40 after the leading zeros), exponent sign, exponent digits.
void crtn_acc_load_ext_float(const unsigned char* start, int32_t length, DecimalAccumulator* acc);
// Size tests of A against a COMP-1 / COMP-2 item: 1 and bit 0 of W+0 set on a size error, else 0.
int32_t crtn_acc_comp1_size_test(ProgramFrame* f);
int32_t crtn_acc_comp2_size_test(ProgramFrame* f);
// The floating branch of the size test of family 40 (code c, scale code b).
int32_t crtn_float_size_test(const DecimalAccumulator* a, int32_t code, int32_t scale,
                             ProgramFrame* f);
