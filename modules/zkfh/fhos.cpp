// The handler's system-call table (fhos.h).
#include "modules/zkfh/fhos.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// open and fcntl are variadic, so they need wrappers with the fixed signatures of the table's
// pointers.
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_lock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
}  // namespace

const FhOsProcs fh_os_default = {sys_open,    ::close, ::read,  ::write, ::pwrite,
                                 ::ftruncate, ::fstat, ::lseek, sys_lock, ::flock};
// A copy, so replacing an entry here leaves the defaults intact.
FhOsProcs fh_os = fh_os_default;

int fh_os_write_all(int fd, const void* buffer, size_t size, size_t* written) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  *written = 0;
  while (*written < size) {
    // Each pass asks only for the rest: if 60 of 100 bytes are taken, the next call offers 40 from
    // p + 60.
    const ssize_t n = fh_os.write(fd, p + *written, size - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // *written keeps the partial count, from which SeqFile::write tells whether there is a
      // fragment to cut away.
      return errno;
    }
    if (n == 0) return EIO;  // a regular file never accepts nothing; do not spin
    *written += static_cast<size_t>(n);
  }
  return 0;
}

int fh_os_pwrite_all(int fd, const void* buffer, size_t size, off_t offset) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    // pwrite leaves the descriptor's own position alone, so a rewrite between two reads does not
    // shift where the next fill continues.
    const ssize_t n = fh_os.pwrite(fd, p + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}
