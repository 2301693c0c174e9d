// ZKIMSEXT, the run-unit exit: CALL "ZKIMSEXT" and CALL "ZKIMSEXR" without items; ZKIMSEX2 is
// the exit procedure the run time calls at run-unit end, as a cbl_exit_proc_t and with no COBOL
// caller, so it always returns to the run time. The logic is ext.h's; this file binds it to the
// run time (CBL_EXIT_PROC, zK_eloc, CBL_CANCEL) and keeps the working storage (ExtState) in low
// storage, taken at the first entry. Exports its records and its three entries only
// (zkimsext.map).
#include <type_traits>

#include "cobcall.h"
#include "cobexit.h"
#include "cobkit_prog.h"
#include "ims/common/imsentry.h"
#include "ims/region/ext.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(CBL_EXIT_PROC);
ZK_BIND_STUB(zK_eloc);
ZK_BIND_STUB(CBL_CANCEL);

namespace {

ZkKitProgram g_program =
    ims_program("ZKIMSEXT\0ZKIMSEX2\0ZKIMSEXR\0", sizeof(ExtState), ext_names());
constexpr auto kNoParams = zk_kit_params<0>();

template <class Run>
int32_t run(void* const* args, bool exit_test, Run&& logic) {
  return ims_entry(
      g_program, sizeof(ExtState), kNoParams.data(), args,
      [&logic](void**, const ImsOps& ims) -> int32_t {
        const ExtOps ops{&ims, CBL_EXIT_PROC, zK_eloc, CBL_CANCEL};
        return logic(*reinterpret_cast<ExtState*>(g_program.data), ops);
      },
      exit_test);
}

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSEXT(ZK_KIT_ARGS) { return run(ZK_KIT_ARGV, true, ext_install); }

ZK_KIT_ENTRY int32_t ZKIMSEXR(ZK_KIT_ARGS) { return run(ZK_KIT_ARGV, true, ext_remove); }

ZK_KIT_ENTRY int ZKIMSEX2(void*, uint32_t) {
  void* const none[kZkKitMaxWords] = {};
  return run(none, false, [](ExtState& s, const ExtOps& ops) -> int32_t {
    ext_run_unit_end(s, ops);
    return 0;
  });
}
static_assert(std::is_same_v<decltype(&ZKIMSEX2), cbl_exit_proc_t>);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSEXT)
ZK_KIT_NAME(ZKIMSEX2)
ZK_KIT_NAME(ZKIMSEXR)
ZK_KIT_ENTRY_NAMES_END;
