// The disk driver. See owdiskfs.h.
#include "rts/io/owdiskfs.h"

#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "platform/flockgate.h"
#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/io/owpipesig.h"
#include "rts/io/rtfname.h"

RT_MODULE_VERSION("owdiskfs");

namespace {

constexpr uint16_t kTagHandle = 10001;
constexpr uint16_t kTagLockStorage = 10002;
constexpr uint16_t kTagScan = 10003;

constexpr uint32_t kTraceFsysEntry = 0x80000034u;
constexpr uint32_t kTraceFsysExit = 0x80000035u;

constexpr uint64_t kFourGiB = uint64_t{1} << 32;
constexpr uint64_t kOffsetMax = INT64_MAX;
// A zero-length record lock is moved this far past its offset (into the high word on a large-file
// handle), so that it never covers data.
constexpr uint64_t kZeroLengthShift = 0x40000000;
constexpr uint64_t kWholeFileByte = 0x7FFFFFFF;
constexpr uint64_t kWholeFileMode0Length = 0x3FFFFFFF;
// The sharing bytes: has read access, has write access, denies read, denies write.
constexpr uint64_t kShareBytes = 0x7FFFFFFFFFFFFFF0;
constexpr int32_t kLockGrowth = 100;
constexpr int kPollsBeforeSleep = 15;

// File times count 100-nanosecond units from 1601-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600;

constexpr int kFileDisk = 1;
constexpr int kFileCharacter = 2;
constexpr int kFilePipe = 3;
constexpr int kDriveFixed = 3;
constexpr int kDriveRemote = 4;

// The driver data word of every handle; not used.
int driver_word = 0;

DiskHandle* disk(FsHandle* h) { return reinterpret_cast<DiskHandle*>(h); }

// --- Trace ---------------------------------------------------------------------------------------

bool traced(uint32_t level) {
  return (rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassFsys) &&
         rt_trace_level.load(std::memory_order_relaxed) <= level;
}

template <typename T>
uintptr_t word(T v) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(v);
  } else {
    return static_cast<uintptr_t>(v);
  }
}

// Entry and exit events of a slot: the arguments are those its descriptor in the trace tables
// expects (values, or addresses of the values).
template <typename... A>
void trace_entry(uint32_t level, uint32_t slot, A... args) {
  if (traced(level)) rt_trace_api(kTraceFsysEntry, level, slot, word(args)...);
}
template <typename... A>
void trace_exit(uint32_t level, uint32_t slot, A... args) {
  if (traced(level)) rt_trace_api(kTraceFsysExit, level, slot, word(args)...);
}

// --- Small helpers -------------------------------------------------------------------------------

bool is_sep(char c) { return c == '/' || c == '\\'; }

uint64_t file_time(const struct timespec& t) {
  return static_cast<uint64_t>((t.tv_sec + kFileTimeEpochSeconds) * 10000000 + t.tv_nsec / 100);
}

uint64_t local_file_time(const struct timespec& t) {
  struct tm local;
  const time_t seconds = t.tv_sec;
  const long offset = localtime_r(&seconds, &local) ? local.tm_gmtoff : 0;
  return file_time(t) + static_cast<uint64_t>(static_cast<int64_t>(offset) * 10000000);
}

void put_size(FsStatInfo* info, uint64_t size) {
  info->size_low = fs_low(size);
  info->size_high = fs_high(size);
}

void put_time(FsStatInfo* info, uint64_t time) {
  info->time_low = fs_low(time);
  info->time_high = fs_high(time);
}

