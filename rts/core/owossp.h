// Operating-system support layer: the small wrappers between the run time and the system. It owns
// the process facts set up at start-up (the executable's path, directory and name, the mode word,
// the locale's character size, code page and country, the user's language number), the module
// monitor and the module's resource node; and it answers for names of files and directories
// (conversion to the system's form, existence, disk space, drives, the current directory,
// temporary names), reserved memory, the time-zone bias, the digit string of a floating value,
// and the paths of a windowed process, which on Linux do nothing.
//
// Names reach this layer as programs and files wrote them: "\" is accepted as a separator and
// becomes "/" here, at the last step before the system sees the name. There are no drive letters.
//
// Invariants: the process facts are written once, by the first of ow_process_setup and the first
// reader, and only read afterwards. A temporary name is handed out only once its file exists,
// created here by this process (never through a link planted under that name).
//
// Locks: the module monitor (made at init 23, destroyed at tidy 71) guards the process word the
// resource node's restore writes; it is a leaf: nothing is taken inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobos.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtresrce.h"

struct ThreadContext;

// The name in the system's form: every "\" becomes "/". out holds size bytes. Returns false, with
// errno ENAMETOOLONG and out empty, when the name and its NUL do not fit; a null name is refused
// the same way (errno EINVAL).
bool ow_path_native(const char* name, char* out, size_t size);

// ow_access (cobos.h): 0 when the file exists and, when mode has the value 2 set, may be
// written; -1 otherwise (errno set). "\" separators are accepted.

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

// ---- Start-up and tidy ---------------------------------------------------------------------------

// Init hook at 5: records the executable's path, directory and name (from /proc/self/exe); the
// process is a console program, so the mode word becomes 0 (the console control handler is
// installed by the signal module when it exists); and, when the executable itself exports a module information record
// whose data cell is empty, points the cell at the record of loaded-object operations.
// The user's locale, for the character size, code page and country, is read when one of them is
// first asked for (its readers below), not here: most runs never ask.
void ow_process_setup();
// Init hook at 23: creates the module monitor (flags 1), then takes the environment snapshot.
void ow_env_snapshot();
// Init hook at 59: raises the soft limit of open files to max_file_handles when that is higher;
// never lowers it, and never above the hard limit.
void ow_handle_count_set();
// Init hook at 129: fills the module's resource node and registers it as a hand-over provider.
void ow_resource_init();
// Tidy hook at 71: destroys the module monitor.
void ow_module_tidy(ThreadContext* ctx);

// The executable's full path, its directory (without the file name and its separator; "/" for an
// executable in the root; empty when the path cannot be resolved) and its file name. Read once.
const char* ow_executable_path();
const char* ow_executable_directory();
const char* ow_executable_name();

// The locale facts, read from the user's locale (the process locale is not set yet at start-up):
// the largest character size (2 for a multi-byte code set other than UTF-8, else 1), the code
// page number (UTF-8 65001, SHIFT_JIS 932, GBK 936, EUC-KR 949, BIG5 950, else 0) and the
// country's telephone prefix (1 when the locale names none).
int ow_oem_char_size();
int ow_code_page();
int ow_country_code();

// The module's resource node: id 4; size is 4, or 0 when bit 2 of flags is set or the current
// screen's saved word is 0; save stores that word, restore puts it back into the process word.
using OwResourceNode = RtResourceProvider;
extern OwResourceNode ow_resource_node;

// ---- Drives and directories ------------------------------------------------------------------

// field is a counted name: byte 0 the length, byte 1 a drive letter or a blank. For a blank, the
// current directory in COBOL form (quoted when it holds a blank) goes into field + 1 (at most 255
// bytes) with its length in byte 0: 0. A drive letter, or a directory that cannot be read or does
// not fit: 1.
int ow_get_drive_dir(unsigned char* field);
// There are no drives: -1, *letter unchanged.
int ow_read_drive(char* letter);
// No drives exist: *mask 0, result 0.
int ow_logical_drives(uint32_t* mask);
// -1 with ENOENT: there is no drive to make current.
int ow_set_drive(int letter);
// Changes directory to a counted COBOL name (byte 0 the length; the name converted, at most 260
// bytes): 0, or 1.
int ow_chdir_counted(const unsigned char* name);
// Creates or removes a directory (mode 0777 less the umask): 0, or -1 with errno.
int ow_mkdir(const char* path);
int ow_rmdir(const char* path);
// True when the character that starts at byte position of name is "\" or "/"; the name is
// stepped a character at a time in the current locale, so a trail byte of a multi-byte character
// is never a separator. A position past the end, or inside a character, is false.
bool ow_is_separator_at(const char* name, int position);

// ---- Temporary names ---------------------------------------------------------------------------

// The buffer of a temporary name holds kOwTempNameSize bytes.
inline constexpr size_t kOwTempNameSize = 260;
// ow_tempnam (cobos.h) reserves a name in the current directory.
// The prefix "%s%u_" of prefix and number (the process id when number is -1), then ow_tempnam,
// then the name turned into a COBOL field of kOwTempNameSize bytes in place (quoted when it holds
// a blank, ended by a blank). 0, or 1 with the field blank.
int ow_tmpname_build(char* buffer, const char* prefix, int number);

// ---- Process and memory ------------------------------------------------------------------------

// Reserves size bytes of address space (no access) and makes the first commit bytes read-write.
// Null when either step fails; the reservation is then released.
void* ow_vm_reserve(size_t size, size_t commit);
// With size > 0, makes size bytes at address read-write: 0, or 105 when that fails. With size 0,
// gives back the pages of decommit bytes at address and makes them inaccessible: 0.
int ow_vm_commit(void* address, size_t size, size_t decommit);
// Releases a reservation of size bytes.
void ow_vm_release(void* address, size_t size);
// The offset of local time from UTC now, in minutes, positive east (daylight time included when
// in force): 0; -1 when the local time cannot be had.
int ow_timezone_bias(int32_t* minutes);
// A character conversion that changes nothing; answers length.
int ow_convert_none(void* state, char* data, int length);

// ---- The user's language -----------------------------------------------------------------------

// The language number, computed once: COBLANG, else LANG when it starts with digits (the number at
// the start of the first 10 characters, 255 when larger), else by the language of the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty: ar 25, zh 22, cs 14, da 3, de 8, en 1
// (en_GB 5), es 12, fi 6, fr 7 (fr_CA 2), he 24, it 9, ja 20, ko 21, nl 4, no 10, pt 11, sv 13;
// C and POSIX 1; any other 255.
int ow_language();
// The same, read afresh from the environment.
int ow_language_compute();
// Test seam: forgets the computed number, so that the next ow_language reads the environment.
void ow_language_forget();

// ---- Windowed processes ----------------------------------------------------------------------

// A Linux process has no window station: the mode word is 0 from start-up on.
// True when the mode word is 3 (a windowed process).
bool ow_is_gui_process();
// Writes text, and a line end when it has none, to the standard error stream; returns -1.
int ow_error_message_box(const char* text);
// Writes length bytes to descriptor (again after a signal or a short write): the count written,
// or -1 when nothing could be written.
long ow_write_std(int descriptor, const void* data, size_t length);
// Nothing to bind or enable without a window station.
void ow_console_bind();
void ow_enable_ime(uintptr_t wparam, intptr_t lparam);
