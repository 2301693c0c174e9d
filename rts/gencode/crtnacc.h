// The support operations' shared ground: the program work area below and above its base W, the
// decimal accumulator record and the primitives every accumulator operation uses.
//
// Generated code addresses the work area and the fields of accumulator A directly, so every
// offset here is a binary interface with compiled modules. The operations keep no state of their
// own: all of it lies in the calling program's work area, one activation on one thread, so
// nothing here takes a lock or allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rts/loader/xestate.h"

// --- Decimal accumulator ---------------------------------------------------------------------

// 24 bytes: form, status, exponent E, then 40 digits packed two per byte. Byte 4 + j holds digit
// 2j + 1 in its high nibble and digit 2j in its low nibble (digit 39, the most significant, is the
// high nibble of byte 23). Read as five little-endian 32-bit words, word w holds digits 8w to
// 8w + 7, digit 8w + i in bits 4i to 4i + 3.
//
// Normal form: 0.d39 d38 ... d0 x 10^(E - 32767), E from 2 to 65534, sign in the form byte.
// E = 0 is zero (whatever the digits), 1 underflow, 0xFFFF overflow.
struct DecimalAccumulator {
  uint8_t form;
  uint8_t status;
  uint16_t exponent;
  uint8_t digits[20];
};
static_assert(offsetof(DecimalAccumulator, form) == 0 && offsetof(DecimalAccumulator, status) == 1 &&
              offsetof(DecimalAccumulator, exponent) == 2 &&
              offsetof(DecimalAccumulator, digits) == 4 && sizeof(DecimalAccumulator) == 24);

inline constexpr int kAccDigits = 40;
inline constexpr int kAccWords = 5;
inline constexpr int kAccDigitBytes = 20;

// Form byte.
inline constexpr uint8_t kFormKindMask = 0x07;  // 0 fixed (or floating), 1 normal 39 digits, 2 normal 32
inline constexpr uint8_t kFormNormal = 0x01;
inline constexpr uint8_t kFormNormal32 = 0x02;
inline constexpr uint8_t kFormRangeMask = 0x18;  // 0x08: limited to 99 integer and 99 fraction zeros
inline constexpr uint8_t kFormRange99 = 0x08;
inline constexpr uint8_t kFormRoundStored = 0x20;  // round to 38 (31) digits when stored or compared
inline constexpr uint8_t kFormNegative = 0x40;
inline constexpr uint8_t kFormRounded = 0x80;  // ROUNDED at the receiving scale
inline constexpr uint8_t kFormFloatMask = 0x3F;
inline constexpr uint8_t kFormFloat = 0x28;  // (form & kFormFloatMask) == kFormFloat: a double

// Status byte: bits from 0x04 up mark the value unusable.
inline constexpr uint8_t kStatusInvalid = 0x04;
inline constexpr uint8_t kStatusDivideByZero = 0x08;
inline constexpr uint8_t kStatusRoundOverflow = 0x20;
inline constexpr uint8_t kStatusUnderflow = 0x40;
inline constexpr uint8_t kStatusOverflow = 0x80;
inline constexpr uint8_t kStatusUnusable = 0xFC;

// Exponent.
inline constexpr uint16_t kExpZero = 0;
inline constexpr uint16_t kExpUnderflow = 1;
inline constexpr uint16_t kExpOverflow = 0xFFFF;
inline constexpr uint16_t kExpBias = 32767;  // E - kExpBias = the number of integer digits

// The scale code of an integer item: 20 minus the number of decimal places.
inline constexpr int32_t kScaleInteger = 20;

// Word w of the digit view (little-endian 32-bit words).
inline uint32_t acc_word(const DecimalAccumulator* acc, int w) {
  uint32_t v;
  std::memcpy(&v, acc->digits + 4 * w, sizeof v);
  return v;
}
inline void acc_word_set(DecimalAccumulator* acc, int w, uint32_t v) {
  std::memcpy(acc->digits + 4 * w, &v, sizeof v);
}

