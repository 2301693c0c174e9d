// KITCHN1: the chaining side of the CHAIN kit (see kitchain.h).
//   KITCHN1(&plan, &report)  working storage: 8 bytes of text with the VALUE "ORIGINAL", a call
//                            counter (VALUE 0) and a 512-byte area. Counts the call, reports its
//                            text and counter, then does what the plan says; a CHAIN that comes
//                            back sets report.returned and answers what the CHAIN answered.
//   KITCHN1B(&text)          a CHAIN target in the chaining program's own module: answers 100
//                            when its one item reads "CHAINED!" (else 0), plus the number of
//                            parameters it received.
#include <cstdint>
#include <cstring>

#include "cobkit_prog.h"
#include "modules/kitchain.h"

ZK_KIT_MODULE();

namespace {

struct Storage {
  char text[8];
  int32_t counter;
  int32_t reserved;
  unsigned char area[512];
};
Storage ws;
const unsigned char ws_image[] = {0x07, 'O', 'R', 'I', 'G', 'I', 'N', 'A', 'L', 0x87};
ZkKitProgram kitchn1 =
    zk_kit_program("KITCHN1\0", reinterpret_cast<unsigned char*>(&ws), sizeof ws, ws_image, 0);
constexpr auto two_params = zk_kit_params<2>();

unsigned char b_ws[4];
const unsigned char empty_image[] = {0x87};
ZkKitProgram kitchn1b = zk_kit_program("KITCHN1B\0", b_ws, sizeof b_ws, empty_image, 0);
constexpr auto one_param = zk_kit_params<1>();

ZkKitItem item(int i, uint32_t size) {
  unsigned char* at = ws.area + i * size;
  std::memset(at, 'a' + i, size);
  return ZkKitItem{at, size};
}

int32_t chain(ProgramFrame& frame, const KitChainPlan& plan) {
  uint32_t size = static_cast<uint32_t>(plan.size);
  switch (plan.action) {
    case kKitChainText:
      std::memcpy(ws.text, "CHAINED!", sizeof ws.text);
      return zk_kit_chain(frame, "KITCHN2", &ws.text);
    case kKitChainSameModule:
      std::memcpy(ws.text, "CHAINED!", sizeof ws.text);
      return zk_kit_chain(frame, "KITCHN1B", &ws.text);
    case kKitChainSized:
      if (plan.count == 1) return zk_kit_chain(frame, "KITCHN2", item(0, size));
      if (plan.count == 2) return zk_kit_chain(frame, "KITCHN2", item(0, size), item(1, size));
      return zk_kit_chain(frame, "KITCHN2", item(0, size), item(1, size), item(2, size));
    case kKitChainRelay: {
      ZkKitItem relayed{ws.area, 8};
      std::memcpy(ws.area, "RELAYED!", 8);
      if (plan.count == 1) return zk_kit_chain(frame, "KITCHNR", relayed);
      return zk_kit_chain(frame, "KITCHNR", relayed, ZkKitItem{ws.area + 8, 128});
    }
    case kKitChainByValue:
      return zk_kit_chain(frame, "KITCHNV", zk_kit_value(kKitChainValue4),
                          zk_kit_value(kKitChainValue12), item(0, 8), item(1, 8), item(2, 8),
                          item(3, 8), item(4, 8));
    default:
      return ws.counter;
  }
}

}  // namespace

ZK_KIT_ENTRY int32_t KITCHN1(ZK_KIT_ARGS) {
  return zk_kit_run(kitchn1, two_params.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const auto& plan = *static_cast<const KitChainPlan*>(linkage[0]);
                      auto* report = static_cast<KitChainReport*>(linkage[1]);
                      ++ws.counter;
                      std::memcpy(report->text, ws.text, sizeof ws.text);
                      report->counter = ws.counter;
                      if (plan.action == kKitChainReport) return ws.counter;
                      int32_t rc = chain(frame, plan);
                      report->returned = 1;
                      return rc;
                    });
}

ZK_KIT_ENTRY int32_t KITCHN1B(ZK_KIT_ARGS) {
  return zk_kit_run(kitchn1b, one_param.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      bool chained = linkage[0] && std::memcmp(linkage[0], "CHAINED!", 8) == 0;
                      return (chained ? 100 : 0) + frame.argc16;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITCHN1)
ZK_KIT_NAME(KITCHN1B)
ZK_KIT_ENTRY_NAMES_END;
