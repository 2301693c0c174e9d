// KITCHN2: the target side of the CHAIN kit (see kitchain.h).
//   KITCHN2(&item...)     up to eight items by reference: counts its call in its working
//                         storage and leaves that and what it received in the seen record;
//                         answers 40 plus the number of parameters received.
//   KITCHNV(v4, v12, &item x 5)
//                         a 4-byte and a 12-byte item by value, then five items by reference:
//                         leaves what it received (the values copied) in the seen record;
//                         answers 50 plus the number of parameters received.
//   KITCHNR(&text, &other)
//                         CHAINs "KITCHN2" USING the text it received (8 bytes) and four 8-byte
//                         items of its own, all 'p', 'q', 'r' and 's'.
//   KITCHN2B()            answers its call count (working storage, VALUE 0).
//   kit_chain_seen()      the address of the seen record (zero when the module is loaded).
#include <cstdint>
#include <cstring>

#include "cobkit_prog.h"
#include "modules/kitchain.h"

ZK_KIT_MODULE();

namespace {

KitChainSeen seen;

const unsigned char empty_image[] = {0x87};

int32_t target_counter;
ZkKitProgram kitchn2 =
    zk_kit_program("KITCHN2\0", reinterpret_cast<unsigned char*>(&target_counter),
                   sizeof target_counter, empty_image, 0);
constexpr auto eight_params = zk_kit_params<8>();

unsigned char value_ws[4];
ZkKitProgram kitchnv = zk_kit_program("KITCHNV\0", value_ws, sizeof value_ws, empty_image, 0);
// Consecutive slots from slot 0, with sizes and flags: 4 and 12 bytes by value, then five items
// of 8 bytes by reference.
const unsigned char kitchnv_params[] = {
    7, 0, 0x06, 0,  // seven parameters; consecutive, sized, by-value honoured
    0, 0,           // first slot 0
    4, 0, 0, 0, 0x00, 0x80, 0, 0,   // 4 bytes, by value
    12, 0, 0, 0, 0x00, 0x80, 0, 0,  // 12 bytes, by value
    8, 0, 0, 0, 0, 0, 0, 0,         // by reference
    8, 0, 0, 0, 0, 0, 0, 0,
    8, 0, 0, 0, 0, 0, 0, 0,
    8, 0, 0, 0, 0, 0, 0, 0,
    8, 0, 0, 0, 0, 0, 0, 0,
};

unsigned char relay_ws[32];
ZkKitProgram kitchnr = zk_kit_program("KITCHNR\0", relay_ws, sizeof relay_ws, empty_image, 0);
constexpr auto two_params = zk_kit_params<2>();

int32_t counter_ws;
ZkKitProgram kitchn2b = zk_kit_program("KITCHN2B\0", reinterpret_cast<unsigned char*>(&counter_ws),
                                       sizeof counter_ws, empty_image, 0);

// Records a run: its parameters and how many frames the chain holds below its own.
void record(void** linkage, const ProgramFrame& frame) {
  ++seen.entries;
  seen.received = frame.argc16;
  seen.below = 0;
  for (const ProgramFrame* f = frame.link; f; f = f->link) ++seen.below;
  for (int i = 0; i < 8; ++i) seen.items[i] = i < frame.argc16 ? linkage[i] : nullptr;
}

}  // namespace

ZK_KIT_ENTRY KitChainSeen* kit_chain_seen() { return &seen; }

ZK_KIT_ENTRY int32_t KITCHN2(ZK_KIT_ARGS) {
  return zk_kit_run(kitchn2, eight_params.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      record(linkage, frame);
                      seen.runs = ++target_counter;
                      return 40 + frame.argc16;
                    });
}

ZK_KIT_ENTRY int32_t KITCHNV(ZK_KIT_ARGS) {
  return zk_kit_run(kitchnv, kitchnv_params, ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      record(linkage, frame);
                      // The by-value slots address the argument list, which goes with the call.
                      std::memset(seen.values, 0, sizeof seen.values);
                      if (linkage[0]) std::memcpy(seen.values[0], linkage[0], 4);
                      if (linkage[1]) std::memcpy(seen.values[1], linkage[1], 12);
                      seen.items[0] = seen.items[1] = nullptr;
                      return 50 + frame.argc16;
                    });
}

ZK_KIT_ENTRY int32_t KITCHNR(ZK_KIT_ARGS) {
  return zk_kit_run(kitchnr, two_params.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      for (int i = 0; i < 4; ++i) std::memset(relay_ws + 8 * i, 'p' + i, 8);
                      return zk_kit_chain(frame, "KITCHN2", ZkKitItem{linkage[0], 8},
                                          ZkKitItem{relay_ws, 8}, ZkKitItem{relay_ws + 8, 8},
                                          ZkKitItem{relay_ws + 16, 8}, ZkKitItem{relay_ws + 24, 8});
                    });
}

ZK_KIT_ENTRY int32_t KITCHN2B(ZK_KIT_ARGS) {
  return zk_kit_run(kitchn2b, nullptr, ZK_KIT_ARGV,
                    [](void**, ProgramFrame&) -> int32_t { return ++counter_ws; });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITCHN2)
ZK_KIT_NAME(KITCHNV)
ZK_KIT_NAME(KITCHNR)
ZK_KIT_NAME(KITCHN2B)
ZK_KIT_ENTRY_NAMES_END;
