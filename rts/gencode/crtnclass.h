// The class tests' shared ground (IS NUMERIC, IS ALPHABETIC and their -LOWER, -UPPER forms): the
// byte classes of ASCII and EBCDIC display items, the scans every class test is made of, and the
// entry shapes the family modules (crtn01 ... crtn04, crtn05, crtn76, crtn84, crtn85) expand
// their tables into.
//
// A class test answers 0 when the item belongs to the class, else a count: the bytes not yet
// checked when its scan stopped, or what its row gives (1 or the length when a sign byte fails).
// Items are trusted as generated code passes them: lengths of at least 1 where a sign is part of
// the form, every byte read inside the item (and its separate sign). Nothing here keeps state,
// allocates or takes a lock; each test reads each byte at most twice (its own scan, then the space
// scan of the forms that also accept spaces).
#pragma once

#include <array>
#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"

// --- Byte classes ------------------------------------------------------------------------------

// One bit per class; a test accepts a byte when its class word shares a bit with the test's mask.
enum CrtnClass : uint16_t {
  kClsDigit = 0x0001,         // ASCII 0x30-0x39
  kClsNegDigit = 0x0002,      // ASCII digit with the 0x40 bit set, 0x70-0x79 (negative zone 7)
  kClsSeparate = 0x0004,      // ASCII separate sign "+" 0x2B, "-" 0x2D
  kClsSignLetter = 0x0008,    // "A"-"R" 0x41-0x52, "{" 0x7B, "}" 0x7D (digits are kClsDigit)
  kClsSpace = 0x0010,         // ASCII space 0x20
  kClsUpper = 0x0020,         // ASCII 0x41-0x5A
  kClsLower = 0x0040,         // ASCII 0x61-0x7A
  kClsLowNibble = 0x0080,     // any byte whose low four bits are 0-9
  kClsEDigit = 0x0100,        // EBCDIC digit, zone F: 0xF0-0xF9
  kClsEZoneC = 0x0200,        // zone C with a digit: 0xC0-0xC9
  kClsEZoneD = 0x0400,        // zone D with a digit: 0xD0-0xD9
  kClsESeparate = 0x0800,     // EBCDIC separate sign "+" 0x4E, "-" 0x60
  kClsESpace = 0x1000,        // EBCDIC space 0x40
  kClsEUpper = 0x2000,        // EBCDIC 0xC1-0xC9, 0xD1-0xD9, 0xE2-0xE9
  kClsELower = 0x4000,        // EBCDIC 0x81-0x89, 0x91-0x99, 0xA2-0xA9
};

// The masks the family tables use.
inline constexpr uint16_t kClsAsciiSigned = kClsDigit | kClsNegDigit;
inline constexpr uint16_t kClsLetterSigned = kClsDigit | kClsSignLetter;
inline constexpr uint16_t kClsEZoneCD = kClsEZoneC | kClsEZoneD;
inline constexpr uint16_t kClsEZoneCF = kClsEZoneC | kClsEDigit;
inline constexpr uint16_t kClsEZoneCDF = kClsEZoneC | kClsEZoneD | kClsEDigit;

namespace crtn_class_detail {

constexpr bool within(int c, int low, int high) { return c >= low && c <= high; }

constexpr uint16_t class_of(int c) {
  uint16_t cls = 0;
  if (within(c, 0x30, 0x39)) cls |= kClsDigit;
  if (within(c, 0x70, 0x79)) cls |= kClsNegDigit;
  if (c == 0x2B || c == 0x2D) cls |= kClsSeparate;
  if (within(c, 0x41, 0x52) || c == 0x7B || c == 0x7D) cls |= kClsSignLetter;
  if (c == 0x20) cls |= kClsSpace;
  if (within(c, 0x41, 0x5A)) cls |= kClsUpper;
  if (within(c, 0x61, 0x7A)) cls |= kClsLower;
  if ((c & 0x0F) <= 9) cls |= kClsLowNibble;
  if (within(c, 0xF0, 0xF9)) cls |= kClsEDigit;
  if (within(c, 0xC0, 0xC9)) cls |= kClsEZoneC;
  if (within(c, 0xD0, 0xD9)) cls |= kClsEZoneD;
  if (c == 0x4E || c == 0x60) cls |= kClsESeparate;
  if (c == 0x40) cls |= kClsESpace;
  if (within(c, 0xC1, 0xC9) || within(c, 0xD1, 0xD9) || within(c, 0xE2, 0xE9)) cls |= kClsEUpper;
  if (within(c, 0x81, 0x89) || within(c, 0x91, 0x99) || within(c, 0xA2, 0xA9)) cls |= kClsELower;
  return cls;
}

constexpr std::array<uint16_t, 256> make_classes() {
  std::array<uint16_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = class_of(c);
  return table;
}

}  // namespace crtn_class_detail

