// File-name records and the name functions: the pooled FileNameRecord that holds a parsed name
// with its directory, base name, extension and working copies, and the conversions every
// name-based access shares (COBOL field to string and back, split and join, classification and
// check of a name, directory lists, the truncation mark).
//
// Names follow the rules of this system: "/" is the separator and "\" is accepted as one (the
// operating-system layer converts it); a path list separates its elements with ":" or ";"; there
// are no drive letters, so a colon is an ordinary character of a component; names keep their case.
//
// Owns the record pool: a free list of records, each of which keeps its work buffer for reuse.
// Invariants: a record is either on the free list or held by exactly one caller; a record's heap
// name copy exists exactly while flag kFnameHeapName is set; the work buffer, once allocated,
// holds at least 3 x (name length + 2) bytes after a split and only grows.
// Locks: the pool monitor, held for writing only while a record is taken from or returned to the
// free list (the heap lock may be taken inside it). Before the init hook makes the monitor the
// process has one thread and the pool is used unlocked. All other work on a record is done by the
// thread that holds it; the name functions use only caller storage and the configuration block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

struct ThreadContext;

// A parsed file or program name.
struct FileNameRecord {
  char* name;             // the name, NUL-terminated: inline, an owned heap copy or the caller's
  char* work;             // holds the split parts and the copies; null until the first split
  int32_t work_size;      // bytes of work; 0 = none
  char* reserved_part;    // always null
  char* directory;        // directory part (trimmed of trailing separators)
  char* base;             // base name
  char* base_copy;        // working copy of the base name (folded or upper-cased by analysis)
  char* extension;        // empty when none; "." when the name ends in a dot
  char* upper_base;       // upper-case copy of the unfolded base name
  char* file_part;        // into name: where the part after the directory begins
  int32_t name_length;
  int32_t reserved_length;  // always 0
  int32_t directory_length;
  int32_t base_length;
  int32_t extension_length;
  int32_t file_part_length;
  uint32_t flags;           // kFname*
  int32_t last_error;       // run-time error of the last failing step: 4, 104 or 105
  char inline_name[32];     // a copied name of at most 31 bytes
  FileNameRecord* free_link;
};
static_assert(offsetof(FileNameRecord, work_size) == 16);
static_assert(offsetof(FileNameRecord, file_part) == 72);
static_assert(offsetof(FileNameRecord, name_length) == 80);
static_assert(offsetof(FileNameRecord, flags) == 104);
static_assert(offsetof(FileNameRecord, inline_name) == 112);
static_assert(sizeof(FileNameRecord) == 152);

// Record flags.
enum : uint32_t {
  kFnameBaseCopy = 0x1,      // a working base copy exists
  kFnameSplit = 0x2,
  kFnameUpper = 0x4,         // the copies are upper-cased
  kFnamePlain = 0x8,         // the base copy was made without program-name folding
  kFnamePattern = 0x10,      // a scan pattern whose "!" escapes are to be removed
  kFnameStarAdded = 0x20,    // a directory to which "*" was appended
  kFnameHeapName = 0x100,    // the name is a heap copy owned by the record
  kFnameDirectory = 0x800,   // the name is a directory name
  kFnameOneChar = 0x10000,   // no directory, no extension, base of one character
  kFnameDigits = 0x20000,    // no directory, no extension, digits only
  kFnameFolded = 0x40000,    // folding changed the working base copy
};

// Parse flags of rt_fname_parse, rt_fname_reparse and rt_fname_join.
enum : uint32_t {
  kParseLevelMask = 0xFF,    // analysis level: with 4 upper-case, else with 8 plain copy, else
                             // with 1 folded copy, else any non-zero value splits only
  kParseFolded = 0x1,
  kParseSplit = 0x2,
  kParseUpper = 0x4,
  kParsePlain = 0x8,
  kParseCopy = 0x100,        // copy the name into the record
  kParseEmptyError = 0x200,  // an empty name is error 104
  kParseCobol = 0x400,       // the name is a COBOL field; implies kParseCopy and kParseEmptyError
  kParseDirectory = 0x800,   // the whole last component is the base; no extension
};

