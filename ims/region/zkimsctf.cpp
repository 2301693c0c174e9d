// ZKIMSCTF, IMS call tracing through the run-time trace facility: CALL "ZKIMSCTF" USING function
// code, CTF-ITEM-FLAGS (23), trace event; CALL "ZKIMSCTF-CLOSE"; and IMSCTFCB, the procedure the
// facility calls back (handle and a value by value, the notification by reference). The logic is
// ctf.h's; this file binds it to the run time. The module's state is its working storage, taken
// from low storage at the first entry of any of its entries, so that a CANCEL starts it afresh;
// the run time then withdraws the callback registrations itself, since IMSCTFCB is an entry of
// this program, and the module's cancel routine closes the monitors that are still open, which
// the fresh start would otherwise lose. Exports its records and its three entries only
// (zkimsctf.map).
#include "cobcall.h"
#include "coberror.h"
#include "cobkit_prog.h"
#include "cobsync.h"
#include "cobtrace.h"
#include "ims/common/imsmodule.h"
#include "ims/common/imsentry.h"
#include "ims/common/imsenv.h"
#include "ims/region/ctf.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_IMS_ENV_STUBS();
ZK_BIND_STUB(CBL_CTF_TRACER_GET);
ZK_BIND_STUB(CBL_CTF_TRACER_NOTIFY);
ZK_BIND_STUB(CBL_CTF_TRACER_LEVEL_GET);
ZK_BIND_STUB(CBL_CTF_LEVEL);
ZK_BIND_STUB(CBL_CTF_COMP_PROPERTY_GET);
ZK_BIND_STUB(CBL_CTF_TRACE);
ZK_BIND_STUB(CBL_MONITOR_OPEN_INTRA);
ZK_BIND_STUB(CBL_MONITOR_READ);
ZK_BIND_STUB(CBL_MONITOR_UNREAD);
ZK_BIND_STUB(CBL_MONITOR_WRITE);
ZK_BIND_STUB(CBL_MONITOR_UNWRITE);
ZK_BIND_STUB(CBL_MONITOR_CLOSE);
ZK_BIND_STUB(CBL_ERROR_API_REPORT);
ZK_BIND_STUB(zK_eloc);

namespace {

void cancel(ProgramHeader*);

ZkKitProgram make_program() {
  ZkKitProgram p = ims_program("ZKIMSCTF\0ZKIMSCTF-CLOSE\0IMSCTFCB\0", sizeof(CtfState),
                               ctf_names());
  p.header.cancel_entry = reinterpret_cast<void*>(&cancel);
  return p;
}
ZkKitProgram g_program = make_program();
constexpr auto kRequestParams = zk_kit_params<3>();
constexpr auto kNoParams = zk_kit_params<0>();

// IMSCTFCB's entry descriptor: three parameters in slots 0-2, each with its size and flags; the
// handle (8 bytes) and the value (4) by value, the notification by reference.
constexpr unsigned char kByValueFlags[4] = {0x00, 0x80, 0x00, 0x00};  // 0x8000, native order
constexpr std::array<unsigned char, 4 + 2 * 3 + 8 * 3> kCallbackParams = {
    3, 0, 0x04, 0,                                       // count, sized form
    0, 0, 1, 0, 2, 0,                                    // slots
    8, 0, 0, 0, kByValueFlags[0], kByValueFlags[1], kByValueFlags[2], kByValueFlags[3],
    4, 0, 0, 0, kByValueFlags[0], kByValueFlags[1], kByValueFlags[2], kByValueFlags[3],
    0, 0, 0, 0, 0, 0, 0, 0};

CtfState& state() { return *reinterpret_cast<CtfState*>(g_program.data); }

void env_read(const char* name, char* field, int32_t length) { ims_env_read(name, field, length); }

CtfChangeProc callback() { return reinterpret_cast<CtfChangeProc>(zK_eloc("IMSCTFCB", 8)); }

CtfOps ctf_ops(const ImsOps& ims) {
  return CtfOps{&ims,
                CBL_CTF_TRACER_GET,
                CBL_CTF_TRACER_NOTIFY,
                CBL_CTF_TRACER_LEVEL_GET,
                CBL_CTF_LEVEL,
                CBL_CTF_COMP_PROPERTY_GET,
                CBL_CTF_TRACE,
                CBL_MONITOR_OPEN_INTRA,
                CBL_MONITOR_READ,
                CBL_MONITOR_UNREAD,
                CBL_MONITOR_WRITE,
                CBL_MONITOR_UNWRITE,
                CBL_MONITOR_CLOSE,
                CBL_ERROR_API_REPORT,
                env_read,
                callback};
}

void cancel(ProgramHeader*) {
  if (!g_program.data) return;
  const ImsOps ims{};  // the cancel calls nothing by name
  ctf_cancel(state(), ctf_ops(ims));
}

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSCTF(ZK_KIT_ARGS) {
  return ims_entry(g_program, sizeof(CtfState), kRequestParams.data(), ZK_KIT_ARGV,
                   [](void** linkage, const ImsOps& ims) -> int32_t {
                     if (!linkage[0] || !linkage[1]) return 0;
                     int32_t function;
                     std::memcpy(&function, linkage[0], sizeof function);
                     return ctf_request(state(), ctf_ops(ims), function,
                                        static_cast<unsigned char*>(linkage[1]),
                                        static_cast<const TraceEvent*>(linkage[2]));
                   });
}

ZK_KIT_ENTRY int32_t ZKIMSCTF0CLOSE(ZK_KIT_ARGS) {
  return ims_entry(g_program, sizeof(CtfState), kNoParams.data(), ZK_KIT_ARGV,
                   [](void**, const ImsOps& ims) -> int32_t {
                     return ctf_close(state(), ctf_ops(ims));
                   });
}

// Called by the trace facility, possibly with no program of the run unit active: the entry
// always returns to its caller (no exit test).
ZK_KIT_ENTRY int32_t IMSCTFCB(ZK_KIT_ARGS) {
  return ims_entry(
      g_program, sizeof(CtfState), kCallbackParams.data(), ZK_KIT_ARGV,
      [](void** linkage, const ImsOps& ims) -> int32_t {
        if (!linkage[0]) return 0;
        void* handle;
        std::memcpy(&handle, linkage[0], sizeof handle);
        return ctf_callback(state(), ctf_ops(ims), handle,
                            static_cast<const unsigned char*>(linkage[2]));
      },
      false);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSCTF)
ZK_KIT_NAME_AS(ZKIMSCTF0CLOSE, "ZKIMSCTF-CLOSE")
ZK_KIT_NAME(IMSCTFCB)
ZK_KIT_ENTRY_NAMES_END;
