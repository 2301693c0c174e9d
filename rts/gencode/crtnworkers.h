// The workers behind other families' exported entries that the library's own callers (the
// typed-item operations of xenum.cpp) call directly, so that no call inside the library goes
// through an exported name: one hidden function per row of the family's table, defined by the
// family's module from the same worker its entry calls, so the two cannot drift apart.
//
//   crtn_class_nnnn(item, length)             IS NUMERIC, families 01, 02, 03 and 84
//   crtn_decimal_nnnn(first, second, l1, l2)  the display and packed compares (23, 24, 28): the
//                                             value itself, not twice it
//   crtn_decimal_nnnn(source, target, l, D)   the display and packed ADD and SUBTRACT (25-27, 29)
//   crtn_store_nnnn(end, digits, scale, F)    the display and packed stores of family 33
//
// Operands and results are those of the entries (see each family's table). No state.
#pragma once

#include <cstdint>

#include "rts/gencode/crtn01.h"
#include "rts/gencode/crtn02.h"
#include "rts/gencode/crtn03.h"
#include "rts/gencode/crtn23.h"
#include "rts/gencode/crtn25.h"
#include "rts/gencode/crtn28.h"
#include "rts/gencode/crtn33.h"
#include "rts/gencode/crtn84.h"

struct ProgramFrame;

#define CRTN_WORKERS_NONE(...)
#define CRTN_WORKERS_CLASS(n, test) \
  int32_t crtn_class_##n(const unsigned char* item, int32_t length);
#define CRTN_WORKERS_COMPARE(n, compare)                                                         \
  int32_t crtn_decimal_##n(const unsigned char* first, const unsigned char* second, int32_t l1,  \
                           int32_t l2);
#define CRTN_WORKERS_OP(n, operation)                                                            \
  void crtn_decimal_##n(const unsigned char* source, unsigned char* target, int32_t length,     \
                        int32_t difference);
#define CRTN_WORKERS_STORE(n, shape, worker)                                                     \
  int32_t crtn_store_##n(unsigned char* end, int32_t digits, int32_t scale, ProgramFrame* frame);

CRTN01_ROWS(CRTN_WORKERS_CLASS, CRTN_WORKERS_NONE, CRTN_WORKERS_NONE)
CRTN02_ROWS(CRTN_WORKERS_CLASS, CRTN_WORKERS_NONE, CRTN_WORKERS_NONE)
CRTN03_ROWS(CRTN_WORKERS_CLASS, CRTN_WORKERS_NONE, CRTN_WORKERS_NONE)
CRTN84_ROWS(CRTN_WORKERS_CLASS, CRTN_WORKERS_NONE, CRTN_WORKERS_NONE)
CRTN23_ROWS(CRTN_WORKERS_COMPARE, CRTN_WORKERS_NONE, CRTN_WORKERS_NONE)
CRTN28_COMPARE_ROWS(CRTN_WORKERS_COMPARE, CRTN_WORKERS_NONE, CRTN_WORKERS_NONE)
CRTN25_ZERO_ROWS(CRTN_WORKERS_OP, CRTN_WORKERS_NONE, CRTN_WORKERS_NONE)
CRTN28_ZERO_ROWS(CRTN_WORKERS_OP, CRTN_WORKERS_NONE, CRTN_WORKERS_NONE)
CRTN33_STORE_ROWS(CRTN_WORKERS_STORE, CRTN_WORKERS_NONE, CRTN_WORKERS_NONE)

#undef CRTN_WORKERS_NONE
#undef CRTN_WORKERS_CLASS
#undef CRTN_WORKERS_COMPARE
#undef CRTN_WORKERS_OP
#undef CRTN_WORKERS_STORE
