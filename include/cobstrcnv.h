/* Text conversion between character encodings for programs and C callers. Code sets: 0 UTF-8,
   1 UTF-16 in host order, 2 UTF-16 with the bytes of every unit exchanged, 3 the ANSI and 5 the
   OEM code page (both the locale's code set). */
#ifndef COBSTRCNV_H
#define COBSTRCNV_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converts source_length bytes of source (code set source_set) into destination (code set
   destination_set). *destination_length holds the destination's size on entry (0: only the length
   needed is reported) and the length produced or needed on return (0 after a failure between
   different code sets; unchanged when a same-set copy does not fit). The reserved arguments are
   not read. Answers 0, 1 destination too small, 2 no working memory, 3 code sets not supported or
   text the destination's code set cannot hold. */
COBKRNM_API int cobstringconvert(const void* source, uint32_t source_length, int32_t source_set,
                                 void* destination, uint32_t* destination_length,
                                 int32_t destination_set, void* reserved1, void* reserved2);

#ifdef __cplusplus
}
#endif

#endif
