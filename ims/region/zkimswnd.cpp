// ZKIMSWND, the pop-up window service: CALL "ZKIMSWND" USING request, answer, then up to eight
// variables (wnd.h). Owns the program's header, its call-name table and the working storage
// (WndState) taken from low storage at the first entry, so that a CANCEL starts it afresh. It
// calls ZKIMSMSG, DBX42LIT, DBX42SYS, ZKIMSWTO, zKxvecta, DBX42STO and SRIOPHYS by name; the
// module's cancel routine has nothing to close, so the program header names none. Exports its
// records and its entry only (zkimswnd.map).
//
// Whole requests are serialised by one run-time mutex, as ZKIMSMSG's are: the working storage is
// one copy per process and every request rewrites it, and the application threads of a region
// call the module at once. The mutex is made at the first request after the module is loaded,
// under the program lock, and kept in the module's static data, outside the state a CANCEL
// restarts. The request holds it also while the run unit unwinds through it (a region stop).
#include "cobkit_prog.h"
#include "cobsync.h"
#include "cobthread.h"
#include "ims/common/imsmodule.h"
#include "ims/region/wnd.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(CBL_THREAD_PROG_LOCK);
ZK_BIND_STUB(CBL_THREAD_PROG_UNLOCK);
ZK_BIND_STUB(cobsync_mutex_init);
ZK_BIND_STUB(cobsync_mutex_lock);
ZK_BIND_STUB(cobsync_mutex_unlock);

namespace {

ImsNames g_names{ZK_WND_CALL_NAMES};

ZkKitProgram g_program = ims_program("ZKIMSWND\0", sizeof(WndState), g_names);
constexpr auto kParams = zk_kit_params<2 + kWndMaxVariables>();

// The mutex around whole requests; null until the first request of this load of the module.
void* g_requests = nullptr;

void make_mutex() {
  if (__atomic_load_n(&g_requests, __ATOMIC_ACQUIRE)) return;
  CBL_THREAD_PROG_LOCK();
  if (!__atomic_load_n(&g_requests, __ATOMIC_ACQUIRE)) {
    void* m = nullptr;
    if (cobsync_mutex_init(&m, COBSYNC_MUTEX_TYPE_CS) == 0) {
      __atomic_store_n(&g_requests, m, __ATOMIC_RELEASE);
    }
  }
  CBL_THREAD_PROG_UNLOCK();
}

// Holds the request mutex for a scope.
class RequestHold {
 public:
  RequestHold() {
    make_mutex();
    mutex_ = __atomic_load_n(&g_requests, __ATOMIC_ACQUIRE);
    held_ = mutex_ && cobsync_mutex_lock(&mutex_, COBSYNC_LOCK_WAIT) == 0;
  }
  ~RequestHold() {
    if (held_) cobsync_mutex_unlock(&mutex_);
  }
  RequestHold(const RequestHold&) = delete;
  RequestHold& operator=(const RequestHold&) = delete;

 private:
  void* mutex_ = nullptr;
  bool held_ = false;
};

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSWND(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(WndState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ops = ims_module_ops(frame);
                      WndCall call{static_cast<unsigned char*>(linkage[0]),
                                   static_cast<unsigned char*>(linkage[1]),
                                   {},
                                   ops.param_count(ops.context)};
                      for (uint32_t k = 0; k < kWndMaxVariables; ++k) {
                        const bool passed = call.params > static_cast<int>(2 + k);
                        call.variables[k] =
                            passed ? static_cast<unsigned char*>(linkage[2 + k]) : nullptr;
                      }
                      if (call.params < 2) call.answer = nullptr;
                      if (!call.request) return 0;
                      auto& s = *reinterpret_cast<WndState*>(g_program.data);
                      RequestHold hold;
                      return wnd_request(s, ops, g_names, call);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSWND)
ZK_KIT_ENTRY_NAMES_END;