// State bits of gp_path_list_next.
enum : uint32_t {
  kPathListDone = 0x1,        // nothing more: the element was not taken
  kPathListEmptyEnd = 0x2,    // the list ended with this element (empty, or after a separator)
  kPathListOverflow = 0x4,    // the element did not fit and comes out empty
  kPathListSpaceEnds = 0x8,   // set by the caller: a space ends the element; one element only
  kPathListLast = 0x100,      // this element was the last
  kPathListInQuotes = 0x200,  // the element ended inside quotes
};

// --- Records ------------------------------------------------------------------------------------

// Takes a record from the pool and puts name into it: length -1 means NUL-terminated, a given
// length implies kParseCopy. Then runs the analysis level of the low byte. Returns the record, or
// null with the run-time error stored through error (when given): 104 empty name (with
// kParseEmptyError), 105 no memory, 4 the name cannot be split, 188 a COBOL field (kParseCobol)
// whose name is longer than 259 characters. A name of 260 bytes or more is the fatal run-time
// error 188 once it is split. May allocate; takes the pool monitor.
extern "C" ZK_API FileNameRecord* rt_fname_parse(const char* name, int length, int* error,
                                                 uint32_t flags);
// Puts another name into the record (as rt_fname_parse; kParseDirectory has no effect) and
// re-runs the analysis at the level of the low byte of (old record flags | flags), so a record is
// analysed at least as deeply as before. Returns 1, or 0 with the record's last error set.
extern "C" ZK_API int rt_fname_reparse(FileNameRecord* record, const char* name, int length,
                                       uint32_t flags);
// Returns a record to the pool, freeing its heap name copy. Null is accepted.
extern "C" ZK_API void rt_fname_free(FileNameRecord* record);

// The analysis levels. Each runs the levels it needs first and returns 1, or 0 with the record's
// last error set. Split fills directory, base, extension and file part; base makes the working
// base copy, folded as the loader folds program names while run-time switch M is on; base_plain
// makes it unfolded; upper upper-cases the base copy, makes the upper-case base and lower-cases
// the extension in place.
extern "C" ZK_API int rt_fname_split(FileNameRecord* record);
extern "C" ZK_API int rt_fname_base(FileNameRecord* record);
extern "C" ZK_API int rt_fname_base_plain(FileNameRecord* record);
extern "C" ZK_API int rt_fname_upper(FileNameRecord* record);
extern "C" ZK_API int rt_fname_analyse(FileNameRecord* record, uint32_t level);

// Joins directory, base and extension (gp_fname_join) into buffer, or into a new heap buffer that
// the record then owns when buffer is null or flags has kParseCopy, and parses the result into
// record (re-parse) or into a new record. Returns the record, or null with the error stored
// through error: 4 illegal name, 105 no memory, or the parse's error. kParseCobol is internal
// error 200. A given buffer must hold 260 bytes.
extern "C" ZK_API FileNameRecord* rt_fname_join(FileNameRecord* record, char* buffer,
                                                const char* directory, const char* base,
                                                const char* extension, int* error, uint32_t flags);

// Init hook (makes the pool monitor) and tidy hook (frees the pooled records, destroys it).
void rt_fname_init();
void rt_fname_tidy(ThreadContext* ctx);

// --- Name functions ------------------------------------------------------------------------------

// Splits name into directory, base and extension, copied one after another, each NUL-terminated,
// into buffer (a new heap block of strlen(name) + 3 bytes, tag 179, when buffer is null; the
// caller frees it). Each out argument may be null. Returns the buffer, or null for an illegal
// name. A name of 260 bytes or more is the fatal run-time error 188; no memory for the buffer is
// the fatal run-time error 105.
extern "C" ZK_API char* gp_fname_split(const char* name, char* buffer, char** directory,
                                       char** base, char** extension);
// The length of the name gp_fname_join writes for these parts, or -1 when its file part (base,
// "." and extension) is too long to join: 256 characters or more, 13 or more while
// long_filenames is off.
int gp_fname_join_length(const char* directory, const char* base, const char* extension);
// Writes directory, "/" (unless the directory is empty or ends in a separator, or base and
// extension are both empty), base, "." (unless the extension is empty or starts with one) and
// extension into out (260 bytes). Returns 0, or 4 when the result is not a legal name. A file part
// of 256 characters or more (13 while long_filenames is off), or a result of 260 bytes or more, is
// the fatal run-time error 188.
extern "C" ZK_API int gp_fname_join(char* out, const char* directory, const char* base,
                                    const char* extension);
