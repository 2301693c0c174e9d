// The families of support operations of generated code, as data: for each family (or group of
// families sharing one module) its codes, what it does, how many register-form entries it
// exports (the default-loading ones included), how many of those only load a default and
// continue into the next entry, how many ordinary-call twins it exports, and whether the run
// time already builds the whole family.
//
// Invariants: the codes of a row are two decimal digits or a letter and a digit, and no code is
// in two rows; the module of a row is "crtn" followed by its first code. A row is marked built
// only when every entry and twin it counts is exported by the library; the family's own X-macro
// table then has exactly these counts (checked by the tests).
#pragma once

#include <cstdint>

struct CrtnFamily {
  const char* codes;  // "06", "10-15", "46, 48-50"
  const char* theme;
  uint16_t entries;   // register-form entries _zKNNxx, default-loading ones included
  uint16_t defaults;  // entries that load a default and continue into the next
  uint16_t twins;     // ordinary-call twins _tMcNNxx
  bool built;
};

inline constexpr CrtnFamily kCrtnFamilies[] = {
    {"01", "IS NUMERIC, ASCII display items", 13, 0, 1, true},
    {"02", "IS NUMERIC, display items with a sign letter", 4, 0, 0, true},
    {"03", "IS NUMERIC, packed-decimal items", 7, 0, 2, true},
    {"04", "IS ALPHABETIC / -LOWER / -UPPER, ASCII", 3, 0, 3, true},
    {"05", "IS DBCS class test, sign-letter conversions", 1, 0, 1, true},
    {"06", "alphanumeric MOVE", 9, 0, 6, true},
    {"07", "alphanumeric compare", 4, 0, 4, true},
    {"08", "alphanumeric compare through the program collating sequence", 4, 0, 4, true},
    {"09", "DBCS MOVE", 4, 0, 4, true},
    {"10-15", "big-endian binary items: MOVE, compares, ADD, SUBTRACT", 16, 7, 4, true},
    {"16-21", "little-endian binary items: MOVE, compares, ADD, SUBTRACT", 15, 6, 0, true},
    {"22", "display MOVE with zero fill", 4, 0, 2, true},
    {"23-24", "unsigned and signed display compare", 6, 2, 0, true},
    {"25-27", "display ADD and SUBTRACT", 22, 14, 0, true},
    {"28-29", "packed-decimal compare, ADD and SUBTRACT", 14, 9, 0, true},
    {"30-32", "display, sign-letter and packed items to a 32-bit integer", 9, 0, 0, true},
    {"33-38", "decimal accumulator load and store", 145, 72, 31, true},
    {"39", "rescale and round", 6, 1, 3, true},
    {"40", "size test before a store", 2, 1, 1, true},
    {"41", "accumulator add and subtract", 4, 0, 2, true},
    {"42-45", "multiply, divide, negate and absolute value, exponentiation", 9, 0, 5, true},
    {"46, 48-50", "numeric- and alphanumeric-edited moves, DBCS editing", 16, 4, 12, true},
    {"47", "numeric-edited item parsed into the accumulator", 2, 0, 2, true},
    {"51-54", "32-bit integer conversions", 84, 0, 0, true},
    {"55, 59", "32- and 64-bit integer to numeric-edited", 8, 0, 0, true},
    {"56-58", "64-bit integer conversions", 57, 0, 0, true},
    {"60, 62, 63, 65, 66, 68", "64-bit binary work registers", 22, 0, 5, true},
    {"69", "small display values to integer", 4, 0, 0, true},
    {"70", "editing engine", 4, 0, 4, true},
    {"76", "IS ALPHABETIC through the locale's character classes", 3, 0, 3, true},
    {"77", "alphanumeric compare by the locale's collation", 3, 0, 3, true},
    {"78-81", "arithmetic on short display and packed items held in registers", 74, 0, 0, true},
    {"82", "DBCS compare", 1, 0, 1, true},
    {"83", "de-editing", 4, 2, 2, true},
    {"84", "IS NUMERIC, EBCDIC display items", 15, 0, 4, true},
    {"85", "IS ALPHABETIC, EBCDIC", 3, 0, 3, true},
    {"86", "integer square root", 2, 0, 0, true},
    {"a1", "64-bit work register into accumulator A or B", 8, 4, 0, true},
    {"a2-a5, a9, b0", "floating point: accumulator and double, COMP-1, COMP-2, external",
     18, 0, 12, true},
    {"a6, a7", "external floating-point items de-edited or parsed into the accumulator", 8, 0, 6,
     true},
    {"a8", "numeric-edited output from a display item through the accumulator", 4, 0, 4, true},
    {"b1", "size test for a store into an external floating-point item", 2, 0, 2, true},
    {"b2", "NATIONAL items", 24, 0, 24, true},
    {"99", "segmented programs", 3, 0, 0, false},
};
