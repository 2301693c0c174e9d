// The C mutex: cobsync_mutex_init, _lock, _unlock and _deinit over a block (tag 280) holding a kind
// word and either a run-time mutex (a critical section, types 0 and 1) or a mutex that can be
// tried (type 2). A handle is registered as a live handle while its block exists and is checked
// there before it is read; anything else is an unknown kind.
#pragma once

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
};
