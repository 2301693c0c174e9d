// IMSPROBE: classifies its caller as the AIB interface does (imsapp.h).
#include "cobproginf.h"
#include "imsapp.h"

ZK_BIND_STUB(CBL_GET_PROGRAM_INFO);

ZK_KIT_MODULE();

namespace {
unsigned char g_ws[1];
ZkKitProgram g_program = zk_kit_program("IMSPROBE\0", g_ws, sizeof g_ws, imsapp::kNoValues, 0);
constexpr auto kNoParams = zk_kit_params<0>();
}  // namespace

ZK_KIT_ENTRY int32_t IMSPROBE(ZK_KIT_ARGS) {
  return zk_kit_run(g_program, kNoParams.data(), ZK_KIT_ARGV,
                    [](void**, ProgramFrame&) -> int32_t {
                      ProgramInfoParams block{};
                      block.size = sizeof block;
                      block.flags = COB_PINFO_HANDLE | COB_PINFO_ATTRIBUTES;
                      char name[30];
                      std::memset(name, ' ', sizeof name);
                      // The length goes in by address, so the call may change it; it is set to 30
                      // again before function 2 uses the same buffer.
                      uint32_t length = sizeof name;
                      const int32_t self = CBL_GET_PROGRAM_INFO(0, &block, name, &length);
                      // If function 0 fails, function 2 is not reached and the record shows -1 for
                      // it. The attributes are cleared so that whatever function 0 stored about
                      // the probe itself cannot be taken for the caller's word.
                      int32_t caller = -1;
                      block.attributes = 0;
                      if (self == 0) {
                        block.flags = COB_PINFO_HANDLE | COB_PINFO_ATTRIBUTES |
                                      COB_PINFO_SKIP_SUBSYSTEMS | COB_PINFO_NAME;
                        length = sizeof name;
                        caller = CBL_GET_PROGRAM_INFO(2, &block, name, &length);
                        // The handle from function 0 is freed whether or not function 2 succeeded,
                        // but not when function 0 itself failed. Its return code is not recorded.
                        CBL_GET_PROGRAM_INFO(3, &block, name, &length);
                      }
                      zk_record_call("IMSPROBE", 4);
                      zk_record_item(&self, 4);
                      zk_record_item(&caller, 4);
                      zk_record_item(&block.attributes, 4);
                      // All 30 bytes are recorded; the blank fill above gives them defined values
                      // even if no name was stored.
                      zk_record_item(name, sizeof name);
                      return 0;
                    },
                    false);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(IMSPROBE)
ZK_KIT_ENTRY_NAMES_END;
