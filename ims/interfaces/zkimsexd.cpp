// ZKIMSEXD, the EXEC DLI run time: a compiled module on the binding layer whose program ZKIMSEXD
// takes the ten items of a translated EXEC DLI statement (command block, DIB, areas 1 to 8) and
// runs the command through the core (exdcore.h).
//
// Owns the program's header, its call-name table and its working storage: one low-storage block
// taken at the first entry, so that a CANCEL starts the module afresh (first-call settings read
// again, I/O area and positions cleared). The core reaches the outside through the IMS modules'
// operations (imsmodule.h) and the run-time entries bound here: CBL_MEMCK, _PTRFN1, _PTRFN2 and
// the environment read (DISPLAY ... UPON ENVIRONMENT-NAME, ACCEPT ... FROM ENVIRONMENT-VALUE),
// each called from the program's frame. The module exports its information record, its
// entry-name table and the entry, nothing else (see the version script).
//
// The working storage (the I/O area every DL/I command passes through, the storage mode, the
// positions) is one copy per process, so whole calls are serialised by one run-time mutex, as
// ZKIMSMSG's requests are: two threads in EXEC DLI at once take turns, each call seeing its own
// data from start to end. Sequences that span calls (a path built by PSG1 and PSG2, the segments
// GSIO moves) still belong to whichever thread calls next. The mutex is made at the first call
// after the module is loaded, under the program lock, and kept in the module's static data,
// outside the state a CANCEL restarts.
#include <cstring>

#include "cobgenacc.h"
#include "cobkit_prog.h"
#include "coblib.h"
#include "cobmem.h"
#include "cobsync.h"
#include "cobthread.h"
#include "ims/common/imsmodule.h"
#include "ims/interfaces/exdcore.h"

ZK_IMS_MODULE_STUBS();

ZK_BIND_STUB(CBL_MEMCK);
ZK_BIND_STUB(_PTRFN1);
ZK_BIND_STUB(_PTRFN2);
ZK_BIND_STUB(_zKgF811);
ZK_BIND_STUB(_zKgF813);
ZK_BIND_STUB(CBL_THREAD_PROG_LOCK);
ZK_BIND_STUB(CBL_THREAD_PROG_UNLOCK);
ZK_BIND_STUB(cobsync_mutex_init);
ZK_BIND_STUB(cobsync_mutex_lock);
ZK_BIND_STUB(cobsync_mutex_unlock);

namespace {

ImsNames g_names = exd_names();

ZkKitProgram g_program = ims_program("ZKIMSEXD\0", sizeof(ExdState), g_names);

constexpr auto kParams = zk_kit_params<2 + exd::kAreas>();

// The mutex around whole calls; null until the first call of this load of the module.
void* g_calls = nullptr;

void make_mutex() {
  if (__atomic_load_n(&g_calls, __ATOMIC_ACQUIRE)) return;
  CBL_THREAD_PROG_LOCK();
  if (!__atomic_load_n(&g_calls, __ATOMIC_ACQUIRE)) {
    void* m = nullptr;
    if (cobsync_mutex_init(&m, COBSYNC_MUTEX_TYPE_CS) == 0) {
      __atomic_store_n(&g_calls, m, __ATOMIC_RELEASE);
    }
  }
  CBL_THREAD_PROG_UNLOCK();
}

// Holds the call mutex for a scope, also while the run unit unwinds through it.
class CallHold {
 public:
  CallHold() {
    make_mutex();
    mutex_ = __atomic_load_n(&g_calls, __ATOMIC_ACQUIRE);
    held_ = mutex_ && cobsync_mutex_lock(&mutex_, COBSYNC_LOCK_WAIT) == 0;
  }
  ~CallHold() {
    if (held_) cobsync_mutex_unlock(&mutex_);
  }
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;

 private:
  void* mutex_ = nullptr;
  bool held_ = false;
};

int op_memck(void*, void* const* pointer, unsigned char* length) {
  return CBL_MEMCK(pointer, length);
}
int op_ptrfn1(void*, const uint8_t* cell, void** pointer) { return _PTRFN1(cell, pointer); }
int op_ptrfn2(void*, uint8_t* cell, void* const* pointer) { return _PTRFN2(cell, pointer); }

bool op_env(void*, const char* name, char* field, int32_t length) {
  char n[32];
  std::memset(n, ' ', sizeof n);
  std::memcpy(n, name, std::strlen(name));
  _zKgF813(n, sizeof n);
  return _zKgF811(field, length) == 0;
}

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSEXD(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(ExdState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ExdOps ops{ims_module_ops(frame), op_memck, op_ptrfn1, op_ptrfn2,
                                       op_env};
                      ExdItems items{};
                      items.block = static_cast<unsigned char*>(linkage[0]);
                      items.dib = static_cast<unsigned char*>(linkage[1]);
                      for (int k = 0; k < exd::kAreas; ++k) {
                        items.areas[k] = static_cast<unsigned char*>(linkage[2 + k]);
                      }
                      CallHold hold;
                      return exd_call(*reinterpret_cast<ExdState*>(g_program.data), ops, g_names,
                                      items);
                    });
}

ZK_KIT_MODULE_INFO();

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSEXD)
ZK_KIT_ENTRY_NAMES_END;
