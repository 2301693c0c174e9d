// ZKIMSTR, the DL/I call trace: CALL "ZKIMSTR" USING TR-REQUEST, TR-OPTIONS, TR-DATA
// [, statistics or timing] (trace.h). Fills the module's operations with the run time's entries
// (the file handler, the file-name split and join, the date and time, the environment read, the
// program lock) and the listing mutex.
//
// Owns the program's header, its call-name table and the working storage (TrState) taken from
// low storage at the first entry (under the program lock, as two threads may enter first), so
// that a CANCEL starts it afresh and the file control blocks' 4-byte fields can hold the
// addresses of its areas. The listing mutex is made once per process under the program lock and
// kept in the module's static data, outside the state a CANCEL restarts. The cancel routine
// closes the listing when it is open; the record file is left as it is. Exports its records and
// its entry only (zkimstr.map).
#include "cobextfh.h"
#include "cobfname.h"
#include "cobgenacc.h"
#include "cobkit_prog.h"
#include "cobsync.h"
#include "cobthread.h"
#include "ims/common/imsmodule.h"
#include "ims/common/imsenv.h"  // the environment entries
#include "ims/region/trace.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_IMS_ENV_STUBS();
ZK_BIND_STUB(EXTFH);
ZK_BIND_STUB(CBL_SPLIT_FILENAME);
ZK_BIND_STUB(CBL_JOIN_FILENAME);
ZK_BIND_STUB(_zKgF801);
ZK_BIND_STUB(_zKgF802);
ZK_BIND_STUB(CBL_THREAD_PROG_LOCK);
ZK_BIND_STUB(CBL_THREAD_PROG_UNLOCK);
ZK_BIND_STUB(cobsync_mutex_init);
ZK_BIND_STUB(cobsync_mutex_lock);
ZK_BIND_STUB(cobsync_mutex_unlock);

namespace {

ImsNames g_names{ZK_TR_CALL_NAMES};

void cancel(ProgramHeader*);

ZkKitProgram make_program() {
  ZkKitProgram p = ims_program("ZKIMSTR\0", sizeof(TrState), g_names);
  p.header.cancel_entry = reinterpret_cast<void*>(&cancel);
  return p;
}
ZkKitProgram g_program = make_program();
constexpr auto kParams = zk_kit_params<4>();

// The mutex around each listing line and the listing's close; null until the first entry.
void* g_listing = nullptr;

void make_mutex() {
  if (__atomic_load_n(&g_listing, __ATOMIC_ACQUIRE)) return;
  CBL_THREAD_PROG_LOCK();
  if (!g_listing) {
    void* m = nullptr;
    cobsync_mutex_init(&m, COBSYNC_MUTEX_TYPE_CS);
    __atomic_store_n(&g_listing, m, __ATOMIC_RELEASE);
  }
  CBL_THREAD_PROG_UNLOCK();
}

void listing_lock() {
  if (g_listing) cobsync_mutex_lock(&g_listing, COBSYNC_LOCK_WAIT);
}

void listing_unlock() {
  if (g_listing) cobsync_mutex_unlock(&g_listing);
}

// The working storage, taken at the first entry of this load under the program lock: two
// threads may make the first call at once, and each must find the one block.
void take_data() {
  if (__atomic_load_n(&g_program.data, __ATOMIC_ACQUIRE)) return;
  CBL_THREAD_PROG_LOCK();
  if (!g_program.data) {
    void* block = ow_low_alloc(sizeof(TrState));
    if (!block) {
      CBL_THREAD_PROG_UNLOCK();
      _zKerr(kImsErrNoMemory, 0, 0);
    }
    __atomic_store_n(&g_program.data, static_cast<unsigned char*>(block), __ATOMIC_RELEASE);
  }
  CBL_THREAD_PROG_UNLOCK();
}

TrState& state() { return *reinterpret_cast<TrState*>(g_program.data); }

TrOps tr_ops(const ImsOps& ims) {
  return TrOps{&ims,     &g_names, EXTFH,    CBL_SPLIT_FILENAME,   CBL_JOIN_FILENAME,
               _zKgF801, _zKgF802, _zKgF813, _zKgF811,             CBL_THREAD_PROG_LOCK,
               CBL_THREAD_PROG_UNLOCK,       listing_lock,         listing_unlock};
}

void cancel(ProgramHeader*) {
  if (!g_program.data) return;
  const ImsOps ims{};  // the close calls nothing by name
  tr_listing_close(state(), tr_ops(ims));
}

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSTR(ZK_KIT_ARGS) {
  take_data();
  make_mutex();
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ims = ims_module_ops(frame);
                      const int params = ims.param_count(ims.context);
                      auto item = [&](int k) {
                        return params > k ? static_cast<unsigned char*>(linkage[k]) : nullptr;
                      };
                      const TrCall call{item(0), item(1), item(2), item(3), params};
                      if (!call.request) return 0;
                      return tr_request(state(), tr_ops(ims), call);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSTR)
ZK_KIT_ENTRY_NAMES_END;
