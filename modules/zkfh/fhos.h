// The handler's system calls on sequential files and lock files, through one procedure table, so
// that a test can make a call fail or stop part-way (a write that returns ENOSPC, a write cut short
// by a kill, a lock refused).
// The table is process-wide and read without a lock: tests replace entries before they open files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

struct FhOsProcs {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat* info);
  off_t (*lseek)(int fd, off_t offset, int whence);
  // fcntl(2) with a lock record: F_OFD_SETLK and F_OFD_GETLK only.
  int (*lock)(int fd, int command, struct flock* lock);
  // flock(2): the open gate of fhlock.h.
  int (*gate)(int fd, int operation);
};

// The table in use; starts with the system's calls.
extern FhOsProcs fh_os;
// The system's own calls, for a test to restore or to call through.
extern const FhOsProcs fh_os_default;

// Writes all of size bytes at the file's offset, retrying after EINTR and short writes. Answers 0
// or the errno of the failure; *written counts the bytes that reached the file.
int fh_os_write_all(int fd, const void* buffer, size_t size, size_t* written);
// The same at offset.
int fh_os_pwrite_all(int fd, const void* buffer, size_t size, off_t offset);
