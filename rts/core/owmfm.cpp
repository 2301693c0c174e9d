// Mapped files shared between processes. See owmfm.h.
//
// Publishing a formatted temporary file with link(2) means that a file under the real name is
// always complete: no process can open it while another is still writing its header, and of two
// creators exactly one link succeeds.
#include "rts/core/owmfm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("owmfm");

namespace {

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;

int map(int fd, size_t size, OwMappedFile* file) {
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return kMfmFailed;
  file->fd = fd;
  file->base = static_cast<unsigned char*>(base);
  file->size = size;
  return kMfmOk;
}

// An existing file: opened, checked and mapped. ENOENT is left in errno for the caller.
int open_existing(const char* path, size_t min_size, OwMappedFile* file) {
  int fd;
  do fd = open(path, kOpenFlags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return kMfmFailed;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return kMfmFailed;
  }
  // Another user's file, or one others may write, could be planted to feed us bad offsets.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size < static_cast<off_t>(min_size)) {
    close(fd);
    return kMfmRefused;
  }
  int rc = map(fd, static_cast<size_t>(st.st_size), file);
  if (rc != kMfmOk) close(fd);
  return rc;
}

// Makes, formats and publishes the file. kMfmOk with *published false when another process
// published first (nothing of ours is left then).
int create(const char* path, size_t size, MfmFormat format, void* argument, OwMappedFile* file,
           bool* published) {
  static std::atomic<unsigned> counter{0};
  char temp[4096];
  int n = std::snprintf(temp, sizeof temp, "%s.%ld.%u.new", path, static_cast<long>(getpid()),
                        counter.fetch_add(1));
  if (n < 0 || static_cast<size_t>(n) >= sizeof temp) return kMfmFailed;
  int fd = open(temp, kOpenFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return kMfmFailed;
  int rc = ftruncate(fd, static_cast<off_t>(size)) == 0 ? map(fd, size, file) : kMfmFailed;
  if (rc != kMfmOk) {
    unlink(temp);
    close(fd);
    return rc;
  }
  format(file->base, size, argument);
  *published = link(temp, path) == 0;
  int link_errno = errno;
  unlink(temp);
  if (!*published) {
    ow_mfm_close(file);
    return link_errno == EEXIST ? kMfmOk : kMfmFailed;
  }
  return kMfmOk;
}

bool same_file(const char* path, int fd) {
  struct stat named, opened;
  return stat(path, &named) == 0 && fstat(fd, &opened) == 0 && opened.st_nlink > 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

bool set_lock(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  int rc;
  do rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

int ow_mfm_open(const char* path, size_t size, size_t min_size, MfmFormat format, void* argument,
                OwMappedFile* file, bool* created) {
  *created = false;
  // The file may come and go between the attempts (another process's tidy removes it): a few
  // rounds settle it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int rc = open_existing(path, min_size, file);
    if (rc != kMfmFailed || errno != ENOENT) return rc;
    bool published = false;
    rc = create(path, size, format, argument, file, &published);
    if (rc != kMfmOk) return rc;
    if (published) {
      *created = true;
      return kMfmOk;
    }
  }
  return kMfmFailed;
}

void ow_mfm_close(OwMappedFile* file) {
  if (file->base) munmap(file->base, file->size);
  if (file->fd >= 0) close(file->fd);
  *file = OwMappedFile{};
}

bool ow_mfm_lock(OwMappedFile* file) { return set_lock(file->fd, F_WRLCK, true); }

void ow_mfm_unlock(OwMappedFile* file) { set_lock(file->fd, F_UNLCK, false); }

bool ow_mfm_linked(const char* path, const OwMappedFile* file) { return same_file(path, file->fd); }

void ow_mfm_unlink(const char* path, const OwMappedFile* file) {
  if (same_file(path, file->fd)) unlink(path);
}

bool ow_process_alive(uint32_t pid) {
  return pid != 0 && !(kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}