// Form, status and exponent written as one word. An accumulator is read whole (a copy) right
// after an operation wrote it; a read is served from the store only when one store covers it,
// so operations that end in the hot paths write the header with this and the digits whole.
inline void acc_header_set(DecimalAccumulator* acc, uint8_t form, uint8_t status,
                           uint16_t exponent) {
  const uint32_t word = form | uint32_t{status} << 8 | uint32_t{exponent} << 16;
  std::memcpy(acc, &word, sizeof word);
}

// --- Program work area -------------------------------------------------------------------------

// Offsets from W. Below W, the 128 bytes the operations keep their state in (the scratch regions
// overlap one another and R1/R2; an operation using one leaves the overlapping fields undefined).
inline constexpr ptrdiff_t kWorkBelow = 128;
inline constexpr ptrdiff_t kWorkAccB = -128;        // accumulator B, kept between calls
inline constexpr ptrdiff_t kWorkAccA = -104;        // accumulator A, kept between calls
inline constexpr ptrdiff_t kWorkAccADouble = -88;   // A's double in the floating form
inline constexpr ptrdiff_t kWorkAccScratch = -80;   // scratch accumulator, within one operation
inline constexpr ptrdiff_t kWorkIntDigits = -72;    // 40-byte digit buffer of integer editing
inline constexpr ptrdiff_t kWorkShiftTemp = -56;    // 24-byte temporary of a one-digit shift
inline constexpr ptrdiff_t kWorkEditDigits = -48;   // 40-byte digit buffer of the editing engine
inline constexpr ptrdiff_t kWorkBinaryBuffer = -32; // 16-byte little-endian binary buffer
inline constexpr ptrdiff_t kWorkR1 = -24;           // 64-bit work registers, kept between calls
inline constexpr ptrdiff_t kWorkR2 = -16;           // low word; its high word at -12
inline constexpr ptrdiff_t kWorkR2High = -12;
inline constexpr ptrdiff_t kWorkR3 = -8;
// At W: the size-error byte (bit 0 set by a size test that finds a size error, never cleared).
inline constexpr ptrdiff_t kWorkSizeError = 0;
inline constexpr uint8_t kSizeErrorBit = 0x01;

static_assert(kWorkAccA == kWorkAccB + 24 && kWorkAccScratch == kWorkAccA + 24 &&
              kWorkAccADouble == kWorkAccA + 16 && kWorkShiftTemp == kWorkAccScratch + 24 &&
              kWorkBinaryBuffer + 16 == kWorkR1 + 8 && kWorkR2 == kWorkR1 + 8 &&
              kWorkR3 == kWorkR2 + 8 && kWorkR3 + 8 == 0 && -kWorkBelow == kWorkAccB);
static_assert(kWorkSlotsEnd > kWorkSegment && kWorkEntryDescriptor > kWorkCodeBase);

// The work-area base of the calling program's frame (the word every operation reads), and the
// base the size tests read (the same W; the program-entry code stores it in both).
inline unsigned char* work_base(const ProgramFrame* f) {
  return static_cast<unsigned char*>(f->work_area2);
}
inline unsigned char* work_base_size_test(const ProgramFrame* f) {
  return static_cast<unsigned char*>(f->work_area);
}
inline DecimalAccumulator* work_acc_a(const ProgramFrame* f) {
  return reinterpret_cast<DecimalAccumulator*>(work_base(f) + kWorkAccA);
}
inline DecimalAccumulator* work_acc_b(const ProgramFrame* f) {
  return reinterpret_cast<DecimalAccumulator*>(work_base(f) + kWorkAccB);
}
inline DecimalAccumulator* work_acc_scratch(const ProgramFrame* f) {
  return reinterpret_cast<DecimalAccumulator*>(work_base(f) + kWorkAccScratch);
}

// --- Shared constant tables --------------------------------------------------------------------

// Entries 0x00-0x99: a packed byte (two digits) to its value 0-99 (0 where a nibble is above 9,
// and for 0x9A and 0x9B); entries 156-255: a value 0-99 to its packed byte (entry 156 + v). Built
// at compile time.
extern const std::array<uint8_t, 256> BcdByteTable;
inline constexpr int kBcdFromValue = 156;

// 10^0 to 10^19 (crtn60.cpp).
extern const std::array<uint64_t, 20> PowersOfTenInt64;

