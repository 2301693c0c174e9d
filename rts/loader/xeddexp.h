// Initial-data expansion: writes a compiled program's initial-data image (the compiler's compact
// description of the VALUE bytes of its data area) into the data area, which the caller has filled
// with the program's fill byte.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

// Statuses of the expansion.
enum : int {
  kDdNoImage = 0,     // the image address was null; nothing written
  kDdEnd = 7,         // the image was expanded up to its end opcode
  kDdMalformed = 108  // malformed image, or one that would write outside its bounds
};

// Expands image with the output position starting at base. Answers kDdEnd at the end of the image,
// kDdNoImage for a null image. A malformed image is run-time error 108. No bounds are checked
// beyond address arithmetic: the caller vouches for the image. Takes no locks; does not allocate.
extern "C" ZK_API int _zKddexpand(unsigned char* base, const unsigned char* image);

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
