// ZKIMSCOB, the application-interface forwarder as a compiled module: entry ZKIMSCOB USING
// FORWARD-REQUEST and up to 19 parameters runs the request (zkimscob.h). This file fills the
// forwarder's operations from the binding layer: calls by a data name through the loader, with or
// without the not-found error suppressed, and the run time's routines, each bound through a
// stub. The working storage is the program's data, blank at its first entry, so a CANCEL of the
// module starts it afresh. The module lock guards only the start-up. The module exports its
// information record, its entry-name table and the entry, nothing else (see the version script);
// its second, unnamed entry is reached only through the program header.
#include <mutex>

#include "cobchar.h"
#include "cobfname.h"
#include "cobinstal.h"
#include "cobkit_prog.h"
#include "cobos.h"
#include "ims/common/imsenv.h"
#include "ims/common/imsmodule.h"
#include "ims/interfaces/zkimscob.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(CBL_GET_OS_INFO);
ZK_BIND_STUB(CBL_GET_INSTALL_DIR);
ZK_BIND_STUB(CBL_PROGRAM_DIR_SEARCH_SET);
ZK_BIND_STUB(CBL_TOUPPER);
ZK_IMS_ENV_STUBS();

namespace {

unsigned char g_ws[sizeof(CobWork)];

// The module's second entry, which has no name: the program header names it as the program's
// cancel routine, so the run time reaches it when it cancels the module. It enters and leaves
// the program and does nothing else: the working storage goes with the cancel as it is.
void unnamed_entry(ProgramHeader*) {}

ZkKitProgram make_program() {
  ZkKitProgram p = zk_kit_program("ZKIMSCOB\0", g_ws, sizeof g_ws, nullptr, ' ');
  p.header.cancel_entry = reinterpret_cast<void*>(&unnamed_entry);
  return p;
}
ZkKitProgram g_program = make_program();
constexpr auto kParams = zk_kit_params<1 + zkimscob::kMaxParams>();
std::mutex g_lock;  // the module lock: the start-up

int op_os_info(unsigned char* block) {
  return CBL_GET_OS_INFO(reinterpret_cast<CblOsInfoBlock*>(block));
}

int32_t op_call(void* context, const char* name, uint32_t length, const ImsArg* args, int count,
                bool optional, bool* found) {
  void* target = _zKfindp(name, length, nullptr, optional ? 0x8 : 0);
  if (found) *found = true;
  if (optional && target == ims_module::nothing_entry()) {
    if (found) *found = false;
    return 0;
  }
  return ims_module::call_target(static_cast<ProgramFrame*>(context), target, args, count);
}

void op_lock() { g_lock.lock(); }
void op_unlock() { g_lock.unlock(); }

const CobRuntime kRuntime{op_os_info,
                          CBL_GET_INSTALL_DIR,
                          CBL_PROGRAM_DIR_SEARCH_SET,
                          CBL_TOUPPER,
                          op_call,
                          _zKgCE,
                          ims_env_read,
                          op_lock,
                          op_unlock};

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSCOB(ZK_KIT_ARGS) {
  return zk_kit_run(
      g_program, kParams.data(), ZK_KIT_ARGV,
      [](void** linkage, ProgramFrame& frame) -> int32_t {
        if (!linkage[0]) return 0;
        return cob_request(*reinterpret_cast<CobWork*>(g_program.data), kRuntime, &frame,
                           static_cast<unsigned char*>(linkage[0]), linkage + 1);
      },
      false);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSCOB)
ZK_KIT_ENTRY_NAMES_END;
