// Numeric-edited output from the decimal accumulator, family 46, and the family table of the row
// that groups families 46 and 48 to 50 (numeric- and alphanumeric-edited moves, DBCS editing):
// one row per exported name, expanded by each family's module into its entries and by tests into
// name lists.
//
//   ENTRY(nnnn, symbols)      _zKnnnn(program end, destination end, lengths, scale, frame): A
//                             stored as a digit string and edited with the ASCII or EBCDIC symbols;
//                             lengths: bits 0-5 the digit count, bits 6-15 the exponent digit count,
//                             bits 16-31 the edit flag word
//   DEFAULT(nnnn, mmmm)       _zKnnnn: _zKmmmm with scale code 20, without the scale
//   TWIN(nnnn, symbols)       _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// Families 48, 49 and 50 have their own rows (crtn48.h, crtn49.h, crtn50.h). No state, no locks.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/gencode/crtn48.h"
#include "rts/gencode/crtn49.h"
#include "rts/gencode/crtn50.h"
#include "rts/gencode/crtn70.h"

// clang-format off
#define CRTN46_ACC_ROWS(ENTRY, DEFAULT, TWIN)                                                    \
  DEFAULT(4601, 4602) ENTRY(4602, kEditSymbolsAscii)  TWIN(4602, kEditSymbolsAscii)               \
  DEFAULT(4603, 4604) ENTRY(4604, kEditSymbolsEbcdic) TWIN(4604, kEditSymbolsEbcdic)
#define CRTN46_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTN46_ACC_ROWS(ENTRY, DEFAULT, TWIN)                                                           \
  CRTN48_ROWS(ENTRY, DEFAULT, TWIN)                                                               \
  CRTN49_ROWS(ENTRY, DEFAULT, TWIN)                                                               \
  CRTN50_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on

// Bits of the lengths operand of the accumulator editing entries.
inline constexpr int32_t kEditDigitCountMask = 0x3F;
inline constexpr int kEditExpDigitsShift = 6;
inline constexpr int32_t kEditExpDigitsMask = 0x3FF;
inline constexpr int kEditFlagShift = 16;

// Accumulator A of frame edited into the item ending at destination_end through the program ending
// at program_end: A stored as the digit count of unsigned digits at scale code scale (with the
// exponent digits, whose 8-byte area becomes "?", "+" or "-" when the store cannot form the
// exponent), its result bits added to the flag word, then the edit engine. A itself is left as
// the store leaves it (a fixed form normalised).
void crtn_acc_edit(const unsigned char* program_end, unsigned char* destination_end,
                   int32_t lengths, int32_t scale, ProgramFrame* frame,
                   const EditSymbolTable& symbols);

// The expansions of the accumulator rows of families 46 and 48: each module defines
// acc_edit_worker(program, target, lengths, scale, frame, symbols) in an anonymous namespace, then
// expands its rows with CRTN_ACC_EDIT_WORKER there (the worker w<nnnn> of each entry) and with
// CRTN_ACC_EDIT_ENTRY, _DEFAULT and _TWIN at file scope (the exported names).
#define CRTN_ACC_EDIT_WORKER(n, symbols)                                                         \
  inline void w##n(const unsigned char* a1, unsigned char* a2, int32_t l1, int32_t s,            \
                   ProgramFrame* frame) {                                                        \
    acc_edit_worker(a1, a2, l1, s, frame, symbols);                                              \
  }
#define CRTN_ACC_EDIT_NONE(...)
#define CRTN_ACC_EDIT_CALL(prefix, n)                                                            \
  extern "C" ZK_API void prefix##n(const unsigned char* a1, unsigned char* a2, int32_t l1,       \
                                   int32_t s, ProgramFrame* frame) {                             \
    w##n(a1, a2, l1, s, frame);                                                                  \
  }
#define CRTN_ACC_EDIT_ENTRY(n, symbols) CRTN_ACC_EDIT_CALL(_zK, n)
#define CRTN_ACC_EDIT_TWIN(n, symbols) CRTN_ACC_EDIT_CALL(_tMc, n)
#define CRTN_ACC_EDIT_DEFAULT(n, m)                                                              \
  extern "C" ZK_API void _zK##n(const unsigned char* a1, unsigned char* a2, int32_t l1,          \
                                ProgramFrame* frame) {                                           \
    w##m(a1, a2, l1, kScaleInteger, frame);                                                      \
  }
