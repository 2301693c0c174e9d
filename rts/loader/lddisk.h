// Disk search and loader formats: the registry of program-file formats, the list of program
// directories, and the finder that looks for a program file in them and hands it to the format
// that claims it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"

struct FsHandle;
struct FsStatInfo;
struct FileNameRecord;
struct ThreadContext;
struct LoaderExtension;

// What one disk search hands to the formats.
struct LoadProbe {
  FsHandle* directory;          // 0  the driver serving the directory tried
  FsHandle* file;               // 8  the open candidate (null for native modules)
  LoadStatus* status;           // 16 its name holds the candidate's full path
  EntryRecord* found;           // 24 set by the load procedure
  uint32_t flags;               // 32 kProbeOwnExtension
  uint32_t kind;                // 36 kind flags of the format tried
  uint32_t header1;             // 40 bytes 0-3, big-endian
  uint32_t header2;             // 44 bytes 4-7, big-endian
  uint16_t half;                // 48 bytes 8-9, big-endian
  uint16_t reserved;            // 50
  LoaderExtension* extensions;  // 56 the list to try; while a candidate is tried, its node
};
static_assert(offsetof(LoadProbe, status) == 16 && offsetof(LoadProbe, found) == 24 &&
              offsetof(LoadProbe, kind) == 36 && offsetof(LoadProbe, half) == 48 &&
              offsetof(LoadProbe, extensions) == 56 && sizeof(LoadProbe) == 64);

inline constexpr uint32_t kProbeOwnExtension = 0x1;

// Format kinds.
enum : uint32_t {
  kFormatTypeCode = 0x1,
  kFormatExactHeader = 0x2,
  kFormatHeaderChecker = 0x40,
  kFormatProbeChecker = 0x80,
  kFormatNative = 0x100,
};

// A load procedure answers non-zero with the program's entry in probe->found. Native-module
// formats get the candidate's stat record as well.
using LoaderLoadProc = int (*)(ThreadContext* ctx, LoadProbe* probe, const FsStatInfo* stat);
// A checker: type-code formats get (ctx, probe, half-word, 0), header checkers (ctx, probe,
// header1, header2), probe checkers (ctx, probe, 0, 0). Non-zero claims the file.
using LoaderCheckProc = int (*)(ThreadContext* ctx, LoadProbe* probe, uint32_t a, uint32_t b);

// Registers a format; answers its handle. A null load procedure is internal error 200; no memory
// is RTS error 105.
extern "C" ZK_API LoaderExtension* ld_format_register(uint32_t kind, uint32_t header1,
                                                      uint32_t header2, const char* extension,
                                                      LoaderCheckProc checker, LoaderLoadProc load,
                                                      int32_t priority);
extern "C" ZK_API void ld_format_unregister(LoaderExtension* handle);

// The disk-search finder (priority 500).
extern "C" ZK_API EntryRecord* zK_ld_disk_search(ThreadContext* ctx, FileNameRecord* name,
                                                 uint32_t* flags, LoadStatus* status);
// Binds the disk-search cell once; answers null, or "I_DISKSEARCHER" when it cannot be bound.
extern "C" ZK_API const char* ld_disk_searcher_bind(ThreadContext* ctx, void* unused);
// The disk search as bound (null until bound).
using DiskSearchProc = EntryRecord* (*)(ThreadContext*, FileNameRecord*, uint32_t*, LoadStatus*);
extern DiskSearchProc ld_disk_searcher;

// Init hooks (monitors and the finder; the first at init 74, the second at 121) and tidy hook.
void ld_disk_init();
void ld_disk_init_late();
void ld_disk_tidy(ThreadContext* ctx);
