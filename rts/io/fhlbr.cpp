// The program-library driver. See fhlbr.h.
#include "rts/io/fhlbr.h"

#include <algorithm>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/owinstal.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldlbr.h"
#include "rts/loader/xestate.h"

// Answers the file-system switch through the table fhlbr_ops, in two stages. The match puts a
// library into a directory handle, and stat, open and directory scans then look member names up in
// it. An open yields a different handle, a MemberFile, whose reads, seeks and locks count from the
// member's start; adding the member's offset turns them into places in the one library file that
// the members share. Directory handles, open members and scans each keep a use count on the
// library, so one may end before another.
RT_MODULE_VERSION("fhlbr");

namespace {

constexpr int32_t kPriority = 48;
constexpr size_t kNameLimit = 260;  // a file name is shorter
constexpr int kRedirectLine = 1005;
constexpr uint32_t kKindMember = 0x80000004, kKindAlias = 0x80000001;
// Heap tag of both block types allocated here, the open members and the scans.
constexpr uint16_t kTagLibrary = 220;

constinit FsDriverNode* g_node = nullptr;

[[noreturn]] void unsupported() { rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__); }

LbrLibrary* library(FsHandle* handle) { return static_cast<LbrLibrary*>(handle->data); }

// An open member: reads and seeks count from the member's first byte.
struct MemberFile {
  // Must stay the first field: lbr_open hands out its address as the handle, and member_file casts
  // that address back to the whole record.
  FsHandle head;
  LbrLibrary* library;
  const LbrMember* member;  // as named (an alias reports itself)
  const LbrMember* data;    // whose bytes are read (an alias: its main member)
  uint64_t position;
};

// Valid only for a handle made by lbr_open. A directory handle filled by lbr_match has no
// MemberFile around it, so release, stat, open and the scan go through library() instead.
MemberFile* member_file(FsHandle* handle) { return reinterpret_cast<MemberFile*>(handle); }

const LbrMember* data_of(const LbrMember* m) {
  return m->kind == kLbrAlias ? static_cast<const LbrMember*>(m->owner) : m;
}

void fill_info(const LbrMember* m, FsStatInfo* info) {
  info->kind = m->kind == kLbrAlias ? kKindAlias : kKindMember;
  // The size comes from the main member, but the kind and time from the entry as named: an alias
  // of a 500-byte member reports the alias kind, size 500 and its own write time.
  info->size_low = data_of(m)->length;
  info->size_high = 0;
  info->time_low = fs_low(m->write_time);
  info->time_high = fs_high(m->write_time);
  info->attributes = 0;
}

// The member a name under the library's directory names (its file part), or null.
const LbrMember* member_named(LbrLibrary* lib, const char* name) {
  if (!name) return nullptr;
  // "/lib/app.lbr/menu.int" looks up "menu.int"; a name without a slash is looked up whole.
  const char* slash = std::strrchr(name, '/');
  return ld_lbr_member_find(lib, slash ? slash + 1 : name);
}

// The file at path as a library when it is one (find-only, its use count raised); a directory or
// anything else that is no file is not asked.
LbrLibrary* open_library(ThreadContext* ctx, const char* path) {
  FsStatInfo info{};
  if (rt_fsys_stat(path, &info) != 0 || !(info.kind & kFsKindFile)) return nullptr;
  return ld_lbr_open_path(ctx, path, true);
}