inline constexpr std::array<uint16_t, 256> kCrtnClasses = crtn_class_detail::make_classes();

inline bool crtn_is(unsigned char c, uint16_t mask) { return (kCrtnClasses[c] & mask) != 0; }

// --- Scans -------------------------------------------------------------------------------------

using CrtnItem = const unsigned char*;

// The count bytes that end at end, scanned backwards: 0 when all are of the mask, else the bytes
// from the first that is not back to the first of them.
inline int32_t crtn_scan_back(CrtnItem end, int32_t count, uint16_t mask) {
  while (count > 0 && crtn_is(end[-1], mask)) {
    --end;
    --count;
  }
  return count;
}

// The length bytes from start, scanned forwards: 0 when accept takes every byte, else the bytes
// from the first it refuses to the end.
template <class Accept>
inline int32_t crtn_scan_forward_if(CrtnItem start, int32_t length, Accept accept) {
  int32_t i = 0;
  while (i < length && accept(start[i])) ++i;
  return length - i;
}

inline int32_t crtn_scan_forward(CrtnItem start, int32_t length, uint16_t mask) {
  return crtn_scan_forward_if(start, length, [mask](unsigned char c) { return crtn_is(c, mask); });
}

// --- Numeric forms -----------------------------------------------------------------------------

// Where a numeric item's sign lies. The item is given by its end; for the trailing separate sign
// the end is the address after the sign, and the length counts the digits only.
enum class CrtnSign { kNone, kFirst, kLast, kLeadingSeparate, kTrailingSeparate };

// IS NUMERIC of an item by its end: the sign byte (of mask Sign) where At puts it, the other
// bytes of mask Digit. A failing sign byte answers FailLength ? the length : 1; otherwise the
// digit scan's count.
template <uint16_t Digit, CrtnSign At = CrtnSign::kNone, uint16_t Sign = 0, bool FailLength = false>
inline int32_t crtn_numeric(CrtnItem end, int32_t length) {
  const int32_t sign_failed = FailLength ? length : 1;
  switch (At) {
    case CrtnSign::kNone:
      return crtn_scan_back(end, length, Digit);
    case CrtnSign::kFirst:
      if (!crtn_is(end[-length], Sign)) return sign_failed;
      return crtn_scan_back(end, length - 1, Digit);
    case CrtnSign::kLast:
      if (!crtn_is(end[-1], Sign)) return sign_failed;
      return crtn_scan_back(end - 1, length - 1, Digit);
    case CrtnSign::kLeadingSeparate:
      if (!crtn_is(end[-length - 1], Sign)) return sign_failed;
      return crtn_scan_back(end, length, Digit);
    case CrtnSign::kTrailingSeparate:
      if (!crtn_is(end[-1], Sign)) return sign_failed;
      return crtn_scan_back(end - 1, length, Digit);
  }
  return length;
}

// The same test, or else the whole item all of mask Space: when the test fails the answer is the
// count of the backward space scan over the item. SignBytes is 1 for a separate sign, which lies
// outside the length: the scan takes it in too, so that an item of a digit and spaces (or of a
// sign and spaces) is not taken for an item of spaces.
template <int32_t (*Test)(CrtnItem, int32_t), uint16_t Space, int32_t SignBytes = 0>
inline int32_t crtn_numeric_or_spaces(CrtnItem end, int32_t length) {
  return Test(end, length) == 0 ? 0 : crtn_scan_back(end, length + SignBytes, Space);
}

