// The screen router: each route calls one slot of the calling thread's current record's table. A
// thread without a screen block gets one (the error report routes on threads that never used the
// screen). A slot the table does not fill yet answers -1 (0 for the procedures with no result).
//
// Holds no state and takes no locks: callers hold the lock record's lock where they need it
// (sh_console_lock).
#pragma once

#include <cstdint>

#include "cobterm.h"

struct ThreadContext;
struct Monitor;

void sh_route_resume(ThreadContext* ctx);
void sh_route_suspend(ThreadContext* ctx);
void sh_route_write_char(ThreadContext* ctx, int32_t character);
int32_t sh_route_key_waiting(ThreadContext* ctx);
void sh_route_beep(ThreadContext* ctx);
int32_t sh_route_columns(ThreadContext* ctx);
int32_t sh_route_after_system(ThreadContext* ctx);
int32_t sh_route_colour_count(ThreadContext* ctx, int32_t* count);
// Before an operating-system command: an open record's device cursor goes below the screen.
void sh_route_flush(ThreadContext* ctx);

// The lock of the thread's lock record (its console lock): null when the thread has no screen
// block or the screen key is gone.
Monitor* sh_console_lock(ThreadContext* ctx);

// Holds the console lock of the calling thread for writing for a scope, when there is one, and
// makes the steps of a screen hand-over to an outside command available.
class ShConsoleHold {
 public:
  explicit ShConsoleHold(ThreadContext* ctx);
  ~ShConsoleHold();
  ShConsoleHold(const ShConsoleHold&) = delete;
  ShConsoleHold& operator=(const ShConsoleHold&) = delete;
  // Null when the screen cannot be used (no context, or the screen key is gone).
  ThreadContext* ctx() const { return ctx_; }

 private:
  ThreadContext* ctx_ = nullptr;
  Monitor* lock_ = nullptr;
};
