// The numeric text parser: a number written in free form (leading or trailing sign, CR or DB, a
// currency string, separators, a decimal point, an exponent) read into a decimal accumulator
// under an option word, the EBCDIC case table its folding uses, and the family table of the
// numeric-edited entries that parse their item as text, family 47, expanded by crtn47.cpp into
// the entries and by tests into name lists.
//
//   ENTRY(nnnn, symbols)   _zKnnnn(item start, item length, frame): the item parsed into
//                          accumulator A with options 0x0A1 and the ASCII or EBCDIC symbols;
//                          answers the status bits
//   DEFAULT(nnnn, mmmm)    (none in this family)
//   TWIN(nnnn, symbols)    _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// The parser reads only the text it is given, writes only the target accumulator (and A in test
// mode), allocates nothing and raises no error. No state, no locks.
#pragma once

#include <cstdint>

#include "cobtyped.h"
#include "rts/gencode/crtn70.h"
#include "rts/gencode/crtnacc.h"

// clang-format off
#define CRTN47_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(4701, kEditSymbolsAscii)  TWIN(4701, kEditSymbolsAscii)                                   \
  ENTRY(4703, kEditSymbolsEbcdic) TWIN(4703, kEditSymbolsEbcdic)
// clang-format on

// Option word (the caller's low 12 bits).
inline constexpr uint32_t kParseTrailingSign = 0x001;  // a sign may follow the digits; CR and DB
inline constexpr uint32_t kParseCurrency = 0x002;      // a currency string before the digits
inline constexpr uint32_t kParseSeparators = 0x004;    // separators between digits
inline constexpr uint32_t kParseExponent = 0x010;      // an exponent E (or e)
inline constexpr uint32_t kParseFoldCase = 0x020;      // CR, DB and e matched without case
inline constexpr uint32_t kParseTest = 0x040;          // stop at the first error, answer where
inline constexpr uint32_t kParseEdited = 0x080;        // the text is an edited item
inline constexpr uint32_t kParseCreditPositive = 0x100;  // CR leaves the value positive
inline constexpr uint32_t kParseOptionMask = 0xFFF;

// Options of the numeric-edited entries (family 47) and the external floating-point ones (a7).
inline constexpr uint32_t kParseEditedItem = kParseTrailingSign | kParseFoldCase | kParseEdited;
inline constexpr uint32_t kParseExtFloatItem = kParseExponent | kParseEdited;

// Status bits of the result: invalid text, exponent too small, too many digits or exponent too
// large.
inline constexpr uint8_t kParseInvalid = 0x01;
inline constexpr uint8_t kParseTooSmall = 0x40;
inline constexpr uint8_t kParseTooLarge = 0x80;

// The EBCDIC case table if_ebcdic_case_table is declared in cobtyped.h.

// acc := the text (length bytes at text) read under options with the program characters of
// frame's header (decimal point, separator, CR and DB letters) and the character set of symbols;
// currency (currency_length bytes, may be null with 0) is the currency string option 0x002
// recognises. form is the target's form byte: its kind (bits 0-2) and range bits 3-4 set the
// digit and exponent limits; kind 0 ends in the binary floating form (a value past its range adds
// 0x80 or 0x40), kind 2 keeps 31 digits, other kinds 38. Answers the status bits (also in acc's
// status); an invalid text leaves acc zero
// with its status. In test mode (0x040) the scan stops at the first error and accumulator A gets,
// as an integer, 0 for a valid text, the 1-based position of the error (one past the end for an
// error found after the last character), -1 for a value too large and -2 for one too small; the
// answer is then 0.
int32_t crtn_numeric_text_parse(const unsigned char* text, int32_t length, ProgramFrame* frame,
                                DecimalAccumulator* acc, uint8_t form,
                                const unsigned char* currency, int32_t currency_length,
                                uint32_t options, const EditSymbolTable& symbols);
