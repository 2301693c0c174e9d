// 32- and 64-bit integers to numeric-edited items: the family table of the row that groups
// families 55 and 59, one row per exported name, expanded by crtn55.cpp (family 55) and crtn59.cpp
// (family 59) into the entries and by tests into name lists.
//
//   ENTRY(nnnn, shape, symbols)  _zKnnnn(program end, destination end, lengths, value..., frame):
//                                the value edited with the ASCII or EBCDIC symbols; lengths: the
//                                digit count in the low half, the edit flag word in the high
//                                half. Shapes: VALUE (a 32-bit value), PAIR (a 64-bit value as
//                                its low and high words, stored into R2 and copied to R3 first),
//                                REGISTER (the 64-bit value already in R3)
//   DEFAULT(nnnn, mmmm)          (none in these families)
//   TWIN(nnnn, ...)              (none in these families)
//
// No state, no locks, no allocation.
#pragma once

#include <cassert>
#include <cstdint>

#include "rts/gencode/crtn70.h"

// clang-format off
#define CRTN55_OWN_ROWS(ENTRY, DEFAULT, TWIN)                                                    \
  ENTRY(5501, VALUE, kEditSymbolsAscii)                                                           \
  ENTRY(5502, VALUE, kEditSymbolsAscii)                                                           \
  ENTRY(5503, VALUE, kEditSymbolsEbcdic)                                                          \
  ENTRY(5504, VALUE, kEditSymbolsEbcdic)
#define CRTN59_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(5901, PAIR, kEditSymbolsAscii)                                                            \
  ENTRY(5902, REGISTER, kEditSymbolsAscii)                                                        \
  ENTRY(5903, PAIR, kEditSymbolsEbcdic)                                                           \
  ENTRY(5904, REGISTER, kEditSymbolsEbcdic)
#define CRTN55_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTN55_OWN_ROWS(ENTRY, DEFAULT, TWIN)                                                           \
  CRTN59_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on

// The integer's flag bits: only the value bits of a conversion's status word join the flag word
// (its bit 0x40, the store's negative mark, would fall into the program length).
inline constexpr uint32_t kEditValueBits = kEditNonzero | kEditNegative;

// An integer edited: convert(end, count, zero) writes the value's digits into the digit string
// (count of them, high-order ones beyond dropped) and answers the conversion's status word, whose
// value bits join the flag word of lengths' high half; then the edit engine.
template <class Convert>
inline void crtn_edit_integer(const unsigned char* program_end, unsigned char* destination_end,
                              int32_t lengths, ProgramFrame* frame,
                              const EditSymbolTable& symbols, Convert convert) {
  const int32_t count = lengths & 0xFFFF;
  assert(count <= kAccDigits);
  const uint8_t zero = symbols.symbol[kSymZero];
  EditDigits digits(zero);
  const auto status = static_cast<uint32_t>(convert(digits.end(), count, zero));
  const uint32_t flags = (static_cast<uint32_t>(lengths) >> 16) | (status & kEditValueBits);
  crtn_edit_engine(program_end, digits, destination_end, flags, frame->header, symbols);
}
