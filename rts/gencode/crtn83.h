// De-editing: a numeric-edited item checked against the edit program that produced it and its
// digits collected into a decimal accumulator, and the family table of the de-editing entries,
// family 83, expanded by crtn83.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, symbols)   _zKnnnn(item end, edit flag word, scale, program end, frame): the
//                          item de-edited into accumulator A with the ASCII or EBCDIC symbols;
//                          answers 0 for a valid item, 1 otherwise
//   DEFAULT(nnnn, mmmm)    _zKnnnn: _zKmmmm with scale code 20, without the scale
//   TWIN(nnnn, symbols)    _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// The external floating-point entries of family a6 (crtna6.h) use the same de-editor. No state,
// no locks, no allocation: the runs are read in place and the digits collected in a local.
#pragma once

#include <cstdint>

#include "rts/gencode/crtn70.h"
#include "rts/gencode/crtnacc.h"

// clang-format off
#define CRTN83_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  DEFAULT(8301, 8302) ENTRY(8302, kEditSymbolsAscii)  TWIN(8302, kEditSymbolsAscii)               \
  DEFAULT(8303, 8304) ENTRY(8304, kEditSymbolsEbcdic) TWIN(8304, kEditSymbolsEbcdic)
// clang-format on

// Status of an accumulator that did not de-edit (or parse): the text is not a valid form.
inline constexpr uint8_t kStatusNotValid = 0x01;

// The header bits that together let a space stand for a zero digit: compile flag 0x80, state
// 0x400 and one of attribute bits 0-1.
inline constexpr uint16_t kCompileSpaceZero = 0x80;
inline constexpr uint32_t kStateSpaceZero = 0x400;
inline constexpr uint8_t kAttrSpaceZero = 0x03;

// acc := the value of the numeric-edited item ending at item_end, checked against the program
// ending at program_end (its length in the low byte of flags) and read with the program
// characters of header (decimal point, separator, currency sign, CR and DB letters). scale is the
// item's scale code (20 minus its decimal places); flag 0x8000 reads an exponent part first.
// A valid item: acc normal (form 1, the sign, status 0), answer 0. Otherwise acc holds zero
// digits, exponent 0 and status kStatusNotValid, answer 1. Reads only the positions the runs give
// and nothing left of them; writes nothing but acc.
int32_t crtn_deedit(const unsigned char* program_end, const unsigned char* item_end,
                    uint32_t flags, int32_t scale, const ProgramHeader* header,
                    DecimalAccumulator* acc, const EditSymbolTable& symbols);
