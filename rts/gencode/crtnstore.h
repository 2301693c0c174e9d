// The decimal accumulator's stores, fetches and size tests: accumulator A (or a given accumulator)
// into display, alphanumeric, binary and packed items and 32-bit values at an item's scale, with
// the high-order and low-order truncation and the rounding the accumulator's form asks for; and
// the size tests that tell ON SIZE ERROR whether A fits its receiving item. Workers of the entries
// of families 33-38, 40 and b1, callable by the editing and intrinsic-function families.
//
// Every store writes the receiving item and nothing else: the fixed form is normalised in A
// itself, rounding goes into a local scratch accumulator, and the size tests write only the
// size-error byte at W and (the external floating-point test, for its duration) A's form bit 0x80.
// No state, no locks, no allocation.
#pragma once

#include <cstdint>

#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtnbytes.h"

// Store result codes: a nonzero value was written; it is negative; exponent mode (the display
// store with exponent digits): the exponent written is nonzero, negative; its error classes.
inline constexpr int32_t kStoreNonzero = 0x10000;
inline constexpr int32_t kStoreNegative = 0x20040;
inline constexpr int32_t kStoreNegativeBit = 0x40;
inline constexpr int32_t kStoreExpNonzero = 0x40000;
inline constexpr int32_t kStoreExpNegative = 0x80000;
inline constexpr int32_t kStoreClassUnderflow = 0x1D0000;
inline constexpr int32_t kStoreClassOverflow = 0x250000;
inline constexpr int32_t kStoreClassInvalid = 0x350000;

// Fills of the two character sets (the zones are crtnbytes.h's).
inline constexpr uint8_t kFillAscii = kSpaceAscii;
inline constexpr uint8_t kFillEbcdic = kSpaceEbcdic;

// r (A, or another accumulator of the caller's work area) into the display item of digits
// positions ending at end, at scale code scale, each digit zone + its value; digits above the
// item are dropped, those below its last position are cut (or rounded half up when r's form has
// 0x80 or 0x20). With exponent_digits m > 0 the item ends in an m-digit exponent (the mantissa
// then ends 8 bytes before end) and the value is written as a mantissa of digits positions.
// Answers the store result code; writes no sign. A fixed-form r is normalised in place.
int32_t crtn_acc_store_display(unsigned char* end, int32_t digits, int32_t scale,
                               ProgramFrame* frame, DecimalAccumulator* r,
                               int32_t exponent_digits, uint8_t zone);
// A as digits display digits at the start of an item of length bytes: a longer item gets the
// fill after them, a shorter one the leftmost length digits. Answers the store result code.
int32_t crtn_acc_store_alnum(unsigned char* start, int32_t digits, int32_t length, int32_t scale,
                             ProgramFrame* frame, uint8_t zone, uint8_t fill);
// A into a binary item of bytes bytes (its start with kBinaryLittleEndian, else its end), signed
// with kBinarySigned, two's complement modulo 256^bytes. A value of more than 9 digits down to the
// unit of the scale keeps its lowest limit digits first. Bytes beyond 16 get the sign fill.
void crtn_acc_store_binary(unsigned char* item, int32_t bytes, int32_t limit, int32_t scale,
                           ProgramFrame* frame, uint32_t mode);
// A into the packed item of digits digits ending at end. Flags: kPackedSignF, kPackedSigned
// (C, or D for a nonzero negative value), kPackedNoSign. Answers the sign nibble written (0 for
// kPackedNoSign).
inline constexpr uint32_t kPackedSignF = 0;
inline constexpr uint32_t kPackedSigned = 1;
inline constexpr uint32_t kPackedNoSign = 2;
uint8_t crtn_acc_store_packed(unsigned char* end, int32_t digits, int32_t scale,
                              ProgramFrame* frame, uint32_t flags);
// A as a 32-bit integer at scale code scale: its lowest limit digits, wrapping modulo 2^32,
// negated when signed_flag and A is negative.
uint32_t crtn_acc_fetch_int32(int32_t limit, int32_t scale, ProgramFrame* frame, bool signed_flag);
// Size tests: 1 (and bit 0 of the byte at W set) when A does not fit, else 0. crtn_acc_size_test:
// an item of at most 18 - code integer digits at scale code scale. crtn_acc_exp_size_test: an
// external floating-point item, length bits 0-5 its mantissa digits, bits 6 up its exponent digits.
int32_t crtn_acc_size_test(int32_t code, int32_t scale, ProgramFrame* frame);
int32_t crtn_acc_exp_size_test(int32_t length, int32_t scale, ProgramFrame* frame);

// value as digits display digits ending at end (zone + digit, high-order digits dropped, leading
// positions the zone byte); with signed_flag a negative value is written as its magnitude. Answers
// 0 when every digit written is zero, else kStoreNonzero, plus kStoreNegative when value's sign
// bit was set (whatever signed_flag says).
int32_t crtn_int_to_display(uint32_t value, unsigned char* end, int32_t digits, uint8_t zone,
                            bool signed_flag);

// The sign letter of a zoned trailing or leading digit ("{", "A"-"I" positive, "}", "J"-"R" when
// the zone has the 0x40 bit).
inline uint8_t crtn_zone_letter(uint8_t zoned) {
  const uint8_t digit = zoned & 0x0F;
  if (zoned & 0x40) return digit == 0 ? '}' : static_cast<uint8_t>(0x49 + digit);
  return digit == 0 ? '{' : static_cast<uint8_t>(0x40 + digit);
}
