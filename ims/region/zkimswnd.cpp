// ZKIMSWND, the pop-up window service: CALL "ZKIMSWND" USING request, answer, then up to eight
// variables (wnd.h). Owns the program's header, its call-name table and the working storage
// (WndState) taken from low storage at the first entry, so that a CANCEL starts it afresh. It
// calls ZKIMSMSG, DBX42LIT, DBX42SYS, ZKIMSWTO, zKxvecta, DBX42STO and SRIOPHYS by name; the
// module's cancel routine has nothing to close, so the program header names none. Exports its
// records and its entry only (zkimswnd.map).
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "ims/region/wnd.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();

namespace {

ImsNames g_names{ZK_WND_CALL_NAMES};

ZkKitProgram g_program = ims_program("ZKIMSWND\0", sizeof(WndState), g_names);
constexpr auto kParams = zk_kit_params<2 + kWndMaxVariables>();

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
                      return wnd_request(s, ops, g_names, call);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSWND)
ZK_KIT_ENTRY_NAMES_END;
