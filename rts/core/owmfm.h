// Mapped files shared between processes: a file in a directory of memory-backed files, made
// complete before anyone can open it, mapped read-write by every process that opens it, and
// locked across processes by an open-file-description lock (which the kernel drops when the
// holder dies, so a dead holder never blocks the others); and whether a process that entered itself
// in such a file still exists.
//
// Keeps no state: each OwMappedFile is its caller's, and its caller serialises the threads of its
// own process (an open-file-description lock does not exclude them, since they share the
// description).
#pragma once

#include <cstddef>
#include <cstdint>

struct OwMappedFile {
  int fd = -1;
  unsigned char* base = nullptr;
  size_t size = 0;
};

enum : int {
  kMfmOk = 0,
  kMfmFailed = 1,   // a system call failed
  kMfmRefused = 2,  // the file is not a regular file of this user without group or other access,
                    // or is smaller than asked for at least
};

// Fills a new file's mapping before the file is published.
using MfmFormat = void (*)(unsigned char* base, size_t size, void* argument);

// Opens path (O_NOFOLLOW), or, when it does not exist, makes it: a temporary file beside it
// (O_EXCL, mode 0600) of size bytes, formatted through format, published with link(2); when
// another process published first, that file is opened instead. An existing file must be a regular
// file owned by the user with no group or other access, of at least min_size bytes; it is mapped
// whole. *created tells whether this call published the file. Statuses kMfmOk, kMfmFailed,
// kMfmRefused (the file is left as it is).
int ow_mfm_open(const char* path, size_t size, size_t min_size, MfmFormat format, void* argument,
                OwMappedFile* file, bool* created);
// Unmaps and closes; the file stays.
void ow_mfm_close(OwMappedFile* file);
// Waits for the cross-process lock on the file, or gives it back. The lock is the process's, not
// the thread's.
bool ow_mfm_lock(OwMappedFile* file);
void ow_mfm_unlock(OwMappedFile* file);
// True while path still names the open file (it has not been unlinked or replaced).
bool ow_mfm_linked(const char* path, const OwMappedFile* file);
// Removes path when it still names the open file. Call with the lock held, so that no process
// opens the file between the test and the removal without seeing it unlinked afterwards.
void ow_mfm_unlink(const char* path, const OwMappedFile* file);
// False only when no process pid exists (another user's process counts as alive).
bool ow_process_alive(uint32_t pid);
