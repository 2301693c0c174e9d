// The C mutex: cobsync_mutex_init, _lock, _unlock and _deinit over a block (tag 280) holding a kind
// word and either a run-time mutex (a critical section, types 0 and 1) or a mutex that can be
// tried (type 2). A handle is registered as a live handle while its block exists and is checked
// there before it is read; anything else is an unknown kind. A routine counts itself as a user of the
// block from that check to its end; a deinit refuses a block in use, so no block is freed under a
// thread about to take or leave it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <cobsync.h>
#include "rts/core/rtmutex.h"

struct OsMutex;

enum : uint32_t {
  kCMutexCritSec0 = 0x0C0BBA0E,
  kCMutexCritSec1 = 0x0C0B0E00,
  kCMutexSystem = 0x0C0BF000,
};

struct CMutexBlock {
  uint32_t kind;  // kCMutex*
  RtMutex section;
  OsMutex* mutex;
  std::atomic<uint32_t> users;  // routines between the handle check and their end
  std::atomic<uint32_t> waiters;  // lockers of a critical section waiting for its release
};
