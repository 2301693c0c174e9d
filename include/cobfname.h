/* File names for COBOL programs: splitting a name into path, base name and extension and joining
   them again, converting between COBOL name fields (ended by the first space outside quotes) and
   NUL-terminated text, the longest name, and the two program-directory lists COBDIR and COBPATH.
   Names use "/" as the separator ("\" is taken as one) and have no drive letters; they keep their
   case. */
#ifndef COBFNAME_H
#define COBFNAME_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameter block of CBL_SPLIT_FILENAME and CBL_JOIN_FILENAME. Every 2-byte number is
   big-endian; offsets are 1-based positions in the caller's buffer (join also takes 0 as the
   start). Options: 0x1 upper-case the name at the end, 0x2 the name is NUL-terminated text (else a
   COBOL field). Split reads options and buffer_size and writes flags (0x1 "?" or "*" in base or
   extension, 0x2 in the path, 0x4 the name is quoted), the parts, name_length and device_length.
   Join reads options, flags (0x4: take the parts as they stand, not as COBOL fields), the parts
   and output_size, and writes name_length. */
typedef struct FileNameSplitBlock {
  uint8_t reserved[2];
  uint8_t options;
  uint8_t flags;
  uint8_t path_offset[2];
  uint8_t path_length[2];
  uint8_t base_offset[2];
  uint8_t base_length[2];
  uint8_t extension_offset[2];
  uint8_t extension_length[2];
  uint8_t name_length[2];
  uint8_t buffer_size[2];   /* split: bytes of the name buffer */
  uint8_t output_size[2];   /* join: bytes of the output buffer */
  uint8_t device_length[2]; /* split: the path's first component, with its separators */
} FileNameSplitBlock;
COBKRNM_ASSERT(offsetof(FileNameSplitBlock, path_offset) == 4 &&
                   offsetof(FileNameSplitBlock, name_length) == 16 &&
                   offsetof(FileNameSplitBlock, device_length) == 22 &&
                   sizeof(FileNameSplitBlock) == 24,
               "split block");

/* Splits the name in name (block's buffer_size bytes) and fills the block; a COBOL field whose
   quotes or escapes were not needed is written back in its plain form. Returns 0, or 4 for an
   empty, over-long (260 or more) or illegal name. */
COBKRNM_API int CBL_SPLIT_FILENAME(FileNameSplitBlock* block, char* name);
/* Joins the parts the block selects in path, base and extension into output (the block's
   output_size bytes) and stores the result's length in the block. Returns 0; 1 for an output
   size of 0, parts that are too long or a result that does not fit; 4 for an illegal name. */
COBKRNM_API int CBL_JOIN_FILENAME(FileNameSplitBlock* block, char* output, const char* path,
                                  const char* base, const char* extension);
/* Converts a name between a COBOL field and NUL-terminated text. options: 0x1 text to field (else
   field to text), 0x2 the whole field (spaces too), 0x4 upper-case the result, 0x8 find: answer
   the offset of the source's first unquoted character that is in the set destination (of
   destination_length characters). Without a destination, or with a destination length of 0,
   nothing is stored and find is off. Returns the conversion's result: the bytes consumed (0 for
   open quotes or no room) or the field length written (-1 when it does not fit). */
COBKRNM_API int CBL_FILENAME_CONVERT(uint8_t options, const char* source, char* destination,
                                     int32_t source_length, int32_t destination_length);
/* The longest file name: 259. */
COBKRNM_API int CBL_FILENAME_MAX_LENGTH(void);
/* Reads COBPATH (selector 1) or COBDIR (selector 0): stores the value's length in *length and,
   when *length was not 0, the value and a NUL into buffer (an unset list reads as empty). Returns
   0; 1 for another selector; 2 when the value does not fit (nothing is stored in buffer). */
COBKRNM_API int CBL_PROGRAM_DIR_SEARCH_GET(int32_t selector, int32_t* length, char* buffer);
/* Changes COBPATH (selector bit 0x1) or COBDIR: sets it to directory, or with 0x2 puts directory
   first, with 0x4 last, in the list (elements split at ":" and ";", kept as written; empty ones
   and copies of directory dropped; each ended by ";"). The loader's program search builds its
   directory list afresh at its next search. Returns 0; 1 for other bits or both 0x2 and 0x4; 255 when the variable cannot be set. */
COBKRNM_API int CBL_PROGRAM_DIR_SEARCH_SET(int32_t selector, const char* directory);

#ifdef __cplusplus
}
#endif

#endif
