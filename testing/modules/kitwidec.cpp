// KITWIDEC: see kitwide.h.
#include <cstdint>
#include <utility>

#include "cobkit_prog.h"
#include "modules/kitwide.h"

// Forwards items of the caller's plan to KITWIDE as separate arguments and returns its answer. The
// entry picks an index sequence from plan.passed, and call_wide expands it into one CALL.
ZK_KIT_MODULE();

namespace {

const unsigned char empty_image[] = {0x87};
unsigned char ws[4];
ZkKitProgram kitwidec = zk_kit_program("KITWIDEC\0", ws, sizeof ws, empty_image, 0);
constexpr auto one_param = zk_kit_params<1>();

// CALL "KITWIDE" USING the plan's items I...
template <size_t... I>
int32_t call_wide(ProgramFrame& frame, KitWidePlan& plan, std::index_sequence<I...>) {
  return zk_kit_call(frame, "KITWIDE", &plan.items[I]...);
}

}  // namespace

ZK_KIT_ENTRY int32_t KITWIDEC(ZK_KIT_ARGS) {
  return zk_kit_run(kitwidec, one_param.data(), ZK_KIT_ARGV,
                    [&](void** linkage, ProgramFrame& frame) -> int32_t {
                      auto& plan = *static_cast<KitWidePlan*>(linkage[0]);
                      // The argument count is fixed at compile time, so each supported count needs
                      // its own call_wide instantiation. Any value other than 3 passes all 20.
                      if (plan.passed == 3) {
                        return call_wide(frame, plan, std::make_index_sequence<3>());
                      }
                      return call_wide(frame, plan, std::make_index_sequence<kKitWideItems>());
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
  ZK_KIT_NAME(KITWIDEC)
ZK_KIT_ENTRY_NAMES_END;
