// The bounded flock gate. See flockgate.h.
#include "platform/flockgate.h"

#include <sys/file.h>

#include <cerrno>
#include <ctime>

namespace platform {

// fd stays the caller's: the gate stores it only once the lock is held, so the destructor unlocks
// nothing after a busy or failed attempt.
FlockGate::FlockGate(int fd, FlockFn flock_fn, long bound_ms) : flock_fn_(flock_fn) {
  timespec pause{0, 20000};  // 20 us, doubled up to 1 ms
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock_fn_(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return;  // no flock here
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
    const long long waited =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    // Tested after a failed try, so a bound of 0 still tries once.
    if (waited >= bound_ms) {
      busy_ = true;
      return;
    }
    nanosleep(&pause, nullptr);
    pause.tv_nsec = pause.tv_nsec * 2 > 1000000 ? 1000000 : pause.tv_nsec * 2;
  }
}

FlockGate::~FlockGate() {
  if (fd_ < 0) return;
  while (flock_fn_(fd_, LOCK_UN) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
