// KITDEVNM: KITDEVNM(&call) calls the routine call names with its items through the loader, as
// a generated CALL does (see kitdevnm.h). The program's name is KITDEVNM, its record that of a
// program loaded from this module.
#include "kitdevnm.h"

#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {

unsigned char ws[4];
const unsigned char empty_image[] = {0x87};
ZkKitProgram kitdevcall = zk_kit_program("KITDEVNM\0", ws, sizeof ws, empty_image, 0);
constexpr auto one_param = zk_kit_params<1>();

}  // namespace

ZK_KIT_ENTRY int32_t KITDEVNM(ZK_KIT_ARGS) {
  return zk_kit_run(kitdevcall, one_param.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      auto* call = static_cast<KitDevCall*>(linkage[0]);
                      ZkKitArguments<3> args;
                      for (int i = 0; i < call->count && i < 3; ++i) {
                        args.add(ZkKitItem{call->items[i].address, call->items[i].size});
                      }
                      void* target = _zKfindp(call->name, 0, nullptr, 0);
                      frame.call_descriptor = &args.descriptor.head;
                      call->rc = xe_call_c_entry(target, args.items, args.words,
                                                 &args.descriptor.head, &frame);
                      frame.call_descriptor = nullptr;
                      return call->rc;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITDEVNM)
ZK_KIT_ENTRY_NAMES_END;
