// Initial-data expansion: writes a compiled program's initial-data image (the compiler's compact
// description of the VALUE bytes of its data area) into the data area, which the caller has filled
// with the program's fill byte.
#pragma once

#include <cstdint>

#include "cobgen.h"

// Statuses of the expansion.
enum : int {
  kDdNoImage = 0,     // the image address was null; nothing written
  kDdEnd = 7,         // the image was expanded up to its end opcode
  kDdMalformed = 108  // malformed image, or one that would write outside its bounds
};

// _zKddexpand (cobgen.h) checks no bounds beyond address arithmetic: the caller vouches for the
// image. It takes no locks and does not allocate.

// As _zKddexpand, but an image that would write (or copy a repeat group from) outside
// [low, high), or whose position arithmetic overflows, is run-time error 108, raised before
// anything is written outside.
int xe_ddexpand_bounded(unsigned char* base, const unsigned char* image, unsigned char* low,
                        unsigned char* high);

// The engine behind both: answers kDdEnd, kDdNoImage or kDdMalformed without raising. On
// kDdMalformed the bytes of [low, high) up to the refused opcode have been written and nothing
// outside it.
int xe_ddexpand_check(unsigned char* base, const unsigned char* image, unsigned char* low,
                      unsigned char* high);
