// The file-system switch and its text streams.
//
// Every access to a file by name goes through the switch: the drivers registered with a priority
// are asked, lowest priority value first (equal values in registration order), which of them claims
// the directory of the name; the first that does gets the request (stat, open, directory scan). A
// driver that cannot serve it hands on to the alternative it names itself (flag
// kFsDriverAlternatives) or, unless it forbids fall-through, to the next driver that claims the
// directory. An open file is an FsHandle whose table belongs to the driver that opened it; all
// further operations go straight to that table. On top sits a buffered text-stream layer that reads
// text files line by line.
//
// Owns the driver list and every FsTextStream (each the only owner of its open handle; freed by
// rt_fsys_fclose alone). Invariants: the list is in ascending priority and, among equal
// priorities, in registration order; the disk driver's node is static and in the list from load.
// Locks: the list monitor guards the list. find and next hold it for reading while they call the
// drivers' match, redirect and release slots; register and deregister hold it for writing. Before
// the init hook makes it the process has one thread and the list is used unlocked. Stat, open,
// scans and every operation on an open handle or a stream run without it; an open handle and a
// stream are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

struct FileNameRecord;
struct FsDriverOps;
struct FsScan;
struct FsTextStream;
struct ThreadContext;

// A matched or open object of a driver. A matched handle (filled by a driver's match slot, often a
// caller's local) uses the first two words. An open handle is allocated by the driver's open slot,
// starts with these three words and goes on with the driver's own fields; its last error is the
// OsErrorCode of its last operation (owerrno.h), 0 after success.
struct FsHandle {
  const FsDriverOps* ops;
  void* data;
  int32_t last_error;
};

// What stat, handle information and directory scans report.
struct FsStatInfo {
  uint32_t request;      // for handle information: kFsWantSize, kFsWantTime
  uint32_t kind;         // kFsKind*
  uint32_t size_low;
  uint32_t size_high;
  uint32_t time_low;     // last write, in 100-nanosecond units since 1601-01-01
  uint32_t time_high;
  uint32_t attributes;   // kFsAttr*, from directory scans only
  uint32_t reserved;
};
static_assert(sizeof(FsStatInfo) == 32 && offsetof(FsStatInfo, size_low) == 8 &&
              offsetof(FsStatInfo, attributes) == 24);

// A directory scan in progress; the rest of the object belongs to its driver.
struct FsScan {
  // Delivers the next entry: 0 entry, 1 no more entries, 2 error.
  int (*next)(FsScan* scan, char* name, FsStatInfo* info);
  // Ends the scan and frees the object: 0, or 2.
  int (*end)(FsScan* scan);
};

// One driver's operations: 17 slots in this order and a flags word. A slot the driver does not
// serve holds a routine that reports internal error 200 (directory scan: answers 2); flags_of and
// translate may be null.
struct FsDriverOps {
  // 0: fills handle with this table and the driver's data and returns it when the driver claims
  // the directory; null otherwise.
  FsHandle* (*match)(FsHandle* handle, const char* directory);
  // 1: releases what match attached; 0.
  int (*release)(FsHandle* handle);
  // 2: moves to the driver's next alternative for the same directory (into out when given), or
  // null when there is none.
  FsHandle* (*redirect)(FsHandle* handle, FsHandle* out);
  // 3: the flags word for this handle; null slot: the static flags word.
  uint32_t (*flags_of)(FsHandle* handle);
  // 4: the directory text to use for this handle; null slot: the text itself.
  const char* (*translate)(FsHandle* handle, const char* directory);
  // 5: 0, or an OsErrorCode (19 not found).
  int (*stat)(FsHandle* handle, const char* name, FsStatInfo* info);
  // 6: an open handle, or null with the error stored (0, 19 and 26 invite the next driver).
  FsHandle* (*open)(FsHandle* handle, const char* name, uint32_t mode, int32_t* error);
  // 7: closes and frees the open handle; 0, or an OsErrorCode (kOsBrokenPipe: bytes written before
  // did not reach their end, as with a print job that failed). The handle is freed either way.
  int (*close)(FsHandle* handle);
  // 8, 9: bytes transferred; 0 at the end of data; -1 on error.
  int32_t (*read)(FsHandle* handle, void* buffer, uint32_t count);
  int32_t (*write)(FsHandle* handle, const void* buffer, uint32_t count);
  // 10: whence 0 start, 1 current, 2 end. The low word of the new position; -1 on error.
  uint32_t (*seek)(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint64_t* position,
                   int whence);
  // 11: 0 locked, 1 held by another, 2 other error, 3 already held through this handle.
  int (*lock)(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
              uint32_t length_high, uint32_t flags);
  // 12: as lock; all != 0 releases every lock of the handle.
  int (*unlock)(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                uint32_t length_high, uint32_t flags, int all);
  // 13, 14, 15: 0; the error is left in the handle.
  int (*info)(FsHandle* handle, FsStatInfo* info);
  int (*set_size)(FsHandle* handle, uint32_t size_low, uint32_t size_high);
  int (*flush)(FsHandle* handle);
  // 16: 0 first entry delivered (scan out set), 1 no entry, 2 not handled here or error.
  int (*dir_scan)(FsHandle* handle, FsScan** scan, FileNameRecord* pattern, uint32_t selection,
                  char* name, FsStatInfo* info);
  uint32_t flags;  // kFsDriver*
};
static_assert(offsetof(FsDriverOps, dir_scan) == 16 * sizeof(void*) &&
              offsetof(FsDriverOps, flags) == 17 * sizeof(void*));

