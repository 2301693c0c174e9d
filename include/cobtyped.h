/* Typed data items: numeric items described at run time by a descriptor, tested, fetched,
   loaded into and stored from the decimal accumulators, moved, compared and added, subtracted,
   multiplied or divided; and the EBCDIC case table. The frame and header arguments are those of
   the calling compiled program (cobgen.h). */
#ifndef COBTYPED_H
#define COBTYPED_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ProgramFrame;
struct ProgramHeader;

/* A numeric item: its first byte, length, end (the byte after it), digit count, scale code (20
   minus its decimal places), attribute data and word (external floating point: its edit program
   and edit flag word) and type word: bits 0-7 the type code; 0x100 IS NUMERIC also accepts an
   all-space item, 0x200 packed items compare as bytes, 0x400 no same-form fast path.
   Limits: at most 38 digits; a binary item of 1 to 16 bytes, a packed item of 1 to 20. Every
   entry refuses an item past them as it refuses a bad type code (internal error 200). */
typedef struct TypedItemDescriptor {
  unsigned char* first;
  int32_t length;
  int32_t reserved;
  unsigned char* end;
  int32_t digits;
  int32_t scale;
  const unsigned char* attribute_data;
  uint32_t attribute_word;
  uint32_t type;
} TypedItemDescriptor;
COBKRNM_ASSERT(sizeof(TypedItemDescriptor) == 48, "TypedItemDescriptor is 48 bytes");
COBKRNM_ASSERT(offsetof(TypedItemDescriptor, end) == 16, "end address at 16");
COBKRNM_ASSERT(offsetof(TypedItemDescriptor, digits) == 24, "digit count at 24");
COBKRNM_ASSERT(offsetof(TypedItemDescriptor, attribute_data) == 32, "attribute data at 32");
COBKRNM_ASSERT(offsetof(TypedItemDescriptor, type) == 44, "type word at 44");

/* second := second op first (operation bits 0-1: 0 add, 1 subtract, 2 multiply, 3 divide). With
   size_test nonzero: 1 (the item kept, bit 0 of the work area's size-error byte set) when the
   result does not fit the second item, else 0; without: 0. */
COBKRNM_API int32_t xe_num_add(int32_t operation, const TypedItemDescriptor* first,
                               TypedItemDescriptor* second, struct ProgramFrame* frame,
                               int32_t size_test);
/* Negative, zero or positive as the second item is lower than, equal to or higher than the first. */
COBKRNM_API int32_t xe_num_compare(const TypedItemDescriptor* first,
                                   const TypedItemDescriptor* second, struct ProgramFrame* frame);
/* MOVE source to target by the rules of the target. */
COBKRNM_API void xe_num_move(const TypedItemDescriptor* source, TypedItemDescriptor* target,
                             struct ProgramFrame* frame);
/* 0 when the item IS NUMERIC (mode 0 or 1), else the test's nonzero answer. */
COBKRNM_API int32_t xe_num_test(const TypedItemDescriptor* item,
                                const struct ProgramHeader* header, int32_t mode);
/* Loads the item into accumulator B or A; flags bit 0: in the binary floating form. */
COBKRNM_API void xe_num_load_b(const TypedItemDescriptor* item, struct ProgramFrame* frame,
                               int32_t flags);
COBKRNM_API void xe_num_load_a(const TypedItemDescriptor* item, struct ProgramFrame* frame,
                               int32_t flags);
/* Stores accumulator A into the item; answers the store's status word (0 for stores without). */
COBKRNM_API int32_t xe_num_store(TypedItemDescriptor* item, struct ProgramFrame* frame);
/* The item's value as a signed 32-bit integer (type codes 0 to 31). */
COBKRNM_API int32_t xe_num_get_int(const TypedItemDescriptor* item);

/* 64 bytes indexed by an EBCDIC byte minus 0x80: 0x40 for the lower-case letters, which adding
   it makes upper case; 0 elsewhere. */
COBKRNM_API extern const unsigned char if_ebcdic_case_table[64];

#ifdef __cplusplus
}
#endif

#endif
