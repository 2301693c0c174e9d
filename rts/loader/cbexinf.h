// Exit information: the exit value, second exit value and exit flags a thread's call state keeps
// for the run unit. Owns no state of its own; the words belong to the thread's call state, which
// only its thread touches, so no locks.
#pragma once

struct ThreadContext;

// Clears the three exit words of ctx's call state (null: the calling thread's). Does nothing when
// the call states cannot be had (before start-up or after tidy).
void cb_exit_info_clear(ThreadContext* ctx);
