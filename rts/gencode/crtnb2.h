// The family table of the national (UTF-16) items, family b2: one row per exported name, expanded
// by crtnb2.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, shape, worker)  _zKnnnn: shape MOVE (source, target, source length, target
//                               length, frame), COMPARE (first, second, first length, second
//                               length, frame; twice the worker's value) or CLASS (item, length,
//                               frame); worker is a worker of crtnb2.cpp
//   DEFAULT(nnnn, mmmm)         (none in this family)
//   TWIN(nnnn, shape, worker)   _tMcnnnn: the ordinary-call twin, same operands, the value itself
//
// Rows that share a worker (b205 and b209, b206 and b210, b207 and b211) are one operation under
// two numbers.
#pragma once

// clang-format off
#define CRTNB2_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  /* national to national in the program's byte order: padded, JUSTIFIED RIGHT, ALL pattern */     \
  ENTRY(b201, MOVE, padded)                     TWIN(b201, MOVE, padded)                          \
  ENTRY(b203, MOVE, justified)                  TWIN(b203, MOVE, justified)                       \
  ENTRY(b202, MOVE, all_pattern)                TWIN(b202, MOVE, all_pattern)                     \
  /* alphanumeric to national through the locale's code set */                                    \
  ENTRY(b205, MOVE, converted)                  TWIN(b205, MOVE, converted)                       \
  ENTRY(b209, MOVE, converted)                  TWIN(b209, MOVE, converted)                       \
  ENTRY(b206, MOVE, all_converted)              TWIN(b206, MOVE, all_converted)                   \
  ENTRY(b210, MOVE, all_converted)              TWIN(b210, MOVE, all_converted)                   \
  ENTRY(b207, MOVE, justified_converted)        TWIN(b207, MOVE, justified_converted)             \
  ENTRY(b211, MOVE, justified_converted)        TWIN(b211, MOVE, justified_converted)             \
  /* the same through the host (EBCDIC) code set */                                               \
  ENTRY(b213, MOVE, host_converted)             TWIN(b213, MOVE, host_converted)                  \
  ENTRY(b214, MOVE, host_all_converted)         TWIN(b214, MOVE, host_all_converted)              \
  ENTRY(b215, MOVE, host_justified_converted)   TWIN(b215, MOVE, host_justified_converted)        \
  /* canonical (big-endian) source into a program-order target */                                 \
  ENTRY(b217, MOVE, padded_from_canonical)      TWIN(b217, MOVE, padded_from_canonical)           \
  ENTRY(b218, MOVE, justified_from_canonical)   TWIN(b218, MOVE, justified_from_canonical)        \
  /* compares: program order or canonical on each side, or against a repeated pattern */          \
  ENTRY(b221, COMPARE, program_program)         TWIN(b221, COMPARE, program_program)              \
  ENTRY(b222, COMPARE, item_to_pattern)         TWIN(b222, COMPARE, item_to_pattern)              \
  ENTRY(b223, COMPARE, pattern_to_item)         TWIN(b223, COMPARE, pattern_to_item)              \
  ENTRY(b225, COMPARE, canonical_program)       TWIN(b225, COMPARE, canonical_program)            \
  ENTRY(b226, COMPARE, program_canonical)       TWIN(b226, COMPARE, program_canonical)            \
  ENTRY(b227, COMPARE, canonical_canonical)     TWIN(b227, COMPARE, canonical_canonical)          \
  /* IS NUMERIC, ALPHABETIC, ALPHABETIC-LOWER, ALPHABETIC-UPPER */                                \
  ENTRY(b240, CLASS, digits)                    TWIN(b240, CLASS, digits)                         \
  ENTRY(b241, CLASS, letters)                   TWIN(b241, CLASS, letters)                        \
  ENTRY(b242, CLASS, lower)                     TWIN(b242, CLASS, lower)                          \
  ENTRY(b243, CLASS, upper)                     TWIN(b243, CLASS, upper)
// clang-format on
