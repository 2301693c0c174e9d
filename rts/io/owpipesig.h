// Writing to a pipe without SIGPIPE: a reader that has gone away makes a write fail with EPIPE,
// which the drivers answer as a zero-length write, never by ending the process.
//
// Holds no state beyond the calling thread's signal mask, which it changes for one scope only.
#pragma once

#include <pthread.h>

#include <csignal>
#include <ctime>

// Blocks SIGPIPE on the calling thread around a write to a pipe, so that a reader that has gone
// away ends the write with EPIPE instead of ending the process; a SIGPIPE the write raised is
// taken off again (unless one was pending before, which stays for its owner).
class PipeSignalBlock {
 public:
  explicit PipeSignalBlock(bool active) : active_(active) {
    if (!active_) return;
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~PipeSignalBlock() {
    if (!active_) return;
    if (raised_ && !was_pending_) {
      struct timespec none {0, 0};
      sigtimedwait(&set_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // The guarded write failed with EPIPE: the signal it raised is to be taken off.
  void raised() { raised_ = true; }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  bool active_;
  bool was_pending_ = false;
  bool raised_ = false;
  sigset_t set_;
  sigset_t old_;
};