// 0: the directory is an open library, or a library file now opened.
FsHandle* lbr_match(FsHandle* handle, const char* directory) {
  if (!directory || !directory[0] || !xe_call_state_usable()) return nullptr;
  ThreadContext* ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  // A nested match must leave before the Reset guard below exists, or it would clear the flag of
  // the outer match that is still at work.
  if (cs->lbr_match) return nullptr;
  cs->lbr_match = 1;
  // Clears the flag on each return from here on, failures included. Left set, it would make this
  // thread's later matches all answer null.
  struct Reset {
    ThreadCallState* cs;
    ~Reset() { cs->lbr_match = 0; }
  } reset{cs};
  char* full = ow_full_path(directory);
  if (!full) return nullptr;
  // A relative directory made absolute can outgrow a file name, and no library has such a name:
  // it is not asked about, since splitting a name that long is a fatal error.
  if (std::strlen(full) >= kNameLimit) {
    mm_free(full, nullptr, 0);
    return nullptr;
  }
  LbrLibrary* lib = ld_lbr_find_open(ctx, full);
  if (!lib) lib = open_library(ctx, full);
  mm_free(full, nullptr, 0);
  if (!lib) return nullptr;
  handle->ops = &fhlbr_ops;
  handle->data = lib;
  return handle;
}

int lbr_release(FsHandle* handle) {
  // Gives back the use count the match left with the handle. Since data is cleared afterwards, a
  // repeated release finds no library and does not lower the count twice.
  if (LbrLibrary* lib = library(handle)) ld_lbr_release(nullptr, lib);
  handle->ops = nullptr;
  handle->data = nullptr;
  return 0;
}

[[noreturn]] FsHandle* lbr_redirect(FsHandle*, FsHandle*) {
  // Passes a fixed number where unsupported() passes __LINE__, so the reported line stays the same
  // when the code above moves.
  rt_internal_error(200, 0, rt_module_version, __FILE__, kRedirectLine);
}

int lbr_stat(FsHandle* handle, const char* name, FsStatInfo* info) {
  const LbrMember* m = member_named(library(handle), name);
  if (!m) return kOsNotFound;
  fill_info(m, info);
  return 0;
}

FsHandle* lbr_open(FsHandle* handle, const char* name, uint32_t mode, int32_t* error) {
  LbrLibrary* lib = library(handle);
  const LbrMember* m = member_named(lib, name);
  if (!m) {
    *error = kOsNotFound;
    return nullptr;
  }
  // The member is looked up first, so asking to create an unknown name gives kOsNotFound, while
  // writing to or creating an existing one gives kOsNotSupported.
  if ((mode & kFsAccessMask) != kFsRead || (mode & (kFsCreate | kFsOpenOrCreate))) {
    *error = kOsNotSupported;
    return nullptr;
  }
  auto* f = static_cast<MemberFile*>(mm_alloc(sizeof(MemberFile), nullptr, nullptr, 1, kTagLibrary));
  if (!f) {
    *error = kOsNoMemory;
    return nullptr;
  }
  f->head.ops = &fhlbr_ops;
  f->head.data = lib;
  f->library = lib;
  f->member = m;
  f->data = data_of(m);
  // The open member takes its own use count, apart from the directory handle's, so it keeps the
  // library after that handle is released. lbr_close gives it back.
  ld_lbr_hold(nullptr, lib);
  *error = kOsOk;
  return &f->head;
}

int lbr_close(FsHandle* handle) {
  MemberFile* f = member_file(handle);
  // The release reads the library pointer out of the record, so it has to come before the free.
  ld_lbr_release(nullptr, f->library);
  mm_free(f, nullptr, 0);
  return 0;
}

int32_t lbr_read(FsHandle* handle, void* buffer, uint32_t count) {
  MemberFile* f = member_file(handle);
  const uint64_t length = f->data->length;
  // A read at the member's end is an error, not a count of 0; an empty member therefore fails on
  // its first read.
  if (f->position >= length) {
    handle->last_error = kOsBadArgument;
    return -1;
  }
  // Cuts the request at the member's end, since the bytes after it belong to something else in the
  // library file. With offset 4096, length 100 and position 90, a request for 50 reads 10 bytes
  // from 4186.
  const auto want = static_cast<uint32_t>(std::min<uint64_t>(count, length - f->position));
  FsHandle* file = f->library->file;
  const uint64_t at = f->data->offset + f->position;
  uint32_t got = 0;
  {
    // Members share the library file's single position. Without one hold over both the seek and
    // the reads, another member's seek could move it in between and this read would return the
    // wrong bytes.
    MonitorHold hold(f->library->monitor, true);
    uint64_t reached = 0;
    file->ops->seek(file, fs_low(at), fs_high(at), &reached, 0);
    if (reached != at) {
      handle->last_error = kOsIoError;
      return -1;
    }
    while (got < want) {
      const int32_t n = file->ops->read(file, static_cast<char*>(buffer) + got, want - got);
      if (n <= 0) break;
      got += static_cast<uint32_t>(n);
    }
  }
  f->position += got;
  handle->last_error = kOsOk;
  return static_cast<int32_t>(got);
}