// Classifies the start of the name at *cursor (length bytes): 0 ordinary, 2 a device name or a
// pipe ("<", ">", "|"), 3 an illegal run of three or more dots before a separator (or a length of
// 0 or less). 1, a drive letter, does not occur on this system.
extern "C" ZK_API int gp_fname_classify(const char** cursor, int length);
// Copies directory to destination (unless they are the same buffer), adds "/" unless it is empty
// or ends in a separator, then the component without its leading separators. Returns destination,
// which the caller sizes.
extern "C" ZK_API char* gp_path_append(char* destination, const char* directory,
                                       const char* component);
// Converts a COBOL name field (source_length -1: a name ended within 259 bytes; the byte after
// them is read when they hold no end, and a name that goes on is refused) into a NUL-terminated
// name of at most destination_length - 1 characters (-1: 259). Unless flags has 1 (keep all), a space outside
// quotes or a NUL ends the name. The configured quote character toggles quoting and is dropped (two
// of them inside quotes give one); the character after the configured escape character is taken
// literally. Flag 2 counts only; flag 4 treats destination as a set of destination_length
// characters and returns the offset of the first character outside quotes that is in it. Returns
// the number of source bytes consumed, or 0 for open quotes, a full destination, a name too long
// for a field without a length, or a destination_length of 0. A name is never cut.
extern "C" ZK_API int gp_cobol_to_cname(const char* source, int source_length, char* destination,
                                        int destination_length, uint32_t flags);
// Writes a NUL-terminated name (length -1: up to its NUL) into a COBOL field of
// destination_length bytes (-1 or 260 and above: 259 and a terminating space always written),
// quoting it when it holds a space or the quote character and doubling every quote and escape
// character. Returns the length written; -1, with a space in the field's first byte, when it does
// not fit; 0 for a destination_length of 0.
extern "C" ZK_API int gp_cname_to_cobol(const char* source, int length, char* destination,
                                        int destination_length);
// Copies source into destination of size bytes. A source that does not fit is cut so that the
// copy ends with the text of run-time message 34 (the truncation mark "...") when mark is set,
// and a NUL; when the mark and its NUL do not fit, nothing is written. Returns destination.
extern "C" ZK_API char* gp_name_copy_trunc(char* destination, const char* source, size_t size,
                                           int mark);
// Takes the next element of a directory list at *cursor into out (out_size bytes, at most 260; -1:
// no limit, the element may be written over the list in place) and advances the cursor. Elements
// are separated by an unquoted, unescaped ":" or ";"; leading spaces are skipped; quotes and
// escapes as in gp_cobol_to_cname. The caller keeps *state (0 before the first call) and stops once
// kPathListDone is set.
extern "C" ZK_API void gp_path_list_next(const char** cursor, char* out, int out_size,
                                         uint32_t* state);
// Turns a COBOL directory field into its first list element, NUL-terminated, in place. Returns 0;
// -1 for a field of spaces only, a field whose last byte is neither a space nor a NUL, or an
// element of 260 bytes or more.
extern "C" ZK_API int zK_directory_to_internal(int length, char* field);

// The parts of a name found by gp_fname_split_raw, as pointers into the name and lengths.
struct FnameParts {
  const char* directory;
  int directory_length;  // keeps its trailing separator
  const char* base;
  int base_length;
  const char* extension;
  int extension_length;  // 1 for a name that ends in a dot (the extension is that dot)
};
// Finds directory, base and extension of [name, end) without checking the name.
void gp_fname_split_raw(const char* name, const char* end, FnameParts* parts);
// 1 when text (length bytes, the name after any prefix of class cls) is a legal name, else 0.
int gp_fname_check(int cls, const char* text, int length);
// The byte length of the character at p, remaining bytes left (1 in a single-byte code set).
int gp_char_step(const char* p, int remaining);