bool is_directory(const char* path) {
  struct stat st;
  return owdiskfs_sys.stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the directory that would hold path exists.
bool parent_exists(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return is_directory(".");
  if (slash == path) return is_directory("/");
  char parent[PATH_MAX];
  const size_t n = static_cast<size_t>(slash - path);
  std::memcpy(parent, path, n);
  parent[n] = '\0';
  return is_directory(parent);
}

// Puts the system's file offset where the handle stands, then forgets the position.
void forget_position(DiskHandle* d) {
  if (d->position != kDiskPositionUnknown) {
    owdiskfs_sys.lseek(d->fd, static_cast<off_t>(d->position), SEEK_SET);
    d->position = kDiskPositionUnknown;
  }
}

// --- Range locks ---------------------------------------------------------------------------------

// One open-file-description lock request. Returns 0 or an errno value.
int set_lock(int fd, int command, short type, uint64_t offset, uint64_t length) {
  if (offset > kOffsetMax || length > kOffsetMax || length - 1 > kOffsetMax - offset) {
    return EOVERFLOW;
  }
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  for (;;) {
    if (owdiskfs_sys.lock(fd, command, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool is_conflict(int e) { return e == EAGAIN || e == EACCES; }
bool locks_unsupported(int e) { return e == EBADF || e == EOPNOTSUPP || e == ENOSYS; }

// Classifies a final lock or unlock failure as the slot's result.
int lock_failure(DiskHandle* d, int e) {
  if (locks_unsupported(e)) {
    d->header.last_error = kOsOk;
    return 0;
  }
  if (is_conflict(e)) {
    d->header.last_error = kOsOk;
    return 1;
  }
  d->header.last_error = kOsUnmapped;
  return 2;
}

// The range a lock or unlock request covers.
void lock_range(const DiskHandle* d, uint64_t offset, uint64_t length, uint32_t flags,
                uint64_t* start, uint64_t* count) {
  const bool large = d->flags & kFsLargeFile;
  const int32_t mode = rt_config_block.lock_mode;
  if (flags & kFsLockWholeFile) {
    if (large) {
      *start = kOffsetMax;
      *count = 1;
    } else if (mode == 0) {
      *start = 0;
      *count = kWholeFileMode0Length;
    } else if (mode == 1 || mode == 2) {
      *start = kWholeFileByte;
      *count = 1;
    } else {
      *start = offset;
      *count = length;
    }
  } else {
    *start = offset;
    *count = length;
    if (mode != 2 && length == 0) {
      *start = offset + (large ? kZeroLengthShift << 32 : kZeroLengthShift);
      *count = 1;
    }
  }
  // A system lock of length 0 would run to the end of the file: an empty range locks its first
  // byte.
  if (*count == 0) *count = 1;
}

// The recorded entry whose range holds offset, searching from the newest or the oldest; -1 none.
int32_t find_lock(const DiskHandle* d, uint64_t offset, bool from_newest) {
  if (d->lock_count == 0 || offset > d->highest_locked) return -1;
  for (int32_t i = from_newest ? d->newest_lock : d->oldest_lock; i >= 0;
       i = from_newest ? d->locks[i].older : d->locks[i].newer) {
    const DiskLockEntry& e = d->locks[i];
    if (offset >= e.offset && offset - e.offset < e.length) return i;
  }
  return -1;
}

// True when [offset, offset + length) meets a recorded range.
bool overlaps_lock(const DiskHandle* d, uint64_t offset, uint64_t length) {
  if (d->lock_count == 0 || offset > d->highest_locked) return false;
  const uint64_t last = offset + (length - 1);
  for (int32_t i = d->oldest_lock; i >= 0; i = d->locks[i].newer) {
    const DiskLockEntry& e = d->locks[i];
    if (offset <= e.offset + (e.length - 1) && e.offset <= last) return true;
  }
  return false;
}

// Records a granted range as the newest entry. False when the storage cannot grow.
bool add_lock(DiskHandle* d, uint64_t offset, uint64_t length) {
  int32_t i;
  if (d->free_lock >= 0) {
    i = d->free_lock;
    d->free_lock = d->locks[i].newer;
  } else {
    if (d->lock_count >= d->lock_capacity) {
      const int32_t capacity = d->lock_capacity + kLockGrowth;
      auto* grown = static_cast<DiskLockEntry*>(mm_alloc(
          sizeof(DiskLockEntry) * static_cast<size_t>(capacity), nullptr, nullptr, 0,
          kTagLockStorage));
      if (grown == nullptr) return false;
      if (d->locks) {
        std::memcpy(grown, d->locks, sizeof(DiskLockEntry) * static_cast<size_t>(d->lock_capacity));
        mm_free(d->locks, nullptr, 0);
      }
      d->locks = grown;
      d->lock_capacity = capacity;
    }
    i = d->lock_count;  // with no free entry, every entry below the count is in use
  }
  d->locks[i] = {d->newest_lock, -1, offset, length};
  if (d->newest_lock >= 0) d->locks[d->newest_lock].newer = i;
  else d->oldest_lock = i;
  d->newest_lock = i;
  const uint64_t last = offset + (length - 1);
  if (d->lock_count == 0 || last > d->highest_locked) d->highest_locked = last;
  ++d->lock_count;
  return true;
}

void remove_lock(DiskHandle* d, int32_t i) {
  DiskLockEntry& e = d->locks[i];
  if (e.older >= 0) d->locks[e.older].newer = e.newer;
  else d->oldest_lock = e.newer;
  if (e.newer >= 0) d->locks[e.newer].older = e.older;
  else d->newest_lock = e.older;
  e.newer = d->free_lock;
  d->free_lock = i;
  --d->lock_count;
}

// Unlocks every recorded range and the whole-file lock and empties the list, freeing its storage
// when asked.
void unlock_all(DiskHandle* d, bool free_storage) {
  for (int32_t i = d->oldest_lock; i >= 0; i = d->locks[i].newer) {
    set_lock(d->fd, F_OFD_SETLK, F_UNLCK, d->locks[i].offset, d->locks[i].length);
  }
  if (d->whole_locked) {
    set_lock(d->fd, F_OFD_SETLK, F_UNLCK, d->whole_start, d->whole_count);
    d->whole_locked = false;
  }
  d->lock_count = 0;
  d->newest_lock = d->oldest_lock = d->free_lock = -1;
  d->highest_locked = 0;
  if (free_storage) {
    mm_free(d->locks, nullptr, 0);
    d->locks = nullptr;
    d->lock_capacity = 0;
  }
}

// Waits until the range is granted: in the system's blocking wait, or, with use_lock_wait off, by
// polling, with a pause after every 15 refusals. Returns 0 or an errno value.
int wait_for_lock(DiskHandle* d, uint64_t offset, uint64_t length) {
  if (rt_config_block.use_lock_wait) {
    return set_lock(d->fd, F_OFD_SETLKW, d->lock_type, offset, length);
  }
  for (int refusals = 0;;) {
    const int e = set_lock(d->fd, F_OFD_SETLK, d->lock_type, offset, length);
    if (!is_conflict(e)) return e;
    if (++refusals % kPollsBeforeSleep == 0) {
      struct timespec pause {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
}

// --- Sharing -------------------------------------------------------------------------------------

// How long an open waits for the sharing gate that another program's flock holds; the driver's
// own opens hold it for a few calls only.
constexpr long kShareGateMs = 5000;

// The sharing gate: a flock over the whole file (it works on a descriptor of any access, and is
// held apart from the byte locks), held while an open announces and checks. The announcements are
// read locks, which do not refuse each other, so two opens that announced and then checked at
// the same moment would each see the other and both be refused; inside the gate the later open
// meets the earlier one's announcements only when that open was granted, so exactly one of two
// opens that cannot stand together is granted. A gate another program holds past kShareGateMs
// refuses the open; a file system without flock decides without the gate.

// Announces the open's access and deny modes on the sharing bytes and checks them against the
// other opens of the file, inside the sharing gate. Returns 0, kOsShareViolation (also when the
// gate stays taken), or the mapped error of a failed lock call. A file system without these locks
// gives no sharing checks. A descriptor that cannot be read cannot hold the shared announcements:
// it checks the others but is not seen by them.
int32_t share_enter(int fd, uint32_t access, uint32_t deny, bool readable) {
  const platform::FlockGate gate(fd, owdiskfs_sys.gate, kShareGateMs);
  if (gate.busy()) return kOsShareViolation;
  const bool announce[4] = {(access & kFsRead) != 0, (access & kFsWrite) != 0,
                            (deny & 1) != 0, (deny & 2) != 0};
  // Opposite bytes: whoever denies what this open does, whoever does what this open denies.
  const bool probe[4] = {(deny & 1) != 0, (deny & 2) != 0, (access & kFsRead) != 0,
                         (access & kFsWrite) != 0};
  auto undo = [fd] { set_lock(fd, F_OFD_SETLK, F_UNLCK, kShareBytes, 4); };
  if (readable) {
    for (int i = 0; i < 4; ++i) {
      if (!announce[i]) continue;
      const int e = set_lock(fd, F_OFD_SETLK, F_RDLCK, kShareBytes + i, 1);
      if (e == 0) continue;
      undo();
      if (is_conflict(e)) return kOsShareViolation;
      if (locks_unsupported(e) || e == EINVAL || e == ENOLCK) return kOsOk;
      return ow_oserr_map(e);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (!probe[i]) continue;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kShareBytes + i);
    fl.l_len = 1;
    if (owdiskfs_sys.lock(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
      undo();
      return kOsShareViolation;
    }
  }
  return kOsOk;
}

// --- Open ----------------------------------------------------------------------------------------

int retry_open(const char* path, int flags) {
  for (;;) {
    const int fd = owdiskfs_sys.open(path, flags, S_IRUSR | S_IWUSR);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Opens path; a write-only open of a file that may not be read falls back to a write-only
// descriptor (*readable false). A file the open creates is made exclusively and owner-only; with a
// create mode an existing name is opened without following a link, and *truncate asks the caller to
// empty it once the sharing check has passed.
int open_path(const char* path, uint32_t mode, bool* readable, bool* truncate) {
  const uint32_t access = mode & kFsAccessMask;
  const int base = O_CLOEXEC | ((mode & kFsWriteThrough) ? O_DSYNC : 0);
  // A pipe opened for writing only must not read too: it would be its own reader, never see its
  // reader go, and block once the pipe is full.
  struct stat st;
  const bool write_only_pipe =
      access == kFsWrite && owdiskfs_sys.stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
  auto attempt = [&](int extra) {
    *readable = !write_only_pipe;
    const int access_flags = access == kFsRead ? O_RDONLY : write_only_pipe ? O_WRONLY : O_RDWR;
    int fd = retry_open(path, base | access_flags | extra);
    if (fd < 0 && errno == EACCES && access == kFsWrite) {
      fd = retry_open(path, base | O_WRONLY | extra);
      *readable = false;
    }
    return fd;
  };
  *truncate = false;
  if (!(mode & (kFsCreate | kFsOpenOrCreate))) return attempt(0);
  for (int tries = 0; tries < 3; ++tries) {
    int fd = attempt(O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd >= 0 || errno != EEXIST) return fd;
    fd = attempt(O_NOFOLLOW);
    if (fd >= 0) {
      *truncate = (mode & kFsCreate) != 0;
      return fd;
    }
    if (errno != ENOENT) return fd;  // else it went away in between: create it again
  }
  return -1;
}

// The error of a failed open.
int32_t open_error(const char* path, int e) {
  switch (e) {
    case EINVAL: case EBADF:
      return kOsBadArgument;
    case EISDIR:
      return kOsIsDirectory;
    case ENOENT:
      if (parent_exists(path)) return kOsNotFound;
      [[fallthrough]];  // the path to it does not exist
    case ENOTDIR: case EACCES: case EPERM:
      return is_directory(path) ? kOsIsDirectory : kOsAccessDenied;
    default:
      return ow_oserr_map(e);
  }
}

DiskHandle* open_file(const char* name, uint32_t mode, int32_t* error) {
  *error = kOsNotFound;
  if (mode & kFsLargeIfAble) mode |= kFsLargeFile;  // every volume here allows large files
  const uint32_t access = mode & kFsAccessMask;
  if (access == 0) {
    *error = kOsBadArgument;
    return nullptr;
  }
  char path[PATH_MAX];
  if (!ow_path_native(name, path, sizeof path)) {
    *error = ow_oserr_map(errno);
    return nullptr;
  }
  bool readable;
  bool truncate;
  const int fd = open_path(path, mode, &readable, &truncate);
  if (fd < 0) {
    *error = open_error(path, errno);
    return nullptr;
  }
  auto fail = [fd, error](int32_t code) {
    owdiskfs_sys.close(fd);
    *error = code;
    return nullptr;
  };
  struct stat st;
  if (owdiskfs_sys.fstat(fd, &st) != 0) return fail(ow_oserr_map(errno));
  if (S_ISDIR(st.st_mode)) return fail(kOsIsDirectory);
  const int file_type = S_ISCHR(st.st_mode) ? kFileCharacter
                        : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? kFilePipe
                                                                        : kFileDisk;
  if (file_type == kFileDisk) {
    const int32_t share = share_enter(fd, access, (mode & kFsExclusive) >> 8, readable);
    if (share != kOsOk) return fail(share);
    if (truncate) {
      if (owdiskfs_sys.ftruncate(fd, 0) != 0) return fail(ow_oserr_map(errno));
      st.st_size = 0;
    }
    if (!(mode & kFsLargeFile) && static_cast<uint64_t>(st.st_size) >= kFourGiB) {
      return fail(kOsTooLarge);
    }
  }
  auto* d = static_cast<DiskHandle*>(mm_alloc(sizeof(DiskHandle), nullptr, nullptr, 1, kTagHandle));
  if (d == nullptr) return fail(kOsNoMemory);
  d->header.ops = &owdiskfs_ops;
  d->header.data = &driver_word;
  d->header.last_error = kOsOk;
  d->flags = mode & kFsLargeFile;
  d->fd = fd;
  d->locks = nullptr;
  d->file_type = file_type;
  d->access = access;
  d->drive_type = kDriveFixed;
  if (rt_config_block.sync_network_file_time) {
    struct statfs fs;
    if (owdiskfs_sys.fstatfs(fd, &fs) == 0 && ow_fs_is_network(static_cast<long>(fs.f_type))) {
      d->drive_type = kDriveRemote;
    }
  }
  d->position = kDiskPositionUnknown;
  d->lock_capacity = d->lock_count = 0;
  d->newest_lock = d->oldest_lock = d->free_lock = -1;
  d->highest_locked = 0;
  // Only a descriptor that may be written can hold exclusive locks.
  d->lock_type = access == kFsRead ? F_RDLCK : F_WRLCK;
  d->whole_locked = false;
  *error = kOsOk;
  return d;
}

// --- Slots ---------------------------------------------------------------------------------------

FsHandle* disk_match(FsHandle* handle, const char* directory) {
  trace_entry(0, 0, directory);
  handle->ops = &owdiskfs_ops;
  handle->data = &driver_word;
  bool claimed = true;
  if (directory != nullptr && directory[0] != '\0') {
    char path[PATH_MAX];
    if (!ow_path_native(directory, path, sizeof path)) {
      claimed = false;
    } else {
      const size_t n = std::strlen(path);
      if (n > 1 && path[n - 1] == '/') path[n - 1] = '\0';
      struct stat st;
      if (owdiskfs_sys.stat(path, &st) == 0) {
        claimed = S_ISDIR(st.st_mode);
      } else {
        claimed = is_sep(directory[0]) && is_sep(directory[1]);  // a network path
      }
    }
  }
  int32_t result = claimed ? 0 : 1;
  trace_exit(0, 0, &result);
  return claimed ? handle : nullptr;
}

int disk_release(FsHandle* handle) {
  trace_entry(0, 1, handle);
  handle->ops = nullptr;
  handle->data = nullptr;
  int32_t result = 0;
  trace_exit(0, 1, &result);
  return 0;
}

FsHandle* disk_redirect(FsHandle*, FsHandle*) {
  rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
}

int disk_stat(FsHandle*, const char* name, FsStatInfo* info) {
  trace_entry(1, 5, name);
  char path[PATH_MAX];
  struct stat st;
  int32_t rc;
  if (!ow_path_native(name, path, sizeof path) || owdiskfs_sys.stat(path, &st) != 0) {
    rc = ow_oserr_map(errno);
  } else {
    info->kind = ow_stat_kind(st.st_mode);
    put_size(info, static_cast<uint64_t>(st.st_size));
    put_time(info, file_time(st.st_mtim));
    rc = kOsOk;
  }
  trace_exit(1, 5, &rc, info, info);
  return rc;
}

FsHandle* disk_open(FsHandle*, const char* name, uint32_t mode, int32_t* error) {
  trace_entry(1, 6, name, &mode);
  DiskHandle* d = open_file(name, mode, error);
  FsHandle* opened = d ? &d->header : nullptr;
  trace_exit(1, 6, error, &opened);
  return opened;
}

int disk_close(FsHandle* handle) {
  trace_entry(1, 7, handle);
  DiskHandle* d = disk(handle);
  unlock_all(d, true);
  if (d->drive_type == kDriveRemote) owdiskfs_sys.fsync(d->fd);
  owdiskfs_sys.close(d->fd);  // never retried: the descriptor is gone whatever it answers
  std::memset(d, 0, sizeof *d);
  mm_free(d, nullptr, 0);
  int32_t result = 0;
  trace_exit(1, 7, &result);
  return 0;
}

int32_t disk_read(FsHandle* handle, void* buffer, uint32_t count) {
  trace_entry(1, 8, handle, &buffer, &count);
  DiskHandle* d = disk(handle);
  if (count > INT32_MAX) count = INT32_MAX;
  const bool positioned = d->position != kDiskPositionUnknown;
  ssize_t n;
  do {
    n = positioned ? owdiskfs_sys.pread(d->fd, buffer, count, static_cast<off_t>(d->position))
                   : owdiskfs_sys.read(d->fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  int32_t result;
  if (n >= 0) {
    if (positioned) d->position += static_cast<uint64_t>(n);
    // A pipe ends when its writer has gone: the end of its data is reported as a broken pipe.
    d->header.last_error = n == 0 && count > 0 && d->file_type == kFilePipe ? kOsBrokenPipe : kOsOk;
    result = static_cast<int32_t>(n);
  } else {
    const int e = errno;
    forget_position(d);
    d->header.last_error = ow_oserr_map(e);
    result = -1;
  }
  trace_exit(1, 8, &d->header.last_error, &result);
  return result;
}

int32_t disk_write(FsHandle* handle, const void* buffer, uint32_t count) {
  trace_entry(1, 9, handle, &buffer, &count);
  DiskHandle* d = disk(handle);
  if (count > INT32_MAX) count = INT32_MAX;
  const bool positioned = d->position != kDiskPositionUnknown;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  PipeSignalBlock pipe_signal(d->file_type == kFilePipe);
  uint32_t done = 0;
  int e = 0;
  while (done < count) {
    const ssize_t n =
        positioned ? owdiskfs_sys.pwrite(d->fd, bytes + done, count - done,
                                         static_cast<off_t>(d->position + done))
                   : owdiskfs_sys.write(d->fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      e = n < 0 ? errno : EIO;
      break;
    }
  }
  if (positioned) d->position += done;
  // A write past the file-size limit finds no more room, as on a full disk.
  const int32_t error = e == EFBIG ? kOsDiskFull : ow_oserr_map(e);
  int32_t result;
  if (e == 0) {
    d->header.last_error = kOsOk;
    result = static_cast<int32_t>(done);
  } else if (done > 0) {
    // What was written stays written: the count says how much, the error why no more.
    d->header.last_error = error;
    result = static_cast<int32_t>(done);
  } else if (d->file_type == kFilePipe && e == EPIPE) {
    pipe_signal.raised();
    d->header.last_error = kOsBrokenPipe;
    result = 0;
  } else {
    forget_position(d);
    d->header.last_error = error;
    result = -1;
  }
  trace_exit(1, 9, &d->header.last_error, &result);
  return result;
}

uint32_t disk_seek(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint64_t* position,
                   int whence) {
  const uint64_t requested = fs_join64(offset_low, offset_high);
  trace_entry(1, 10, handle, &requested);
  DiskHandle* d = disk(handle);
  const auto offset = static_cast<int64_t>(requested);
  const bool known = d->position != kDiskPositionUnknown;
  uint64_t reached;
  int32_t error = kOsOk;
  bool system_failed = false;
  if (known && ((whence == 0 && requested == d->position) || (whence == 1 && offset == 0))) {
    reached = d->position;
  } else {
    int system_whence = whence == 0   ? SEEK_SET
                        : whence == 1 ? SEEK_CUR
                        : whence == 2 ? SEEK_END
                                      : -1;
    off_t target = offset;
    if (whence == 1 && known) {
      // The system's offset may lag behind positioned transfers.
      system_whence = SEEK_SET;
      target = static_cast<off_t>(d->position) + offset;
    }
    const off_t r = owdiskfs_sys.lseek(d->fd, target, system_whence);
    if (r < 0) {
      error = ow_oserr_map(errno);
      system_failed = true;
      reached = kDiskPositionUnknown;
    } else {
      reached = static_cast<uint64_t>(r);
      if (!(d->flags & kFsLargeFile) && reached >= kFourGiB) error = kOsTooLarge;
    }
  }
  if (position) *position = reached;
  if (error != kOsOk) {
    if (system_failed) forget_position(d);
    else d->position = kDiskPositionUnknown;  // the system's offset stands at reached
  } else {
    d->position = rt_config_block.optimized_seeks && d->file_type == kFileDisk
                      ? reached
                      : kDiskPositionUnknown;
  }
  d->header.last_error = error;
  trace_exit(1, 10, &d->header.last_error, &reached);
  return fs_low(reached);
}

int disk_lock(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
              uint32_t length_high, uint32_t flags) {
  const uint64_t offset = fs_join64(offset_low, offset_high);
  const uint64_t length = fs_join64(length_low, length_high);
  trace_entry(1, 11, handle, &offset, &length);
  DiskHandle* d = disk(handle);
  const bool record = !(flags & kFsLockWholeFile);
  uint64_t start;
  uint64_t count;
  lock_range(d, offset, length, flags, &start, &count);
  int32_t result;
  if (record && find_lock(d, start, true) >= 0) {
    d->header.last_error = kOsOk;
    result = 3;
  } else if (record && overlaps_lock(d, start, count)) {
    // The system would merge the ranges of one handle; a range that meets one held through this
    // handle is refused as a lock held elsewhere would be.
    d->header.last_error = kOsOk;
    result = 1;
  } else {
    int e = set_lock(d->fd, F_OFD_SETLK, d->lock_type, start, count);
    if (e != 0 && is_conflict(e) && !(flags & kFsLockWait)) {
      sched_yield();
      e = set_lock(d->fd, F_OFD_SETLK, d->lock_type, start, count);
    }
    if (e != 0 && is_conflict(e) && (flags & kFsLockWait)) e = wait_for_lock(d, start, count);
    if (e != 0) {
      result = lock_failure(d, e);
    } else if (flags & kFsLockTestOnly) {
      set_lock(d->fd, F_OFD_SETLK, F_UNLCK, start, count);
      d->header.last_error = kOsOk;
      result = 0;
    } else if (record && !add_lock(d, start, count)) {
      // A lock the list cannot hold would never be released by close: give it back.
      set_lock(d->fd, F_OFD_SETLK, F_UNLCK, start, count);
      d->header.last_error = kOsNoMemory;
      result = 2;
    } else {
      if (!record) {
        d->whole_locked = true;
        d->whole_start = start;
        d->whole_count = count;
      }
      d->header.last_error = kOsOk;
      result = 0;
    }
  }
  trace_exit(1, 11, &result);
  return result;
}

int disk_unlock(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                uint32_t length_high, uint32_t flags, int all) {
  const uint64_t offset = fs_join64(offset_low, offset_high);
  const uint64_t length = fs_join64(length_low, length_high);
  trace_entry(1, 12, handle, &offset, &length);
  DiskHandle* d = disk(handle);
  int32_t result = 0;
  if (all) {
    unlock_all(d, false);
    d->header.last_error = kOsOk;
  } else {
    uint64_t start;
    uint64_t count;
    lock_range(d, offset, length, flags, &start, &count);
    const bool record = !(flags & kFsLockWholeFile);
    const int32_t i = record ? find_lock(d, start, false) : -1;
    if (record && (i < 0 || d->locks[i].offset != start || d->locks[i].length != count)) {
      // Only a range held through this handle, exactly as locked, is unlocked: the system would
      // also cut a piece out of a larger range, which the list would still count as held.
      d->header.last_error = kOsUnmapped;
      result = 2;
    } else if (const int e = set_lock(d->fd, F_OFD_SETLK, F_UNLCK, start, count); e != 0) {
      result = lock_failure(d, e);
    } else {
      if (record) remove_lock(d, i);
      else if (d->whole_start == start && d->whole_count == count) d->whole_locked = false;
      d->header.last_error = kOsOk;
    }
  }
  trace_exit(1, 12, &result);
  return result;
}

int disk_info(FsHandle* handle, FsStatInfo* info) {
  trace_entry(1, 13, handle, info);
  DiskHandle* d = disk(handle);
  info->size_low = info->size_high = 0;
  int32_t error = kOsOk;
  switch (d->file_type) {
    case kFileDisk: {
      if (info->request & (kFsWantSize | kFsWantTime)) {
        struct stat st;
        if (owdiskfs_sys.fstat(d->fd, &st) != 0) {
          error = ow_oserr_map(errno);
        } else {
          if (info->request & kFsWantSize) put_size(info, static_cast<uint64_t>(st.st_size));
          if (info->request & kFsWantTime) put_time(info, local_file_time(st.st_mtim));
        }
      }
      info->kind = kFsKindFile;
      break;
    }
    case kFileCharacter:
      info->kind = ow_console_terminal(d->fd) ? kFsKindConsole : kFsKindCharacter;
      break;
    case kFilePipe:
      info->kind = kFsKindCharacter;
      break;
    default:
      error = kOsAccessDenied;
      break;
  }
  d->header.last_error = error;
  trace_exit(1, 13, &d->header.last_error, info);
  return 0;
}

int disk_set_size(FsHandle* handle, uint32_t size_low, uint32_t size_high) {
  const uint64_t size = fs_join64(size_low, size_high);
  trace_entry(1, 14, handle, &size);
  DiskHandle* d = disk(handle);
  int32_t error = kOsOk;
  if (size > kOffsetMax) {
    error = kOsBadArgument;
  } else if (owdiskfs_sys.lseek(d->fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    error = ow_oserr_map(errno);
    forget_position(d);
  } else {
    d->position = kDiskPositionUnknown;  // the system's offset stands at the new size
    // A failed truncation is reported: the file keeps its old size.
    if (owdiskfs_sys.ftruncate(d->fd, static_cast<off_t>(size)) != 0) error = ow_oserr_map(errno);
  }
  d->header.last_error = error;
  trace_exit(1, 14, &d->header.last_error);
  return 0;
}

int disk_flush(FsHandle* handle) {
  trace_entry(1, 15, handle);
  DiskHandle* d = disk(handle);
  d->header.last_error = owdiskfs_sys.fsync(d->fd) == 0 ? kOsOk : ow_oserr_map(errno);
  trace_exit(1, 15, &d->header.last_error);
  return 0;
}

// --- Directory scans -----------------------------------------------------------------------------

struct DiskScan {
  FsScan base;          // next and end routines
  uint32_t selection;
  DIR* dir;             // null once the scan ran out
  char* spare;          // always null
  char* directory;      // in the object, after it
  char* pattern;
};

// Whether an entry with these attributes is delivered for the selection.
bool selected(uint32_t attributes, uint32_t selection) {
  constexpr uint32_t kSpecial = kFsAttrDirectory | kFsAttrHidden | kFsAttrSystem;
  if (!(attributes & kSpecial)) return true;
  if (selection & 0x80000000u) {
    constexpr uint32_t kSelectable =
        kFsAttrReadOnly | kFsAttrHidden | kFsAttrSystem | kFsAttrDirectory | kFsAttrArchive;
    return (attributes & selection & kSelectable) != 0;
  }
  if (selection & (0x8 | 0x10 | 0x20)) return true;
  if (selection & 0x2) return (attributes & kFsAttrDirectory) != 0;
  return false;
}

// Fills name and info for an entry that matches and is selected; false otherwise.
bool take_entry(const char* directory, const char* pattern, uint32_t selection,
                const struct dirent* entry, char* name, FsStatInfo* info) {
  if (!fs_wild_match(pattern, entry->d_name, false)) return false;
  char path[PATH_MAX];
  const size_t dl = std::strlen(directory);
  const size_t nl = std::strlen(entry->d_name);
  if (dl + 1 + nl + 1 > sizeof path) return false;
  std::memcpy(path, directory, dl);
  path[dl] = '/';
  std::memcpy(path + dl + 1, entry->d_name, nl + 1);
  struct stat st;
  if (owdiskfs_sys.stat(path, &st) != 0) return false;  // gone since it was listed, or a dead link
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kFsAttrDirectory;
  else if (S_ISREG(st.st_mode)) attributes |= kFsAttrArchive;
  else attributes |= kFsAttrSystem;
  if (entry->d_name[0] == '.' && std::strcmp(entry->d_name, ".") != 0 &&
      std::strcmp(entry->d_name, "..") != 0) {
    attributes |= kFsAttrHidden;
  }
  if (!(st.st_mode & S_IWUSR)) attributes |= kFsAttrReadOnly;
  if (!selected(attributes, selection)) return false;
  info->kind = S_ISDIR(st.st_mode) ? kFsKindDirectory : kFsKindFile;
  info->attributes = attributes;
  put_size(info, static_cast<uint64_t>(st.st_size));
  put_time(info, file_time(st.st_mtim));
  std::memcpy(name, entry->d_name, nl + 1);  // a name holds at most 255 bytes
  return true;
}

// Reads entries until one is delivered (0), the directory ends (1) or reading fails (2).
int next_entry(DIR* dir, const char* directory, const char* pattern, uint32_t selection,
               char* name, FsStatInfo* info) {
  for (;;) {
    errno = 0;
    const struct dirent* entry = owdiskfs_sys.readdir(dir);
    if (entry == nullptr) return errno == 0 ? 1 : 2;
    if (take_entry(directory, pattern, selection, entry, name, info)) return 0;
  }
}

int disk_scan_next(FsScan* fs, char* name, FsStatInfo* info) {
  trace_entry(1, 17, fs);
  auto* s = reinterpret_cast<DiskScan*>(fs);
  int32_t rc = 2;
  if (s->dir != nullptr) {
    rc = next_entry(s->dir, s->directory, s->pattern, s->selection, name, info);
    if (rc != 0) {
      owdiskfs_sys.closedir(s->dir);
      s->dir = nullptr;
    }
  }
  trace_exit(1, 17, &rc, name);
  return rc;
}

int disk_scan_end(FsScan* fs) {
  trace_entry(1, 18, fs);
  auto* s = reinterpret_cast<DiskScan*>(fs);
  int32_t rc = s->dir != nullptr && owdiskfs_sys.closedir(s->dir) == 0 ? 0 : 2;
  mm_free(s->spare, nullptr, 0);
  mm_free(s, nullptr, 0);
  trace_exit(1, 18, &rc);
  return rc;
}

int disk_dir_scan(FsHandle*, FsScan** scan, FileNameRecord* record, uint32_t selection, char* name,
                  FsStatInfo* info) {
  trace_entry(1, 16, record->name);
  int32_t rc = 2;
  char text[PATH_MAX];
  const char* from = record->name;
  size_t n = 0;
  for (; *from && n + 1 < sizeof text; ++from) {
    char c = *from == '\\' ? '/' : *from;
    if ((record->flags & kFnamePattern) && c == '!') {
      if (from[1] != '!') continue;  // a single "!" is dropped, "!!" is one "!"
      ++from;
    }
    text[n++] = c;
  }
  text[n] = '\0';
  if (*from == '\0') {
    char* slash = std::strrchr(text, '/');
    const char* directory = ".";
    const char* pattern = text;
    if (slash == text) {
      directory = "/";
      pattern = text + 1;
    } else if (slash != nullptr) {
      *slash = '\0';
      directory = text;
      pattern = slash + 1;
    }
    DIR* dir = owdiskfs_sys.opendir(directory);
    if (dir != nullptr) {
      rc = pattern[0] == '\0' ? 1 : next_entry(dir, directory, pattern, selection, name, info);
      if (rc != 0) {
        owdiskfs_sys.closedir(dir);
      } else {
        const size_t dl = std::strlen(directory) + 1;
        const size_t pl = std::strlen(pattern) + 1;
        auto* s = static_cast<DiskScan*>(mm_alloc(sizeof(DiskScan) + dl + pl, nullptr, nullptr, 0,
                                                  kTagScan));
        if (s == nullptr) {
          owdiskfs_sys.closedir(dir);
          zKt_execerr(105);
        }
        s->base.next = disk_scan_next;
        s->base.end = disk_scan_end;
        s->selection = selection;
        s->dir = dir;
        s->spare = nullptr;
        s->directory = reinterpret_cast<char*>(s + 1);
        s->pattern = s->directory + dl;
        std::memcpy(s->directory, directory, dl);
        std::memcpy(s->pattern, pattern, pl);
        *scan = &s->base;
      }
    }
  }
  trace_exit(1, 16, &rc, scan);
  return rc;
}

// The system's own calls; constant, so that the table is ready before any constructor runs.
constexpr DiskSys kSystemCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd) { return ::close(fd); },
    [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); },
    [](int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); },
    [](int fd, void* buffer, size_t count, off_t offset) {
      return ::pread(fd, buffer, count, offset);
    },
    [](int fd, const void* buffer, size_t count, off_t offset) {
      return ::pwrite(fd, buffer, count, offset);
    },
    [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](const char* path, struct stat* st) { return ::stat(path, st); },
    [](int fd, off_t size) { return ::ftruncate(fd, size); },
    [](int fd) { return ::fsync(fd); },
    [](int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); },
    [](int fd, struct statfs* st) { return ::fstatfs(fd, st); },
    [](const char* path) { return ::opendir(path); },
    [](DIR* dir) { return ::readdir(dir); },
    [](DIR* dir) { return ::closedir(dir); },
    [](int fd, int operation) { return ::flock(fd, operation); },
};

}  // namespace

const DiskSys owdiskfs_sys_default = kSystemCalls;
constinit DiskSys owdiskfs_sys = kSystemCalls;

const FsDriverOps owdiskfs_ops = {
    disk_match,    disk_release,  disk_redirect, nullptr,     nullptr,         disk_stat,
    disk_open,     disk_close,    disk_read,     disk_write,  disk_seek,       disk_lock,
    disk_unlock,   disk_info,     disk_set_size, disk_flush,  disk_dir_scan,
    kFsDriverSystemObjects | kFsDriverNoFallThrough,
};

int ow_stat_mode(const char* name) {
  char path[PATH_MAX];
  struct stat st;
  if (!ow_path_native(name, path, sizeof path) || owdiskfs_sys.stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 0x4000 : 0x8000;
}

bool ow_console_terminal(int fd) {
  if (!::isatty(fd)) return false;
  const pid_t session = tcgetsid(fd);
  return session != -1 && session == getsid(0);
}

uint32_t ow_stat_kind(unsigned mode) {
  if (S_ISDIR(mode)) return kFsKindDirectory;
  return S_ISREG(mode) ? kFsKindFile : kFsKindCharacter;
}

bool fs_wild_match(const char* pattern, const char* name, bool fold_case) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  auto same = [fold_case](char a, char b) {
    return a == b || (fold_case && std::toupper(static_cast<unsigned char>(a)) ==
                                       std::toupper(static_cast<unsigned char>(b)));
  };
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || same(*pattern, *name)) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}