int32_t lbr_write(FsHandle* handle, const void*, uint32_t) {
  handle->last_error = kOsNotSupported;
  return -1;
}

uint32_t lbr_seek(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint64_t* position,
                  int whence) {
  MemberFile* f = member_file(handle);
  const auto offset = static_cast<int64_t>(fs_join64(offset_low, offset_high));
  const auto length = static_cast<int64_t>(f->data->length);
  // An unknown whence falls through to the length here, but the check below rejects it before the
  // target is used.
  const int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(f->position) : length;
  const int64_t target = base + offset;
  // The target may equal the length, so seeking to the end works, but not pass it. On failure the
  // position stays put and is still reported to the caller.
  if (whence < 0 || whence > 2 || target < 0 || target > length) {
    handle->last_error = kOsBadArgument;
    if (position) *position = f->position;
    return UINT32_MAX;
  }
  f->position = static_cast<uint64_t>(target);
  if (position) *position = f->position;
  handle->last_error = kOsOk;
  return fs_low(f->position);
}

// The library-file range of a member range; false (error 13) when the range leaves the member.
bool library_range(MemberFile* f, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                   uint32_t length_high, uint32_t flags, uint64_t* at, uint64_t* length) {
  uint64_t offset = fs_join64(offset_low, offset_high);
  uint64_t count = fs_join64(length_low, length_high);
  if (flags & kFsLockWholeFile) {
    offset = 0;
    count = f->data->length;
  }
  // Compares with what is left after the offset instead of adding offset and count, a sum that
  // could wrap round. For length 100, offset 60 and count 50, 50 exceeds the remaining 40 and the
  // range is refused.
  if (offset > f->data->length || count > f->data->length - offset) {
    f->head.last_error = kOsBadArgument;
    return false;
  }
  *at = f->data->offset + offset;
  *length = count;
  return true;
}

int lbr_lock(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
             uint32_t length_high, uint32_t flags) {
  MemberFile* f = member_file(handle);
  uint64_t at = 0, length = 0;
  if (!library_range(f, offset_low, offset_high, length_low, length_high, flags, &at, &length)) {
    return 2;
  }
  FsHandle* file = f->library->file;
  // The whole-file flag has already been turned into the member's own range. Passed on, it would
  // ask for the whole library file, other members included.
  const int rc = file->ops->lock(file, fs_low(at), fs_high(at), fs_low(length), fs_high(length),
                                 flags & ~kFsLockWholeFile);
  // The caller sees only the member's handle, so the library file's error has to be copied to it.
  handle->last_error = file->last_error;
  return rc;
}

int lbr_unlock(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
               uint32_t length_high, uint32_t flags, int all) {
  MemberFile* f = member_file(handle);
  uint64_t at = 0, length = 0;
  // The library file is shared by every open member: "all" releases this member's range only.
  if (all) flags |= kFsLockWholeFile;
  if (!library_range(f, offset_low, offset_high, length_low, length_high, flags, &at, &length)) {
    return 2;
  }
  FsHandle* file = f->library->file;
  const int rc = file->ops->unlock(file, fs_low(at), fs_high(at), fs_low(length), fs_high(length),
                                   flags & ~kFsLockWholeFile, 0);
  handle->last_error = file->last_error;
  return rc;
}

