// The registry of live handles. See rtlive.h.
//
// Invariant: at most one entry per address. The table is a hash map from the standard library
// (its nodes come from the C heap, not the run-time heap, so the heap's checks and limit never
// see them and a registry look-up never takes the heap lock).
#include "rts/core/rtlive.h"

#include <cstdint>
#include <new>
#include <unordered_map>

#include "rts/core/owsync.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("rtlive");

namespace {

struct Entry {
  LiveKind kind;
  bool open;
};

constinit OsCritSec g_lock{};
// Made on first use and never freed: it must outlive every module's tidy.
std::unordered_map<uintptr_t, Entry>* g_entries = nullptr;

class RegistryLock {
 public:
  RegistryLock() { ow_cs_enter(&g_lock); }
  ~RegistryLock() { ow_cs_leave(&g_lock); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

uintptr_t key_of(const void* address) { return reinterpret_cast<uintptr_t>(address); }

}  // namespace

bool rt_live_add(const void* address, LiveKind kind) {
  RegistryLock lock;
  try {
    if (!g_entries) g_entries = new std::unordered_map<uintptr_t, Entry>();
    (*g_entries)[key_of(address)] = Entry{kind, true};
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void rt_live_close(const void* address, LiveKind kind) {
  OwNoUnwind release_path;  // freeing paths and destructors close handles
  RegistryLock lock;
  if (!g_entries) return;
  auto it = g_entries->find(key_of(address));
  if (it != g_entries->end() && it->second.kind == kind) it->second.open = false;
}

int rt_live_check(const void* address, LiveKind kind) {
  RegistryLock lock;
  if (!g_entries) return kLiveUnknown;
  auto it = g_entries->find(key_of(address));
  if (it == g_entries->end() || it->second.kind != kind) return kLiveUnknown;
  return it->second.open ? kLiveOpen : kLiveClosed;
}
