// DYNAMSG, the message program the dynamic-allocation module calls by name: a stand-in that runs
// the entry protocol (so it sees how many items came), records the call in the recorder (the
// message id, the control item and each insert as its length word and text) and answers what the
// recorder's script holds for it (0 by default).
#include "cobkit_prog.h"
#include "zkrecord.h"

ZK_KIT_MODULE();

namespace {
unsigned char ws[1];
ZkKitProgram dynamsg = zk_kit_program("DYNAMSG\0", ws, sizeof ws, nullptr, 0);
constexpr auto kParams = zk_kit_params<5>();
constexpr size_t kIdLength = 7;
constexpr size_t kControlLength = 3;
}  // namespace

ZK_KIT_ENTRY int32_t DYNAMSG(ZK_KIT_ARGS) {
  return zk_kit_run(dynamsg, kParams.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    int32_t seen = 0;
    while (seen < 5 && linkage[seen]) ++seen;
    zk_record_call("DYNAMSG", seen);
    for (int32_t k = 0; k < seen; ++k) {
      const auto* item = static_cast<const unsigned char*>(linkage[k]);
      size_t length = k == 0 ? kIdLength : k == 1 ? kControlLength : 2u + (item[0] | item[1] << 8);
      zk_record_item(item, length);
    }
    return zk_record_answer("DYNAMSG");
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DYNAMSG)
ZK_KIT_ENTRY_NAMES_END;