// A slot of any shape that a driver does not serve: Report raises internal error 200 naming the
// driver's module and does not return. FsUnsupported<Report, decltype(FsDriverOps::close)>::call.
template <void (*Report)(), typename Slot>
struct FsUnsupported;
template <void (*Report)(), typename R, typename... A>
struct FsUnsupported<Report, R (*)(A...)> {
  [[noreturn]] static R call(A...) {
    Report();
    __builtin_unreachable();
  }
};

// The table of a driver whose opens hand out other drivers' handles: slots 7 to 15, the
// operations on open handles, report through Report.
template <void (*Report)()>
constexpr FsDriverOps fs_naming_driver(const FsDriverOps& named) {
  FsDriverOps ops = named;
  ops.close = FsUnsupported<Report, decltype(ops.close)>::call;
  ops.read = FsUnsupported<Report, decltype(ops.read)>::call;
  ops.write = FsUnsupported<Report, decltype(ops.write)>::call;
  ops.seek = FsUnsupported<Report, decltype(ops.seek)>::call;
  ops.lock = FsUnsupported<Report, decltype(ops.lock)>::call;
  ops.unlock = FsUnsupported<Report, decltype(ops.unlock)>::call;
  ops.info = FsUnsupported<Report, decltype(ops.info)>::call;
  ops.set_size = FsUnsupported<Report, decltype(ops.set_size)>::call;
  ops.flush = FsUnsupported<Report, decltype(ops.flush)>::call;
  return ops;
}

// One registration.
struct FsDriverNode {
  FsDriverNode* next;
  int32_t priority;
  const FsDriverOps* ops;
};

// Driver flags.
enum : uint32_t {
  kFsDriverSystemObjects = 0x1,  // carried, not tested
  kFsDriverNotFiles = 0x2,       // a file-existence check asks such a driver through stat
  kFsDriverCarried = 0x4,        // carried, not tested
  kFsDriverAlternatives = 0x8,   // rt_fsys_next calls the redirect slot first
  kFsDriverNoKeep = 0x10,        // a matched handle holds nothing worth keeping
  kFsDriverNoFallThrough = 0x20, // when this driver fails, the drivers after it are not asked
};

// Open modes.
enum : uint32_t {
  kFsRead = 0x1,
  kFsWrite = 0x2,
  kFsReadWrite = 0x3,
  kFsAccessMask = 0x3,
  kFsBinary = 0x4,          // text streams only
  kFsCreate = 0x8,          // create or truncate
  kFsLargeFile = 0x10,      // offsets beyond 4 GB
  kFsWriteThrough = 0x20,
  kFsOpenOrCreate = 0x80,
  kFsDenyRead = 0x100,
  kFsDenyWrite = 0x200,
  kFsExclusive = 0x300,
  kFsLargeIfAble = 0x400,
  kFsPadConsole = 0x8000,
};

// Lock flags.
enum : uint32_t {
  kFsLockWait = 0x4,
  kFsLockWholeFile = 0x8,
  kFsLockTestOnly = 0x20,
};

// Kinds, request flags and attributes of FsStatInfo.
enum : uint32_t {
  kFsKindFile = 1,
  kFsKindDirectory = 2,
  kFsKindConsole = 8,
  kFsKindCharacter = 16,
  kFsKindPipe = 32,
  kFsWantSize = 2,
  kFsWantTime = 4,
  kFsAttrReadOnly = 0x1,
  kFsAttrHidden = 0x2,
  kFsAttrSystem = 0x4,
  kFsAttrDirectory = 0x10,
  kFsAttrArchive = 0x20,
};

// Matches name against a pattern of "*" (any run) and "?" (one character); "*.*" matches every
// name. Letters compare without case when fold_case is set, else exactly.
bool fs_wild_match(const char* pattern, const char* name, bool fold_case);

