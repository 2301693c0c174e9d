// The disk driver: the file-system switch's built-in driver (priority 32, flags 0x21) for ordinary
// files and directories. It claims the empty directory, every existing directory and every name
// that begins with two separators, and serves all slots but redirect: open modes with sharing,
// positioned reads and writes with a position cache, the 4 GB rule, byte-range locks with a
// per-handle list of held ranges, handle information, truncation, flushing and directory scans.
// The module also answers ow_stat_mode, ow_stat_kind and ow_console_terminal.
//
// Sharing: the deny modes of an open (others may not read, may not write) are kept between the
// processes of this system with shared open-file-description locks on four bytes just below the
// top of the offset range, one each for "has read access", "has write access", "denies read",
// "denies write"; an open announces itself on its bytes, then checks the bytes it conflicts with.
// Record locks are open-file-description locks too, so closing another descriptor of the same file
// never drops them, and two handles lock against each other in one process as in two.
//
// Position: a handle whose position is known reads and writes at it with pread and pwrite, and
// the system's file offset may lag behind; while the position is unknown the system's file offset
// is the position. A handle's position becomes unknown only through this module, which first puts
// the system's offset where the handle stands.
//
// Owns every DiskHandle and scan object it allocates. Invariants of a handle's lock list: the
// entries in use form one list from oldest to newest; the free entries form a chain through their
// newer links; highest_locked is at least the last byte of every recorded range. A granted
// whole-file lock is remembered apart (its range follows lock_mode at the time it was taken), so
// that releasing every lock of the handle releases it too.
// Locks: none of its own. A handle, with its position and lock list, is used by one thread at a
// time. Its calls on files and directories go through owdiskfs_sys, so that tests can replace them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "rts/io/rtfsys.h"

// The system calls of the driver.
struct DiskSys {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*ftruncate)(int fd, off_t size);
  int (*fsync)(int fd);
  int (*lock)(int fd, int command, struct flock* lock);  // fcntl with a struct flock
  int (*fstatfs)(int fd, struct statfs* st);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*gate)(int fd, int operation);  // flock: the sharing gate
};

// The table in use; tests replace entries and restore it from owdiskfs_sys_default.
extern DiskSys owdiskfs_sys;
extern const DiskSys owdiskfs_sys_default;

// The driver's table.
extern const FsDriverOps owdiskfs_ops;

// One recorded lock: links by index (-1 at the ends) and the range as locked.
struct DiskLockEntry {
  int32_t older;
  int32_t newer;
  uint64_t offset;
  uint64_t length;
};
static_assert(sizeof(DiskLockEntry) == 24);

inline constexpr uint64_t kDiskPositionUnknown = ~uint64_t{0};

// An open disk handle.
struct DiskHandle {
  FsHandle header;           // owdiskfs_ops, the driver's static word, the last error
  uint32_t flags;            // kFsLargeFile: offsets beyond 4 GB allowed
  int fd;
  DiskLockEntry* locks;      // null until the first recorded lock
  int32_t file_type;         // 1 disk, 2 character device, 3 pipe
  uint32_t access;           // kFsRead, kFsWrite or both
  int32_t drive_type;        // 4 network volume (only with sync_network_file_time), else 3
  uint64_t position;         // kDiskPositionUnknown when not known
  int32_t lock_capacity;
  int32_t lock_count;
  int32_t newest_lock;       // -1 none
  int32_t oldest_lock;       // -1 none
  int32_t free_lock;         // head of the chain of unused entries, -1 none
  uint64_t highest_locked;   // last byte of the furthest recorded range
  short lock_type;           // F_WRLCK, or F_RDLCK for a descriptor that cannot be written
  bool whole_locked;         // a whole-file lock is held, on the range below
  uint64_t whole_start;
  uint64_t whole_count;
};
static_assert(offsetof(DiskHandle, flags) == 24 && offsetof(DiskHandle, position) == 56);

// 0x4000 for a directory, 0x8000 for any other existing object, 0 when the name does not exist
// (errno set). "\" separators are accepted.
int ow_stat_mode(const char* name);

// The kind a stat reports for a system file mode: kFsKindDirectory, kFsKindFile for a plain file
// only, kFsKindCharacter for anything else (a device, FIFO or socket), as the handle information
// of an open one says.
uint32_t ow_stat_kind(unsigned mode);

// Whether fd is the process's console: a terminal that is its controlling terminal, the one the
// console module drives. Any other terminal (a serial port, another pseudo-terminal) is a
// character device.
bool ow_console_terminal(int fd);
