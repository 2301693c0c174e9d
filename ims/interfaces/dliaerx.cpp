// DLIAERX, the DL/I interface module in the AER form: a compiled module on the binding layer
// whose entry AERTDLI runs one call of the AER form and whose entries SRRCMIT, ATRCMIT (commit)
// and SRRBACK, ATRBACK (backout) end the session's unit of work (dliaer.h); its program entry
// DLIAERX, the one a CALL of the module's name reaches, only enters and leaves the program.
//
// Owns the program's header, its call-name table (aer_names) and the working data: one
// low-storage block taken at the first entry and handed to the binding layer's first-entry
// initialisation as the program's data, so that a CANCEL starts it afresh. The module exports its
// information record, its entry-name table and the six entries, nothing else (see the version
// script). The program takes no lock (dliaer.h says what is shared).
#include "cobkit_prog.h"
#include "ims/common/imsentry.h"
#include "ims/interfaces/dliaer.h"

ZK_IMS_MODULE_STUBS();

namespace {

ZkKitProgram g_program = ims_program("DLIAERX\0AERTDLI\0SRRCMIT\0ATRCMIT\0SRRBACK\0ATRBACK\0",
                                     sizeof(AerModuleData), aer_names());

constexpr auto kParams = zk_kit_params<19>();
constexpr auto kSyncParams = zk_kit_params<1>();

// The working data, started when the loader has just (re)initialised it.
AerModuleData& data() {
  auto& d = *reinterpret_cast<AerModuleData*>(g_program.data);
  if (!d.ready) aer_data_start(d);
  return d;
}

int32_t sync_entry(void* const* args, bool back_out) {
  return ims_entry(g_program, sizeof(AerModuleData), kSyncParams.data(), args,
                   [back_out](void** linkage, const ImsOps& ops) {
                     return aer_sync(data(), ops, static_cast<unsigned char*>(linkage[0]),
                                     back_out);
                   });
}

}  // namespace

ZK_KIT_ENTRY int32_t AERTDLI(ZK_KIT_ARGS) {
  return ims_entry(g_program, sizeof(AerModuleData), kParams.data(), ZK_KIT_ARGV,
                   [](void** linkage, const ImsOps& ops) { return aer_call(data(), ops, linkage); });
}

ZK_KIT_ENTRY int32_t SRRCMIT(ZK_KIT_ARGS) { return sync_entry(ZK_KIT_ARGV, false); }
ZK_KIT_ENTRY int32_t ATRCMIT(ZK_KIT_ARGS) { return sync_entry(ZK_KIT_ARGV, false); }
ZK_KIT_ENTRY int32_t SRRBACK(ZK_KIT_ARGS) { return sync_entry(ZK_KIT_ARGV, true); }
ZK_KIT_ENTRY int32_t ATRBACK(ZK_KIT_ARGS) { return sync_entry(ZK_KIT_ARGV, true); }

// Entry and exit only.
ZK_KIT_ENTRY int32_t DLIAERX(ZK_KIT_ARGS) {
  return ims_enter_leave(g_program, sizeof(AerModuleData), ZK_KIT_ARGV, [] { data(); });
}

ZK_KIT_MODULE_INFO();

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DLIAERX)
ZK_KIT_NAME(AERTDLI)
ZK_KIT_NAME(SRRCMIT)
ZK_KIT_NAME(ATRCMIT)
ZK_KIT_NAME(SRRBACK)
ZK_KIT_NAME(ATRBACK)
ZK_KIT_ENTRY_NAMES_END;
