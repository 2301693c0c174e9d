// The registry of live handles: COBOL-visible handles are addresses of blocks, so every routine
// that takes one looks it up here before touching the block. A handle is registered when its block
// is made and marked closed when the block goes; the closed entry stays until the same address is
// handed out again, so a handle used after its close is told apart from one never made, and no
// freed memory is read to tell them apart.
//
// Owns the table of entries (address, kind, live or closed), guarded by the registry's own leaf
// lock: nothing else is taken while it is held, and it may be taken under any other lock.
#pragma once

#include <cstdint>

enum class LiveKind : uint8_t {
  kThreadStore = 1,
  kCobolThread = 2,
  kSyncObject = 3,
};

enum : int {
  kLiveOpen = 0,
  kLiveUnknown = 1001,  // never registered as this kind
  kLiveClosed = 1002,
};

// Registers address as a live handle of kind, replacing whatever entry the address had. Returns
// false when there is no memory for the entry.
bool rt_live_add(const void* address, LiveKind kind);
// Marks a live handle of kind closed; another entry is left as it is. A release path: a kill
// met at its lock waits for the next kill point outside.
void rt_live_close(const void* address, LiveKind kind);
// kLiveOpen, kLiveClosed, or kLiveUnknown (no entry, or one of another kind).
int rt_live_check(const void* address, LiveKind kind);