// The 64-bit value of a low and a high word, and back.
inline uint64_t fs_join64(uint32_t low, uint32_t high) { return uint64_t{high} << 32 | low; }
inline uint32_t fs_low(uint64_t v) { return static_cast<uint32_t>(v); }
inline uint32_t fs_high(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// --- Drivers -------------------------------------------------------------------------------------

// Adds a driver after the drivers of lower or equal priority. No memory is the fatal run-time
// error 105. Takes the list monitor for writing.
extern "C" ZK_API FsDriverNode* rt_fsys_register(const FsDriverOps* ops, int32_t priority);
// Unlinks a registration and frees it (the disk driver's built-in node is only unlinked).
extern "C" ZK_API void rt_fsys_deregister(FsDriverNode* node);
// The first driver, by priority, that claims the directory: handle filled and returned; null, with
// the handle's table word cleared, when none does.
extern "C" ZK_API FsHandle* rt_fsys_find(FsHandle* handle, const char* directory);
// After a failed operation through handle: the driver's own alternative, else (unless the driver
// forbids fall-through) the next driver that claims the directory, filled into out (null: the
// handle itself, which is then released first). Returns out, or null when none is left. Both
// flags are read from the driver's static word: a handle's slot 3 may answer for a driver behind
// it (a mapped name answers its current directory's driver), which is not what decides here.
extern "C" ZK_API FsHandle* rt_fsys_next(FsHandle* handle, FsHandle* out, const char* directory);
// Releases a matched handle through its driver and clears both words. Returns the slot's result.
extern "C" ZK_API int rt_fsys_release(FsHandle* handle);
// Opens the record's name (split first when needed) through the drivers that claim its directory,
// going on to the next driver while the error is 0, 19 or 26. Returns the open handle, or null;
// the last error is stored through error (when given): 21 when the name cannot be split or no
// driver claims its directory. The thread context is not used.
extern "C" ZK_API FsHandle* rt_fsys_open(ThreadContext* ctx, FileNameRecord* record, uint32_t mode,
                                         int32_t* error);
// 0 when some driver knows the name (info filled), else the last driver's error; 19 when the name
// cannot be parsed or no driver claims its directory.
int rt_fsys_stat(const char* name, FsStatInfo* info);
// 1 when the name is a directory.
int rt_fsys_is_directory(const char* name);
// Starts a directory scan of the record's pattern: 0 with the first entry and *scan set; 1 no
// entry; 2 when no driver handles it.
int rt_fsys_dir_scan(FsScan** scan, FileNameRecord* record, uint32_t selection, char* name,
                     FsStatInfo* info);
int rt_fsys_scan_next(FsScan* scan, char* name, FsStatInfo* info);
int rt_fsys_scan_end(FsScan* scan);

// Init hook (makes the list monitor) and tidy hook (destroys it).
void rt_fsys_init();
void rt_fsys_tidy(ThreadContext* ctx);

// --- Text streams --------------------------------------------------------------------------------

// Opens a text stream by name, trying the drivers that claim its directory while the error is 0
// or 19. mode: "r" (open mode 1) or "w" (0x30A: write, create or truncate, others may neither read
// nor write), then an optional "b" (binary: carriage returns are kept) and an optional "+" (read
// and write). Null when the stream cannot be opened.
FsTextStream* rt_fsys_fopen(const char* name, const char* mode);
// The same through one matched handle; the error (13 bad mode, 20 no memory, or the driver's) is
// stored through error.
FsTextStream* rt_fsys_stream_open(FsHandle* handle, const char* name, const char* mode,
                                  int32_t* error);
extern "C" ZK_API FsTextStream* rt_fsys_fopen_driver(FsHandle* handle, const char* name,
                                                     const char* mode);
// Closes the stream's handle through its driver and frees the stream; null is ignored.
extern "C" ZK_API void rt_fsys_fclose(FsTextStream* stream);
// Reads one line of at most size - 1 bytes, stopping after a line feed (kept); carriage returns
// are dropped unless the stream is binary (they still count against the size). At the end of the
// data a last stored Ctrl-Z (26) is removed. The line is always ended with a NUL. Returns buffer,
// or null at the end of the data when nothing was read in this call.
extern "C" ZK_API char* rt_fsys_fgets(FsTextStream* stream, char* buffer, int size);
// Reads up to count items of size bytes (carriage returns dropped in text mode); returns the
// number of whole items stored.
extern "C" ZK_API size_t rt_fsys_fread(void* buffer, size_t size, size_t count,
                                       FsTextStream* stream);
// 1 at the end of the data (reading one byte ahead to find out), else 0.
extern "C" ZK_API int rt_fsys_feof(FsTextStream* stream);
// Drop what is buffered and seek the handle; whence 1 counts from the stream's own position.
// Return the driver's seek result.
extern "C" ZK_API uint32_t rt_fsys_rewind(FsTextStream* stream);
extern "C" ZK_API uint32_t rt_fsys_fseek(FsTextStream* stream, long offset, int whence);
// The open handle under the stream.
extern "C" ZK_API FsHandle* rt_fsys_fhandle(FsTextStream* stream);
// The next byte, or -1 at the end of the data; a byte pushed back, once.
int rt_fsys_getc(FsTextStream* stream);
int rt_fsys_ungetc(int byte, FsTextStream* stream);
