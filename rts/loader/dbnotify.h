// Notifications to an attached debugger. Until a debugger binds, nothing is told.
#pragma once

#include <atomic>

enum : int {
  kDbNoteThreadArea = 527,
  kDbNoteCallState = 528,
  kDbNoteThreadTidy = 548,
};

using DbCallback = void (*)(int event, void* argument);
extern std::atomic<DbCallback> db_callback;

inline void db_notify(int event, void* argument) {
  if (DbCallback f = db_callback.load(std::memory_order_acquire)) f(event, argument);
}
