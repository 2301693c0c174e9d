// Open locks and record locks (fhlock.h), through the system-call table (fhos.h).
#include "modules/zkfh/fhlock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "modules/zkfh/fhos.h"
#include "platform/flockgate.h"

namespace {

struct flock range(short type, off_t start, off_t length) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = start;
  l.l_len = length;
  return l;  // l_pid stays 0, as open-file-description locks require
}

// Sets a lock without waiting: ok, held (EAGAIN or EACCES: another open has it), or the errno.
FhResult set(int fd, struct flock l, int held_index) {
  while (fh_os.lock(fd, F_OFD_SETLK, &l) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return fh_index(held_index);
    // An exclusive lock on a descriptor opened for reading only: the open may not hold the file.
    if (errno == EBADF && l.l_type == F_WRLCK) return fh_index(kFhDenied);
    return fh_os_error(errno);
  }
  return {};
}

// Whether another open has any lock in the range; this open's own never conflict.
FhResult marked(int fd, off_t start, off_t length, bool* seen) {
  struct flock l = range(F_WRLCK, start, length);
  while (fh_os.lock(fd, F_OFD_GETLK, &l) != 0) {
    if (errno != EINTR) return fh_os_error(errno);
  }
  *seen = l.l_type != F_UNLCK;
  return {};
}

void unlock_range(int fd, off_t start, off_t length) {
  struct flock l = range(F_UNLCK, start, length);
  while (fh_os.lock(fd, F_OFD_SETLK, &l) != 0 && errno == EINTR) {
  }
}

}  // namespace

FhResult fh_lock_open(int fd, bool exclusive) {
  int access = fcntl(fd, F_GETFL);
  if (access < 0) return fh_os_error(errno);
  access &= O_ACCMODE;
  // The open gate (fhlock.h): a foreign program holding it past the bound refuses the open.
  const platform::FlockGate gate(fd, fh_os.gate, fh_db_busy_ms);
  if (gate.busy()) return fh_index(kFhLocked);
  // One write lock over both bytes: granted or refused whole, so a refused exclusive open leaves
  // no mark that a shared open could meet in passing.
  if (exclusive && access != O_RDONLY) return set(fd, range(F_WRLCK, kFhOpenByte, 2), kFhLocked);
  // A read lock where the descriptor allows reading (a write-only descriptor always writes, so
  // only a shared open gets here with one).
  const off_t mark = exclusive ? kFhAloneByte : kFhOpenByte;
  FhResult r = set(fd, range(access == O_WRONLY ? F_WRLCK : F_RDLCK, mark, 1), kFhLocked);
  if (!r.ok()) return r;
  bool seen = false;
  r = marked(fd, kFhAloneByte, 1, &seen);
  if (r.ok() && !seen && exclusive) r = marked(fd, kFhOpenByte, 1, &seen);
  if (r.ok() && !seen) return {};
  unlock_range(fd, mark, 1);
  return r.ok() ? fh_index(kFhLocked) : r;
}

namespace {

// A lock file planted by someone else, or of another kind, is not ours to lock on.
FhResult checked(int f, int* fd) {
  struct stat info {};
  if (fstat(f, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(f);
    return fh_index(kFhDenied);
  }
  *fd = f;
  return {};
}

}  // namespace

FhResult fh_lock_file_open(const std::string& path, int* fd, bool* read_only) {
  // Two names of one database (a link to it) meet on one lock file.
  char* real = realpath(path.c_str(), nullptr);
  const std::string name = std::string(real ? real : path) + "-lock";
  std::free(real);
  *fd = -1;
  *read_only = false;
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  for (;;) {
    int f = fh_os.open(name.c_str(), O_RDWR | kFlags, 0);
    if (f < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      f = fh_os.open(name.c_str(), O_RDONLY | kFlags, 0);
      *read_only = f >= 0;
    }
    if (f >= 0) return checked(f, fd);
    if (errno != ENOENT) return errno == ELOOP ? fh_index(kFhDenied) : fh_os_error(errno);
    // Made exclusively, so that two opens racing to make it both end on the same file; it is
    // kept afterwards, since removing it would race another open.
    f = fh_os.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0600);
    if (f >= 0) return checked(f, fd);
    if (errno == EEXIST) continue;
    if (errno == EACCES || errno == EROFS) return {};  // nobody can make it: no locks to meet
    return fh_os_error(errno);
  }
}

FhResult fh_lock_record(int fd, uint64_t number) {
  if (number >= static_cast<uint64_t>(kFhOpenByte)) return fh_index(kFhNotFound);
  return set(fd, range(F_WRLCK, static_cast<off_t>(number), 1), kFhRecordLocked);
}

FhResult fh_record_held(int fd, uint64_t number, bool any_record, bool* held) {
  *held = false;
  if (any_record) return marked(fd, 0, kFhOpenByte, held);
  if (number >= static_cast<uint64_t>(kFhOpenByte)) return {};
  return marked(fd, static_cast<off_t>(number), 1, held);
}

void fh_unlock_record(int fd, uint64_t number) {
  if (number < static_cast<uint64_t>(kFhOpenByte)) unlock_range(fd, static_cast<off_t>(number), 1);
}

void fh_unlock_records(int fd) { unlock_range(fd, 0, kFhOpenByte); }

namespace {
constexpr off_t kFhCountBytes = 4096;  // one page: the count, and room a mapping needs
}  // namespace

void FhLockers::map(int fd, bool alone) {
  unmap();
  const int access = fcntl(fd, F_GETFL);
  if (access < 0) return;
  writable_ = (access & O_ACCMODE) != O_RDONLY;
  struct stat info {};
  if (fh_os.fstat(fd, &info) != 0) return;
  // The file only ever grows: a mapped page stays backed.
  if (info.st_size < kFhCountBytes && (!writable_ || fh_os.ftruncate(fd, kFhCountBytes) != 0)) return;
  void* p = mmap(nullptr, kFhCountBytes, writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return;
  word_ = static_cast<uint32_t*>(p);
  if (alone && writable_) __atomic_store_n(word_, 0u, __ATOMIC_SEQ_CST);
}

void FhLockers::count_in() {
  if (counted_ || !word_ || !writable_) return;
  __atomic_add_fetch(word_, 1u, __ATOMIC_SEQ_CST);
  counted_ = true;
}

bool FhLockers::others() const {
  if (!word_) return true;
  return __atomic_load_n(word_, __ATOMIC_SEQ_CST) > (counted_ ? 1u : 0u);
}

void FhLockers::unmap() {
  if (!word_) return;
  // The count is reset only while no other open stands, so it never holds fewer than the opens
  // counted in.
  if (counted_) __atomic_sub_fetch(word_, 1u, __ATOMIC_SEQ_CST);
  munmap(word_, kFhCountBytes);
  word_ = nullptr;
  counted_ = false;
}
