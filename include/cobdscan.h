/* Directory scans for COBOL programs: start a scan of a directory or a name pattern, read its
   entries one by one, end it. Statuses as each entry states. */
#ifndef COBDSCAN_H
#define COBDSCAN_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a scan, every number in native byte order (fields from offset 21 are unaligned).
   attributes: kind 1 file, 2 directory, 4 other; 0x8 readable, 0x10 writable, 0x20 hidden. The
   time is the last write in local time; hundredths are 0 and the daylight-saving flag is 0xFF.
   name_size (in) is the size of the name field that follows the record at offset 31; it receives
   the entry's name as a COBOL name ended by a space (a space in its first byte when it does not
   fit). */
typedef struct CblDirScanEntry {
  uint8_t attributes[4];
  uint8_t year[4]; /* year - 1900 */
  uint8_t month[2]; /* 0 to 11 */
  uint8_t day[2];
  uint8_t hour[2];
  uint8_t minute[2];
  uint8_t second[2];
  uint8_t hundredths[2];
  uint8_t daylight;
  uint8_t size_low[4];
  uint8_t size_high[4];
  uint8_t name_size[2];
} CblDirScanEntry;
COBKRNM_ASSERT(offsetof(CblDirScanEntry, daylight) == 20 &&
                   offsetof(CblDirScanEntry, size_low) == 21 &&
                   offsetof(CblDirScanEntry, name_size) == 29 && sizeof(CblDirScanEntry) == 31,
               "directory scan entry");

/* Starts a scan and stores its handle. name: a 2-byte native length, then the text (length 0:
   the text ends with a NUL); a directory lists its entries, a name without a separator is looked
   for in the current directory. attributes: 0x1 files, 0x2 also directories, 0x4 also
   directories, hidden and system entries. flags: 0x1 the name has no "!" escapes, 0x2 the name is
   a directory. Returns 0, or 1 when the name cannot be used or memory runs out. */
COBKRNM_API int CBL_DIR_SCAN_START(void** handle, const uint8_t* name, uint32_t attributes,
                                   uint32_t flags);
/* Reads the next entry into entry. Returns 0, 3 when there are no more entries, 127 on error or
   for a handle that is not an open scan. */
COBKRNM_API int CBL_DIR_SCAN_READ(void* handle, CblDirScanEntry* entry);
/* Ends a scan. Returns 0, or 2 when the handle is not an open scan. */
COBKRNM_API int CBL_DIR_SCAN_END(void* handle);

#ifdef __cplusplus
}
#endif

#endif
