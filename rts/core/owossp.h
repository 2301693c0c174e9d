// Operating-system support layer: the small wrappers between the run time and the system that deal
// with names of files and directories: the conversion of a name to the system's form, the existence
// check and the disk-space query.
//
// Names reach this layer as programs and files wrote them: "\" is accepted as a separator and
// becomes "/" here, at the last step before the system sees the name. Owns no state; no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

// The name in the system's form: every "\" becomes "/". out holds size bytes. Returns false, with
// errno ENAMETOOLONG and out empty, when the name and its NUL do not fit; a null name is refused
// the same way (errno EINVAL).
bool ow_path_native(const char* name, char* out, size_t size);

// 0 when the file exists and, when mode has the value 2 set, may be written; -1 otherwise (errno
// set). "\" separators are accepted.
extern "C" ZK_API int ow_access(const char* name, int mode);

// The block of the disk-space query. The caller sets version 0 and size 36; numbers are native,
// each 64-bit count as its low word then its high word.
struct OwDiskSpaceBlock {
  uint32_t version;       // 0
  uint32_t size;          // 36
  uint32_t free_low, free_high;            // free bytes of the volume
  uint32_t total_low, total_high;          // size of the volume
  uint32_t available_low, available_high;  // free bytes the caller may use
  uint8_t kind;           // 13 optical disc, else 15; plus 16 for a network volume
  uint8_t reserved[3];
};
static_assert(sizeof(OwDiskSpaceBlock) == 36);

// Fills the block for the volume that holds directory (the current directory when it is null or
// empty). flag must be 0. Returns 0; 2 for a wrong block or flag; 6 when the volume is not ready
// (no medium, device error); 5 when a network host cannot be reached; 4 when a network volume
// answers badly; 1 for any other failure.
extern "C" ZK_API int ow_disk_space(int flag, const char* directory, OwDiskSpaceBlock* block);

// True when f_type, a file-system magic of statfs, names a network file system.
bool ow_fs_is_network(long f_type);