// IS NUMERIC of an unsigned item by its start, scanned forwards; with Space the length bytes all
// spaces are accepted too (the count is then the space scan's), so a length of 0 is true.
template <uint16_t Digit, uint16_t Space = 0>
inline int32_t crtn_numeric_start(CrtnItem start, int32_t length) {
  const int32_t left = crtn_scan_forward(start, length, Digit);
  if (left == 0 || Space == 0) return left;
  return crtn_scan_forward(start, length, Space);
}

// The twelve numeric forms of a display code set (ASCII, EBCDIC): digits of mask Digit, embedded
// signs of mask Signed, separate signs of mask Separate, spaces of mask Space; the family tables
// name them.
template <uint16_t Digit, uint16_t Signed, uint16_t Separate, uint16_t Space>
struct CrtnDisplayForms {
  static constexpr auto digits = crtn_numeric<Digit>;
  static constexpr auto leading_sign = crtn_numeric<Digit, CrtnSign::kFirst, Signed>;
  static constexpr auto trailing_sign = crtn_numeric<Digit, CrtnSign::kLast, Signed>;
  static constexpr auto leading_separate =
      crtn_numeric<Digit, CrtnSign::kLeadingSeparate, Separate>;
  static constexpr auto trailing_separate =
      crtn_numeric<Digit, CrtnSign::kTrailingSeparate, Separate>;
  static constexpr auto digits_start = crtn_numeric_start<Digit>;
  static constexpr auto digits_or_spaces = crtn_numeric_or_spaces<digits, Space>;
  static constexpr auto leading_sign_or_spaces = crtn_numeric_or_spaces<leading_sign, Space>;
  static constexpr auto trailing_sign_or_spaces = crtn_numeric_or_spaces<trailing_sign, Space>;
  static constexpr auto leading_separate_or_spaces =
      crtn_numeric_or_spaces<leading_separate, Space, 1>;
  static constexpr auto trailing_separate_or_spaces =
      crtn_numeric_or_spaces<trailing_separate, Space, 1>;
  static constexpr auto digits_start_or_spaces = crtn_numeric_start<Digit, Space>;
};

// IS ALPHABETIC and its kin: every byte of the mask, scanned from the start.
template <uint16_t Accepted>
inline int32_t crtn_alphabetic(CrtnItem start, int32_t length) {
  return crtn_scan_forward(start, length, Accepted);
}

// --- Entry shapes ------------------------------------------------------------------------------

// The register-form entry _zKnnnn and the twin _tMcnnnn of a row: the item's address and length,
// for the rows of families 05 and 76 also the caller's frame, which the test does not read. Both
// call the row's test directly.
#define CRTN_CLASS_ENTRY(n, test)                                                             \
  extern "C" ZK_API int32_t _zK##n(CrtnItem item, int32_t length) { return test(item, length); }
#define CRTN_CLASS_TWIN(n, test)                                                              \
  extern "C" ZK_API int32_t _tMc##n(CrtnItem item, int32_t length) { return test(item, length); }
#define CRTN_CLASS_ENTRY_FRAME(n, test)                                                       \
  extern "C" ZK_API int32_t _zK##n(CrtnItem item, int32_t length, ProgramFrame*) {           \
    return test(item, length);                                                                \
  }
#define CRTN_CLASS_TWIN_FRAME(n, test)                                                        \
  extern "C" ZK_API int32_t _tMc##n(CrtnItem item, int32_t length, ProgramFrame*) {          \
    return test(item, length);                                                                \
  }
// The hidden worker crtn_class_nnnn of a row, declared in crtnworkers.h, for the library's own
// callers: the same test as the entry, without the exported name.
#define CRTN_CLASS_HIDDEN(n, test)                                                            \
  int32_t crtn_class_##n(CrtnItem item, int32_t length) { return test(item, length); }
// The class families have no default-loading rows.
#define CRTN_CLASS_NO_DEFAULT(n, m)
