// ZKIMSMSG, the message-text service: CALL "ZKIMSMSG" USING request (124), text area, then up
// to ten variables (msgtext.h). Fills the look-up's operations with the run time's entries (the
// file handler, the virtual-heap routines, the program lock) and ZKIMSSTA by name.
//
// Owns the program's header, its call-name table, and the working storage (MsgState) taken from
// low storage at the first entry, so that a CANCEL starts it afresh and the file control block's
// 4-byte fields can hold the addresses of its areas. Whole requests are serialised by one
// run-time mutex, made at the first set-up after the module is loaded and kept in the module's
// static data, outside the state a CANCEL restarts: the window service cancels this module after
// every fetch, and the mutex must neither leak nor go with it. The cancel routine closes the
// message file when it is open; the heap goes with the cancel all the same, since the run time
// closes a virtual heap when the program that opened it is cancelled. Exports its records and
// its entry only (zkimsmsg.map).
#include "cobextfh.h"
#include "cobheap.h"
#include "cobkit_prog.h"
#include "cobsync.h"
#include "cobthread.h"
#include "ims/common/imsmodule.h"
#include "ims/region/msgtext.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(EXTFH);
ZK_BIND_STUB(CBL_OPEN_VFILE);
ZK_BIND_STUB(CBL_READ_VFILE);
ZK_BIND_STUB(CBL_WRITE_VFILE);
ZK_BIND_STUB(CBL_CLOSE_VFILE);
ZK_BIND_STUB(CBL_THREAD_PROG_LOCK);
ZK_BIND_STUB(CBL_THREAD_PROG_UNLOCK);
ZK_BIND_STUB(cobsync_mutex_init);
ZK_BIND_STUB(cobsync_mutex_lock);
ZK_BIND_STUB(cobsync_mutex_unlock);

namespace {

enum Site { kSiteStatus = kImsModuleSites };
ImsNames g_names{"ZKIMSSTA"};

void cancel(ProgramHeader*);

ZkKitProgram make_program() {
  ZkKitProgram p = ims_program("ZKIMSMSG\0", sizeof(MsgState), g_names);
  p.header.cancel_entry = reinterpret_cast<void*>(&cancel);
  return p;
}
ZkKitProgram g_program = make_program();
constexpr auto kParams = zk_kit_params<2 + kMsgMaxVariables>();

// The mutex around whole requests; null until the first set-up of this load of the module.
void* g_requests = nullptr;

void make_mutex() {
  if (!g_requests) cobsync_mutex_init(&g_requests, COBSYNC_MUTEX_TYPE_CS);
}

// Holds the request mutex for a scope, also when the run unit unwinds through it.
class RequestHold {
 public:
  RequestHold() : held_(g_requests && cobsync_mutex_lock(&g_requests, COBSYNC_LOCK_WAIT) == 0) {}
  ~RequestHold() {
    if (held_) cobsync_mutex_unlock(&g_requests);
  }
  RequestHold(const RequestHold&) = delete;
  RequestHold& operator=(const RequestHold&) = delete;

 private:
  bool held_;
};

MsgState& state() { return *reinterpret_cast<MsgState*>(g_program.data); }

MsgOps msg_ops(const ImsOps& ims) {
  return MsgOps{&ims,          &g_names,        kSiteStatus,           EXTFH,
                CBL_OPEN_VFILE, CBL_READ_VFILE, CBL_WRITE_VFILE,       CBL_CLOSE_VFILE,
                CBL_THREAD_PROG_LOCK, CBL_THREAD_PROG_UNLOCK};
}

void cancel(ProgramHeader*) {
  if (!g_program.data) return;
  const ImsOps ims{};  // the cancel calls nothing by name
  msg_cancel(state(), msg_ops(ims));
}

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSMSG(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(MsgState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ims = ims_module_ops(frame);
                      const MsgOps ops = msg_ops(ims);
                      MsgState& s = state();
                      msg_setup(s, ops, make_mutex);
                      MsgCall call{static_cast<unsigned char*>(linkage[0]),
                                   static_cast<unsigned char*>(linkage[1]),
                                   {},
                                   ims.param_count(ims.context)};
                      const int passed = call.params - 2;
                      call.variables.passed = passed > 0 ? static_cast<uint32_t>(passed) : 0;
                      for (uint32_t k = 0; k < kMsgMaxVariables; ++k) {
                        call.variables.item[k] = static_cast<const unsigned char*>(linkage[2 + k]);
                      }
                      RequestHold hold;
                      msg_request(s, ops, call);
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSMSG)
ZK_KIT_ENTRY_NAMES_END;
