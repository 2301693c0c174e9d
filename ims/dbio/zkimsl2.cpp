// ZKIMSL2, the level-2 layer: a compiled module whose one entry takes the seven items of a
// level-2 request and runs it (l2core.h). The module keeps nothing of its own between calls:
// every caller's state lies in the control-block manager's blocks, so it needs no lock. It
// exports its information record, its entry-name table and the entry (see the version script).
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "ims/dbio/l2core.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();

namespace {

ImsNames g_names = l2_names();

ZkKitProgram g_program = ims_program_stateless("ZKIMSL2\0", g_names);

constexpr auto kParams = zk_kit_params<7>();

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSL2(ZK_KIT_ARGS) {
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV_FIRST(7),
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ops = ims_module_ops(frame);
                      const auto item = [linkage](int i) {
                        return static_cast<unsigned char*>(linkage[i]);
                      };
                      const L2Items items{.state_pointer = item(0), .request = item(1),
                                          .io = item(2),            .feedback = item(3),
                                          .level3 = item(4),        .position = item(5),
                                          .senseg = item(6)};
                      return l2_request(ops, g_names, items);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSL2)
ZK_KIT_ENTRY_NAMES_END;
