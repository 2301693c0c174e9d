// The load hook. See ldsrch.h.
//
// An application may install one procedure that the search offers the names nothing before it
// found, so that it can make them available (build, fetch or register them) on demand.
//
// Owns the hook cell (its address is the handle), whether the hook finder is on the finder list,
// the re-entry flag, and the load-hook monitor. The cell and the registered flag are guarded by the
// monitor. The re-entry flag is set under the monitor while a hook call, and the search again that
// its answer 1 asks for, run on any thread; the hook finder answers nothing meanwhile, which also
// keeps that search from offering the name to the hook once more.
// Locks: the load-hook monitor (made by the init hook) is held for writing around the hook call
// and the changes of the cell; registration of the finder takes the finder-list monitor inside it
// (for browsing, which never waits for searches). The search again runs without it, so that a
// thread holding a lock that search needs can still get past the hook finder.
#include <atomic>

#include "cobcall.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldsrch.h"

RT_MODULE_VERSION("ldjit");

namespace {

constexpr int32_t kErrNotFound = 173;
constexpr int32_t kErrBadHookAnswer = 181;

constinit Monitor* g_monitor = nullptr;
constinit LoadHookProc g_hook = nullptr;
constinit bool g_registered = false;
constinit std::atomic<bool> g_in_hook{false};

// Clears the re-entry flag when the hook call (and its search again) ends, also by an unwind.
struct InHook {
  InHook() { g_in_hook.store(true, std::memory_order_release); }
  ~InHook() { g_in_hook.store(false, std::memory_order_release); }
  InHook(const InHook&) = delete;
  InHook& operator=(const InHook&) = delete;
};

}  // namespace

void* zK_load_hook_register(void*, LoadHookProc hook) {
  if (!hook) return nullptr;
  LdMonitorHold hold(g_monitor, LdMonitorHold::kWrite);
  if (g_hook) return nullptr;
  if (!g_registered) {
    ld_finder_register(kEntryProgram, kKindAll, ld_load_hook_find, 300, 8);
    g_registered = true;
  }
  g_hook = hook;
  return &g_hook;
}

int zK_load_hook_deregister(void*, void* handle) {
  LdMonitorHold hold(g_monitor, LdMonitorHold::kWrite);
  if (handle != static_cast<void*>(&g_hook) || !g_hook) return -1;
  g_hook = nullptr;
  return 0;
}

EntryRecord* ld_load_hook_find(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                               LoadStatus* status) {
  LdMonitorHold hold(g_monitor, LdMonitorHold::kWrite);
  if (!g_hook || g_in_hook.load(std::memory_order_acquire)) return nullptr;
  InHook in_hook;
  int answer = g_hook(name->name);
  hold.release();
  switch (answer) {
    case 0:
      return nullptr;
    case 1:
      return ld_search(ctx, name->name, *flags, status);
    case 2:
      status->status = kLoadError;
      status->rts_error = kErrNotFound;
      return nullptr;
    default:
      rt_internal_error(kErrBadHookAnswer, 0, rt_module_version, __FILE__, __LINE__);
  }
}

void ld_jit_init() { rt_monitor_create(&g_monitor, kMonNoError); }

// The finder list is reset by its own tidy hook, after this one: a hook left installed would
// never be asked again, and its procedure may belong to a module that goes with the run unit.
void ld_jit_tidy(ThreadContext*) {
  rt_monitor_destroy(&g_monitor, kMonNoError);
  g_hook = nullptr;
  g_registered = false;
}
