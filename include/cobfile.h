/* Whole files and directories by name: data-file name resolution for the external file handler
   (CBL_RESNAME), delete, rename and copy, locating a file along a path list, directories, existence,
   size and time, disk space. Names are COBOL fields (a space or NUL ends them, quotes allowed, at
   most 259 characters) and pass through the data-file name mapper of the environment ("dd_NAME"
   and "COB..." variables, "$NAME" names, COBDATA) where each routine says so. Numbers in blocks
   are big-endian. A status is 0, or 0x3900 + a run-time error number ("9" and the error in
   binary) unless a routine lists its own. */
#ifndef COBFILE_H
#define COBFILE_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ThreadContext;

/* The block of CBL_GET_FILE_INFO and CBL_CHECK_FILE_EXIST: the size, then the last-change time in
   local time (all zero when it cannot be converted); hundredths are always 0. */
typedef struct CblFileInfo {
  uint8_t size[8];
  uint8_t day;
  uint8_t month;
  uint8_t year[2];
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint8_t hundredths;
} CblFileInfo;
COBKRNM_ASSERT(offsetof(CblFileInfo, day) == 8 && offsetof(CblFileInfo, year) == 10 &&
                   sizeof(CblFileInfo) == 16,
               "file information block");

/* Resolves a COBOL file name for the file handler. flags: 0x80 consult the environment for plain
   names, 0x7F not 0 an indexed request (2: add ".dat" to a name without extension); mode: low
   nibble 0 input, 1 output (1 also builds a "$" name from its first directory unsearched).
   device: out, 10 a file, 9 an existing file opened for input, 1 a device, 2/3/4 standard input,
   output, error. data_name and index_name are 260-byte COBOL fields (the index name only for an
   indexed request); extra is set to 0 for an indexed request. Status 0, 0x3904 not resolvable,
   0x394B an illegal name, 0x39B6 a standard stream opened the wrong way, 0x39BC a name that is
   not usable. */
COBKRNM_API int CBL_RESNAME(const uint8_t* flags, const uint8_t* mode, uint8_t* device,
                            const char* name, char* data_name, char* index_name, uint8_t* extra);

/* Deletes a file; 0x391D while another opener denies it. A FIFO or device node is removed without
   the probe for other openers (which could wait for a reader). */
COBKRNM_API int CBL_DELETE_FILE(const char* name);
/* Moves a file to a new name. */
COBKRNM_API int CBL_RENAME_FILE(const char* old_name, const char* new_name);
/* Copies a plain file over the target; the copy keeps the source's mode plus owner write. A
   source or target that is not a plain file (a directory, FIFO or device) gives 0x3915; a target
   that is the source itself (another spelling, a symbolic or hard link) gives 0x391D. A refused
   copy leaves the target as it was. */
COBKRNM_API int CBL_COPY_FILE(const char* source, const char* target);

/* Locates name. mode 0 search (along a "$NAME/rest" list), 1 expand only, 2 next list element
   after *path_flag; another mode is run-time error 164. result: a 2-byte length, then the field.
   exist_flag: 0 none, 1 found by the program search, 2 found as a file, 3 a system object.
   path_flag: the list element's position + 1, 0 without a list. Status 0; 2 list exhausted; 3
   the result does not fit; 4 illegal name. */
COBKRNM_API int CBL_LOCATE_FILE(const char* name, const uint8_t* mode, uint8_t* result,
                                uint8_t* exist_flag, uint8_t* path_flag);
/* CBL_LOCATE_FILE, kept for PC-oriented programs. */
COBKRNM_API int PC_LOCATE_FILE(const char* name, const uint8_t* mode, uint8_t* result,
                               uint8_t* exist_flag, uint8_t* path_flag);
/* The worker of CBL_LOCATE_FILE on a NUL-terminated name into buffer (size bytes, at most 260);
   ctx null: the calling thread's. Statuses as CBL_LOCATE_FILE, 1 (an unset "$" variable) as 0. */
COBKRNM_API int cb_locate_file(struct ThreadContext* ctx, const char* name, int mode, char* buffer,
                               int size, uint8_t* exist_flag, uint8_t* path_flag);
/* 2 when a file-system driver knows name (info, an FsStatInfo of 32 bytes, filled when given), 1
   when a name without directory is found by the program search, else 0. */
COBKRNM_API int cb_file_exists(const char* name, void* info);

/* Create (mode 0777 less the umask), remove and change (for the whole process) a directory. */
COBKRNM_API int CBL_CREATE_DIR(const char* name);
COBKRNM_API int CBL_DELETE_DIR(const char* name);
COBKRNM_API int CBL_CHANGE_DIR(const char* name);
/* The current directory into field (length bytes, space-padded); 0x39BC when it needs length
   characters or more. */
COBKRNM_API int CBL_READ_DIR(char* field, const uint8_t* length);
/* The current directory into field (length: 4 bytes); 0, 128 when it does not fit, 129 for flags
   other than 0 or a failure. */
COBKRNM_API int CBL_GET_CURRENT_DIR(const uint8_t* flags, const uint8_t* length, char* field);
/* Size and time of a plain file (0x3915 for anything else); flags bit 0: no name mapping. */
COBKRNM_API int CBL_CHECK_FILE_EXIST(const char* name, CblFileInfo* info);
COBKRNM_API int CBL_GET_FILE_INFO(const uint8_t* flags, const char* name, CblFileInfo* info);
/* Disk space of the volume holding name into block (36 bytes, as ow_disk_space fills it): 0; 2
   a missing name or block or a bad block; 1, 4, 5, 6 as ow_disk_space. */
COBKRNM_API int CBL_GET_FILE_SYSTEM_INFO(const uint8_t* function, const char* name, void* block);

#ifdef __cplusplus
}
#endif

#endif