int lbr_info(FsHandle* handle, FsStatInfo* info) {
  fill_info(member_file(handle)->member, info);
  handle->last_error = kOsOk;
  return 0;
}

// A scan of a library's members by a pattern of "*" and "?".
struct MemberScan {
  // Must stay first, as scan_next and scan_end cast the FsScan pointer back to this record.
  FsScan base;
  LbrLibrary* library;
  uint32_t next;
  // The pattern runs on past the struct. For "*.int", 5 extra bytes are allocated and this one
  // makes room for the NUL.
  char pattern[1];
};

// The next matching member from the scan's position into name and info: 0, or 1 at the end.
int scan_step(MemberScan* s, char* name, FsStatInfo* info) {
  const bool fold = rt_config_block.case_sensitivity == 0;
  for (; s->next < s->library->member_count; ++s->next) {
    const LbrMember& m = s->library->members[s->next];
    if (!fs_wild_match(s->pattern, m.file_name, fold)) continue;
    gp_name_copy_trunc(name, m.file_name, kLoadNameSize, 0);
    if (info) fill_info(&m, info);
    // The return skips the loop's own increment; without this step the next call would give the
    // same member again.
    ++s->next;
    return 0;
  }
  return 1;
}

int scan_next(FsScan* scan, char* name, FsStatInfo* info) {
  return scan_step(reinterpret_cast<MemberScan*>(scan), name, info);
}

int scan_end(FsScan* scan) {
  auto* s = reinterpret_cast<MemberScan*>(scan);
  ld_lbr_release(nullptr, s->library);
  mm_free(s, nullptr, 0);
  return 0;
}

int lbr_dir_scan(FsHandle* handle, FsScan** scan, FileNameRecord* pattern, uint32_t, char* name,
                 FsStatInfo* info) {
  const char* slash = std::strrchr(pattern->name, '/');
  const char* text = slash ? slash + 1 : pattern->name;
  const size_t length = std::strlen(text);
  auto* s = static_cast<MemberScan*>(
      mm_alloc(sizeof(MemberScan) + length, nullptr, nullptr, 1, kTagLibrary));
  if (!s) return 2;
  s->base.next = scan_next;
  s->base.end = scan_end;
  s->library = library(handle);
  std::memcpy(s->pattern, text, length + 1);
  ld_lbr_hold(nullptr, s->library);
  const int rc = scan_step(s, name, info);
  if (rc != 0) {
    // With no match the scan is ended here, which drops its use count and frees it; the caller's
    // scan pointer is left unset, so there is nothing for the caller to end.
    scan_end(&s->base);
    return rc;
  }
  *scan = &s->base;
  return 0;
}

}  // namespace

// Built at compile time, so the table is complete before any run-time initialisation can use it.
// Entries not assigned stay null.
constinit const FsDriverOps fhlbr_ops = [] {
  FsDriverOps ops{};
  ops.match = lbr_match;
  ops.release = lbr_release;
  ops.redirect = lbr_redirect;
  ops.stat = lbr_stat;
  ops.open = lbr_open;
  ops.close = lbr_close;
  ops.read = lbr_read;
  ops.write = lbr_write;
  ops.seek = lbr_seek;
  ops.lock = lbr_lock;
  ops.unlock = lbr_unlock;
  ops.info = lbr_info;
  // Setting the size or flushing stops with internal error 200, whereas lbr_write returns -1 with
  // kOsNotSupported.
  ops.set_size = FsUnsupported<unsupported, decltype(FsDriverOps::set_size)>::call;
  ops.flush = FsUnsupported<unsupported, decltype(FsDriverOps::flush)>::call;
  ops.dir_scan = lbr_dir_scan;
  ops.flags = kFsDriverNotFiles | kFsDriverNoKeep;
  return ops;
}();

void fhlbr_init() { g_node = rt_fsys_register(&fhlbr_ops, kPriority); }

void fhlbr_tidy(ThreadContext*) {
  rt_fsys_deregister(g_node);
  g_node = nullptr;
}
