// A gate over a whole file: a flock taken with a bounded wait and given back when the gate goes.
// Opens that must decide one after another (whose marks on a file would otherwise meet each
// other half-made) decide inside it.
#pragma once

namespace platform {

class FlockGate {
 public:
  // The flock call of a caller's system-call table, so that its tests can stand in for it.
  using FlockFn = int (*)(int fd, int operation);

  // Takes an exclusive flock on fd, trying again after a short pause while another holds it, for
  // at most bound_ms. busy() is then true when it stayed taken; a file system without flock is
  // not busy and holds no gate, so the caller decides without one.
  FlockGate(int fd, FlockFn flock_fn, long bound_ms);
  FlockGate(const FlockGate&) = delete;
  FlockGate& operator=(const FlockGate&) = delete;
  ~FlockGate();

  bool busy() const { return busy_; }

 private:
  FlockFn flock_fn_;
  int fd_ = -1;
  bool busy_ = false;
};

}  // namespace platform
