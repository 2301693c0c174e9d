// The loaded-program driver. See rtldtfs.h.
#include "rts/io/rtldtfs.h"

#include "rts/core/owerrno.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"

RT_MODULE_VERSION("rtldtfs");

namespace {

// The entry-table look-up: entries marked as alternatives, placeholders accepted.
constexpr uint32_t kLookupFlags = 0x4040000;
constexpr int kPriority = 0;
constexpr int kNoMemory = 105;

constinit FsDriverNode* g_node = nullptr;

[[noreturn]] void unsupported() { rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__); }

// The loaded entry of a parsed name, with the loader area of the calling thread made first. None
// while no thread context can be had (an error being reported after the contexts went).
EntryRecord* lookup(FileNameRecord* record) {
  if (!rt_thread_context_usable()) return nullptr;
  ThreadContext* ctx = rt_thread_context();
  ld_area(ctx);
  LoadStatus status{};
  uint32_t flags = kLookupFlags;
  return ld_table_lookup(ctx, record, &flags, &status);
}

// Claims the null or empty directory.
FsHandle* ldt_match(FsHandle* handle, const char* directory) {
  if (directory != nullptr && directory[0] != '\0') return nullptr;
  handle->ops = &rtldtfs_ops;
  handle->data = nullptr;
  return handle;
}

int ldt_release(FsHandle* handle) {
  handle->ops = nullptr;
  handle->data = nullptr;
  return 0;
}

// A name that cannot be parsed or has a directory is no program name: the error is left at 0, so
// that the switch asks the next driver (it would stop at the 21 it starts with).
FsHandle* ldt_open(FsHandle*, const char* name, uint32_t mode, int32_t* error) {
  int parse_error = 0;
  FileNameRecord* record = rt_fname_parse(name, -1, &parse_error, kParseSplit);
  if (record == nullptr || record->directory_length > 0) {
    rt_fname_free(record);
    *error = kOsOk;
    return nullptr;
  }
  *error = kOsNotFound;
  FsHandle* opened = nullptr;
  EntryRecord* entry = lookup(record);
  if (entry != nullptr && entry->ops != nullptr && entry->ops->open != nullptr) {
    opened = entry->ops->open(entry, mode);
    if (opened != nullptr) *error = kOsOk;
  }
  rt_fname_free(record);
  return opened;
}

int ldt_stat(FsHandle*, const char* name, FsStatInfo* info) {
  int parse_error = 0;
  FileNameRecord* record = rt_fname_parse(name, -1, &parse_error, kParseSplit);
  if (record == nullptr) return parse_error == kNoMemory ? kOsNoMemory : kOsNotFound;
  int rc = kOsNotFound;
  EntryRecord* entry = lookup(record);
  if (entry != nullptr && entry->ops != nullptr && entry->ops->stat != nullptr) {
    rc = entry->ops->stat(entry, info);
  }
  rt_fname_free(record);
  return rc;
}

int ldt_dir_scan(FsHandle*, FsScan**, FileNameRecord*, uint32_t, char*, FsStatInfo*) { return 2; }

}  // namespace

constinit const FsDriverOps rtldtfs_ops = fs_naming_driver<unsupported>([] {
  FsDriverOps ops{};
  ops.match = ldt_match;
  ops.release = ldt_release;
  ops.redirect = FsUnsupported<unsupported, decltype(FsDriverOps::redirect)>::call;
  ops.stat = ldt_stat;
  ops.open = ldt_open;
  ops.dir_scan = ldt_dir_scan;
  ops.flags = kFsDriverNotFiles | kFsDriverCarried;
  return ops;
}());

void rtldtfs_init() { g_node = rt_fsys_register(&rtldtfs_ops, kPriority); }

void rtldtfs_tidy(ThreadContext*) {
  rt_fsys_deregister(g_node);
  g_node = nullptr;
}