// A sign letter as the zone-and-digit byte it stands for: "A"-"I" +1..+9 (0x31-0x39), "J"-"R"
// -1..-9 (0x71-0x79), "{" +0, "}" -0; any other byte unchanged. The operations use this inline
// form; crtn_sign_letter_to_zone exports it.
inline uint8_t crtn_letter_zone(uint8_t letter) {
  if (letter >= 'A' && letter <= 'I') return static_cast<uint8_t>(letter - 0x10);
  if (letter >= 'J' && letter <= 'R') return static_cast<uint8_t>(letter + 0x27);
  if (letter == '{') return 0x30;
  if (letter == '}') return 0x70;
  return letter;
}

// --- Primitives ----------------------------------------------------------------------------------

// Clears the digits; form in the low byte of word, status next, exponent in the high half.
void crtn_acc_init(DecimalAccumulator* acc, uint32_t first_word);
// Fixed form to normal form.
void crtn_acc_normalise(DecimalAccumulator* acc);
// Shifts the digits up until digit 39 is nonzero: 0 for all-zero digits, else 1 + places shifted.
int crtn_acc_left_justify(DecimalAccumulator* acc);
// dst digits = src digits shifted down (up) n places; n of 40 or more clears dst. src may be dst.
void crtn_acc_shift_down(const DecimalAccumulator* src, DecimalAccumulator* dst, int n);
void crtn_acc_shift_up(const DecimalAccumulator* src, DecimalAccumulator* dst, int n);
// Magnitudes of the 40 digits: 1 when x is smaller, -1 when larger, 0 when equal.
int crtn_acc_compare_digits(const DecimalAccumulator* x, const DecimalAccumulator* y);
// 40 (limit) minus the position of the lowest nonzero digit; 0 for all-zero digits.
int crtn_acc_digit_extent(const DecimalAccumulator* acc, int limit);
// Keeps the leading digits of src in dst, rounding half up in magnitude: -1 when every discarded
// digit is zero (dst's kept digits then not written), 0 rounded without a carry out of the top,
// 1 when the result became 1 followed by zeros (E + 1, or overflow).
int crtn_acc_round(const DecimalAccumulator* src, DecimalAccumulator* dst, uint32_t mode,
                   int32_t scale, int32_t limit);

// --- Load workers (also called by later operation families) -------------------------------------

// Every load leaves acc in the normal form (kind 1) with the item's sign and status 0, E = 0 for a
// zero value, and writes nothing but acc. An item longer than the accumulator holds (display or
// sign letters of more than 40 digits after the leading zeros, packed of more than 20 bytes after
// the leading zero bytes, binary of more than 16 bytes) loads its low-order 40 digits, 20 bytes
// or 16 bytes, as a MOVE truncates; debug builds assert, as the compiler never generates one.
//
// Sign codes of display loads: 0 unsigned; the byte itself for an embedded sign; the sign byte
// shifted left by two for a separate sign.
void crtn_acc_load_display(const unsigned char* end, int32_t digits, int32_t scale,
                           DecimalAccumulator* acc, uint32_t sign_code);
// Display with a sign letter in the last (leading false) or first byte.
void crtn_acc_load_sign_letter(const unsigned char* end, int32_t digits, int32_t scale,
                               DecimalAccumulator* acc, bool leading);
// Binary of bytes 1-16: mode bit 0 little-endian with the address at the start (else big-endian,
// address at the end), mode bit 0x40 signed.
inline constexpr uint32_t kBinaryLittleEndian = 0x01;
inline constexpr uint32_t kBinarySigned = 0x40;
void crtn_acc_load_binary(const unsigned char* address, int32_t bytes, int32_t scale,
                          DecimalAccumulator* acc, uint32_t mode);
// Packed decimal ending at end. With no_sign every nibble is a digit and the caller passes the
// item's scale code plus 1 (the exponent is reckoned as if the last nibble were a sign).
void crtn_acc_load_packed(const unsigned char* end, int32_t bytes, int32_t scale,
                          DecimalAccumulator* acc, bool no_sign);
// A 32-bit value; signed_flag 0x40 reads it as signed.
void crtn_acc_load_int32(uint32_t value, int32_t scale, DecimalAccumulator* acc,
                         uint32_t signed_flag);
