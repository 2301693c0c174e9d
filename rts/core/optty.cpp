// Terminal operations without terminal state. See optty.h.
#include "rts/core/optty.h"

#include <cerrno>
#include <ctime>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("optty");

void op_tty_delay(TerminalRecord*, int32_t count) {
  if (count <= 0) return;
  const int64_t ms = (static_cast<int64_t>(count) + 5) / 10;
  struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal cuts the sleep short; the rest is slept.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int op_tty_zero() { return 0; }
