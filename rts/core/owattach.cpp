// The library's attachment to a process. See owattach.h.
//
// The library's constructor and destructor take the place of a shared library's entry point:
// attach runs when the library is loaded into a process, detach when it is unloaded or the
// process ends. A thread's end is seen through the thread-key facility (owthred.cpp).
#include "rts/core/owattach.h"

#include <dlfcn.h>
#include <link.h>
#include <linux/limits.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/loaded.h"
#include "platform/modaddr.h"
#include "rts/core/opthrky.h"
#include "rts/core/owexit.h"
#include "rts/core/owsignal.h"
#include "rts/core/owthred.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldmodule.h"

RT_MODULE_VERSION("owattach");

constinit std::atomic<bool> rt_library_refused{false};
constinit std::atomic<uint32_t> rt_library_attached{0};

namespace {

struct AttachState {
  std::atomic<uint32_t> os_started{0};  // exchanged atomically by ow_start and ow_stop
  OsCritSec os_lock;
  void* module_base = nullptr;          // the library's own load address
  char dir_text[PATH_MAX] = {};
  const char* dir = nullptr;            // null until attach filled dir_text
};

constinit AttachState g_attach{};

// Names of the single-threaded run time: loaded beside us it would share our callers' state.
constexpr const char* kSingleThreadedNames[] = {"libcobkrns.so", "cobkrns.so"};

bool single_threaded_present() {
  for (const char* name : kSingleThreadedNames) {
    if (void* h = plat_loaded_library(name, RTLD_LAZY)) {
      dlclose(h);
      return true;
    }
  }
  return false;
}

// Records the directory of the file this code was loaded from, with its trailing "/". The
// directory may be as long as the system allows: it is kept whole rather than cut.
void find_library_dir() {
  void* own = nullptr;
  char named[kOwModuleNameSize];
  if (ow_module_of_address(0, reinterpret_cast<void*>(&rt_library_attach), named, &own) != 0) {
    return;
  }
  g_attach.module_base = plat_module_base(own);
  // A library's path is read whole from its handle; the executable (a run time linked into the
  // program) has no name there, and its path comes from the service.
  const char* file = static_cast<link_map*>(own)->l_name;
  if (!file || !*file) file = named;
  char full[PATH_MAX];
  if (!realpath(file, full)) return;
  char* slash = std::strrchr(full, '/');
  if (!slash) return;
  slash[1] = '\0';
  std::memcpy(g_attach.dir_text, full, std::strlen(full) + 1);
  g_attach.dir = g_attach.dir_text;
}

__attribute__((constructor)) void library_constructor() { rt_library_attach(); }
__attribute__((destructor)) void library_destructor() { rt_library_detach(); }

}  // namespace

const char* rt_library_dir() { return g_attach.dir; }

OsCritSec* ow_layer_lock() { return &g_attach.os_lock; }

void ow_start() {
  if (g_attach.os_started.exchange(1, std::memory_order_acq_rel)) return;
  ow_cs_init(&g_attach.os_lock);
  ow_fences_start();
  op_tls_start_once();
  ow_thread_layer_start();
}

void ow_stop() {
  if (!g_attach.os_started.exchange(0, std::memory_order_acq_rel)) return;
  ow_signal_thread_stop();
  ow_thread_layer_stop();
  ow_tls_stop();
  rt_init_lock_delete();
  ow_cs_delete(&g_attach.os_lock);
}

void rt_library_attach() {
  if (single_threaded_present()) {
    rt_library_refused.store(true, std::memory_order_release);
    std::fputs("cobkrnm: the single-threaded run time is already loaded; not starting\n", stderr);
    return;
  }
  find_library_dir();
  rt_library_attached.store(1, std::memory_order_release);
  ow_start();
  if (!(_zKinit.load(std::memory_order_acquire) & kInitProcess)) rt_process_init(kInitProcess);
  if (ThreadContext* ctx = rt_context_key.record ? rt_thread_context() : nullptr) {
    if (xe_area_key.record) xe_call_state(ctx)->rt_called = 1;
  }
}

void rt_library_detach() {
  if (rt_library_refused.load(std::memory_order_acquire)) return;
  // Run by the dynamic loader, which cannot be unwound: a kill of the exiting thread waits.
  OwNoUnwind no_unwind;
  // Nothing below may be torn down while another thread is still inside a tidy.
  bool run_time_exit = ow_exit_claimed_here();
  ow_exit_close();
  ld_dll_process_detach();
  // The run time's own exit ends the process right after this: the locks and the thread-key
  // facility stay as they are for threads still running until then.
  if (run_time_exit) return;
  // A thread that vanished may have left these held: make them usable whatever their state. The
  // thread-record lock only when no thread the library started may still be leaving it.
  if (ow_threads_unfinished() == 0) {
    ow_cs_delete(&ow_thread_lock);
    ow_cs_init(&ow_thread_lock);
  }
  ow_cs_delete(&g_attach.os_lock);
  ow_cs_init(&g_attach.os_lock);
  ow_thread_record_release();
  ow_stop();
}
