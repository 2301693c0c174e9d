// Numeric editing: the edit programs the compiler emits for numeric-edited items, the edit flag
// word, the digit string the editing entries prepare, the edit engine that walks a program from
// right to left, and the family table of the engine's own entries, family 70 (display and packed
// sources), expanded by crtn70.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, source, symbols)  _zKnnnn(source end, destination end, digit positions, flag word,
//                                 source size, program end, frame): edits the display or packed
//                                 source through the engine with the ASCII or EBCDIC symbols
//   DEFAULT(nnnn, mmmm)           (none in this family)
//   TWIN(nnnn, source, symbols)   _tMcnnnn: the ordinary-call twin, same operands
//
// Edit program: one byte per run of like picture symbols, the opcode in the high nibble and the
// run length minus one in the low nibble. The first byte whose high nibble is 15 is a currency run
// (opcode 5) followed by its currency string, NUL-terminated; the string and its NUL count in the
// program's length but are not runs. A program holds at most 32 runs.
//
// The digit string and the copy of the runs are locals of the call: editing writes nothing but
// the destination (the work area, its accumulators and registers stay as they were) and
// allocates nothing. No state, no locks.
#pragma once

#include <cstdint>
#include <cstring>

#include "rts/gencode/crtnacc.h"
#include "rts/loader/ldrecords.h"

// clang-format off
#define CRTN70_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(7001, display_digits, kEditSymbolsAscii)  TWIN(7001, display_digits, kEditSymbolsAscii)   \
  ENTRY(7002, packed_digits, kEditSymbolsAscii)   TWIN(7002, packed_digits, kEditSymbolsAscii)    \
  ENTRY(7003, display_digits, kEditSymbolsEbcdic) TWIN(7003, display_digits, kEditSymbolsEbcdic)  \
  ENTRY(7004, packed_digits, kEditSymbolsEbcdic)  TWIN(7004, packed_digits, kEditSymbolsEbcdic)
// clang-format on

// Opcodes of the runs (the picture symbol each stands for).
enum EditOpcode : uint8_t {
  kEditSpace = 0,       // B
  kEditMinus = 1,       // - (fixed, or floating with kEditFloatMinus)
  kEditPlus = 2,        // + (fixed, or floating with kEditFloatPlus)
  kEditZero = 3,        // 0
  kEditDigit = 4,       // 9
  kEditCurrency = 5,    // currency symbol (floating with kEditFloatCurrency)
  kEditSuppress = 6,    // Z
  kEditSeparator = 7,   // ,
  kEditCredit = 8,      // CR
  kEditSlash = 9,       // /
  kEditAssumed = 10,    // V
  kEditDebit = 11,      // DB
  kEditScaling = 12,    // P
  kEditStar = 13,       // *
  kEditPoint = 14,      // . (or the E of an external floating-point item)
  kEditCurrencyInline = 15,
};
inline constexpr int kEditMaxRuns = 32;

// The characters the engine writes, by symbol number: 0 space (B), 1 space, 2 "+", 3 "0", 4 "9",
// 5 "*", 6 "-", 7 "E", 8 "e", 9 "/".
struct EditSymbolTable {
  uint8_t symbol[10];
};
enum EditSymbol : int {
  kSymSpace = 0, kSymBlank = 1, kSymPlus = 2, kSymZero = 3, kSymNine = 4, kSymStar = 5,
  kSymMinus = 6, kSymExponent = 7, kSymExponentLower = 8, kSymSlash = 9,
};
inline constexpr EditSymbolTable kEditSymbolsAscii = {
    {0x20, 0x20, 0x2B, 0x30, 0x39, 0x2A, 0x2D, 0x45, 0x65, 0x2F}};
inline constexpr EditSymbolTable kEditSymbolsEbcdic = {
    {0x40, 0x40, 0x4E, 0xF0, 0xF9, 0x5C, 0x60, 0xC5, 0x85, 0x61}};

// Edit flag word: the caller's 16 bits, then the bits the entry adds.
inline constexpr uint32_t kEditLengthMask = 0x00FF;     // program length in bytes
inline constexpr uint32_t kEditZeroReplace = 0x0100;    // a zero value replaces the whole item
inline constexpr uint32_t kEditZeroStars = 0x0200;      // ... by "*", keeping "." and "E"
inline constexpr uint32_t kEditStarFill = 0x0400;       // leading zeros become "*"
inline constexpr uint32_t kEditFloatCurrency = 0x0800;
inline constexpr uint32_t kEditFloatPlus = 0x1000;
inline constexpr uint32_t kEditFloatMinus = 0x2000;
inline constexpr uint32_t kEditExponent = 0x8000;       // the digit string has an exponent part
inline constexpr uint32_t kEditCallerMask = 0xFFFF;
inline constexpr uint32_t kEditNonzero = 0x10000;
inline constexpr uint32_t kEditNegative = 0x20000;
inline constexpr uint32_t kEditExpNonzero = 0x40000;
inline constexpr uint32_t kEditExpNegative = 0x80000;
inline constexpr uint32_t kEditExpError1 = 0x100000;    // with kEditExpError2: invalid value
inline constexpr uint32_t kEditExpError2 = 0x200000;
inline constexpr uint32_t kEditStoreBits = 0x3F0000;    // the store result bits ORed in

// The digit string of one editing call: digits as characters right-aligned at the end, the bytes
// in front the zero character. With kEditExponent the last 8 bytes are the exponent area and the
// mantissa ends 8 bytes earlier. A run that reaches further left than the buffer reads zeros.
inline constexpr int kEditDigitBytes = 48;
inline constexpr int kEditExponentBytes = 8;
struct EditDigits {
  explicit EditDigits(uint8_t zero) { std::memset(bytes, zero, sizeof bytes); }
  unsigned char bytes[kEditDigitBytes];
  unsigned char* end() { return bytes + kEditDigitBytes; }
};


// Edits the digit string digits (its zero character symbols.symbol[kSymZero]) into the item that
// ends at destination_end through the program that ends at program_end (its length in the flag
// word), with the program characters of header (decimal point, separator, currency sign, CR and
// DB letters). flags holds the caller's word and the value bits kEditNonzero and kEditNegative
// (and the exponent bits with kEditExponent). Writes exactly the positions the runs give; never
// writes left of the leftmost of them.
void crtn_edit_engine(const unsigned char* program_end, const EditDigits& digits,
                      unsigned char* destination_end, uint32_t flags, const ProgramHeader* header,
                      const EditSymbolTable& symbols);

// The number of destination positions of the program that starts at program (length bytes): the
// sum of its run lengths, opcodes 10 and 12 left out.
int32_t crtn_edit_width(const unsigned char* program, int32_t length);

// Digit-string preparation for the display and packed sources: the last min(positions, source
// digits) digits of the source ending at end into digits (made with zone, the symbols' zero),
// answering
// kEditNonzero, plus kEditNegative for a negative sign, when a taken digit is nonzero; else 0.
uint32_t crtn_edit_display_digits(const unsigned char* end, int32_t size, int32_t positions,
                                  EditDigits* digits, uint8_t zone);
uint32_t crtn_edit_packed_digits(const unsigned char* end, int32_t size, int32_t positions,
                                 EditDigits* digits, uint8_t zone);
