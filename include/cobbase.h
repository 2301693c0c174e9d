/* What every public header of libcobkrnm shares: the mark of an exported entry, and the
   compile-time check of a parameter block's layout, in C and in C++ (in C it takes
   _Static_assert, which the C library's headers make usable before C11). */
#ifndef COBBASE_H
#define COBBASE_H

#include <stddef.h>
#include <stdint.h>

/* The library is built with hidden visibility: the public declarations export its entries. */
#define COBKRNM_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define COBKRNM_ASSERT(e, m) static_assert(e, m)
#else
#define COBKRNM_ASSERT(e, m) _Static_assert(e, m)
#endif

#endif
