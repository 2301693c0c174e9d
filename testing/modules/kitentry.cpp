// KITENTRY: programs that run the entry protocol of compiled programs.
//   KITENTRY(&calls, text[8])  working storage: 8 bytes of text with the VALUE "XYXYX" (fill 0)
//                              and a call counter (VALUE 0). Adds 1 to the counter, copies the
//                              text out, then changes its first byte to 'a' + counter; answers
//                              and stores the counter. Announced (first entry is told).
//   KITTYPE(&a, &b, &c)        three parameters; stores into the first the mask of the linkage
//                              slots that are bound (bit i: slot i) and answers the number of
//                              parameters received.
//   KITVAL(value, &item)       a by-value 32-bit item and one by reference; answers their sum.
//   KITSELF()                  cancels itself while it runs (CBL_CANCEL, physical).
//   KITALL()                   cancels every program (CBL_CANCEL bit 31); answers the status.
//   KITA(&depth) -> KITB(&depth) -> KITC(&depth)
//                              each stores its depth (1, 2, 3) and CALLs the next; KITC calls
//                              "KITNONE", which no search finds.
#include <cstdint>
#include <mutex>

#include "cobcall.h"
#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {

struct Storage {
  char text[8];
  int32_t counter;
};
Storage ws;
std::mutex ws_lock;
const unsigned char ws_image[] = {0x83, 0x05, 0x01, 'X', 'Y', 0x87};
ZkKitProgram kitentry = zk_kit_program("KITENTRY\0", reinterpret_cast<unsigned char*>(&ws),
                                       sizeof ws, ws_image, 0, kHdrAnnounce);
constexpr auto kitentry_params = zk_kit_params<2>();

unsigned char type_ws[4];
const unsigned char empty_image[] = {0x87};
ZkKitProgram kittype = zk_kit_program("KITTYPE\0", type_ws, sizeof type_ws, empty_image, 0);
constexpr auto kittype_params = zk_kit_params<3>();

unsigned char val_ws[4];
ZkKitProgram kitval = zk_kit_program("KITVAL\0", val_ws, sizeof val_ws, empty_image, 0);
// Consecutive slots from slot 0, with sizes and flags: a 4-byte item by value, an item by
// reference.
const unsigned char kitval_params[] = {
    2, 0, 0x06, 0,           // two parameters; consecutive, sized, by-value honoured
    0, 0,                    // first slot 0
    4, 0, 0, 0, 0x00, 0x80, 0, 0,  // 4 bytes, by value
    4, 0, 0, 0, 0, 0, 0, 0,        // 4 bytes, by reference
};

unsigned char chain_ws[3][4];
ZkKitProgram kita = zk_kit_program("KITA\0", chain_ws[0], 4, empty_image, 0);
ZkKitProgram kitb = zk_kit_program("KITB\0", chain_ws[1], 4, empty_image, 0);
ZkKitProgram kitc = zk_kit_program("KITC\0", chain_ws[2], 4, empty_image, 0);
constexpr auto one_param = zk_kit_params<1>();

unsigned char self_ws[4];
ZkKitProgram kitself = zk_kit_program("KITSELF\0", self_ws, sizeof self_ws, empty_image, 0);
constexpr auto no_params = zk_kit_params<0>();

int32_t deeper(ProgramFrame& frame, void** linkage, int32_t depth, const char* next) {
  auto* d = static_cast<int32_t*>(linkage[0]);
  *d = depth;
  return zk_kit_call(frame, next, d);
}

}  // namespace

ZK_KIT_ENTRY int32_t KITENTRY(ZK_KIT_ARGS) {
  return zk_kit_run(kitentry, kitentry_params.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame&) -> int32_t {
                      std::lock_guard<std::mutex> hold(ws_lock);  // threads may run it at once
                      int32_t n = ++ws.counter;
                      if (linkage[0]) *static_cast<int32_t*>(linkage[0]) = n;
                      if (linkage[1]) std::memcpy(linkage[1], ws.text, sizeof ws.text);
                      ws.text[0] = static_cast<char>('a' + n);
                      return n;
                    });
}

ZK_KIT_ENTRY int32_t KITTYPE(ZK_KIT_ARGS) {
  return zk_kit_run(kittype, kittype_params.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      int32_t mask = 0;
                      for (int i = 0; i < 3; ++i) {
                        if (linkage[i]) mask |= 1 << i;
                      }
                      if (linkage[0]) *static_cast<int32_t*>(linkage[0]) = mask;
                      return frame.argc16;
                    });
}

ZK_KIT_ENTRY int32_t KITVAL(ZK_KIT_ARGS) {
  return zk_kit_run(kitval, kitval_params, ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    int32_t value, item;
    std::memcpy(&value, linkage[0], sizeof value);
    std::memcpy(&item, linkage[1], sizeof item);
    return value + item;
  });
}

ZK_BIND_STUB(CBL_CANCEL);

ZK_KIT_ENTRY int32_t KITSELF(ZK_KIT_ARGS) {
  return zk_kit_run(kitself, no_params.data(), ZK_KIT_ARGV,
                    [](void**, ProgramFrame&) { return CBL_CANCEL(0x1, "KITSELF "); });
}

unsigned char all_ws[4];
ZkKitProgram kitall = zk_kit_program("KITALL\0", all_ws, sizeof all_ws, empty_image, 0);

ZK_KIT_ENTRY int32_t KITALL(ZK_KIT_ARGS) {
  return zk_kit_run(kitall, no_params.data(), ZK_KIT_ARGV,
                    [](void**, ProgramFrame&) { return CBL_CANCEL(0x80000000u, " "); });
}

ZK_KIT_ENTRY int32_t KITA(ZK_KIT_ARGS) {
  return zk_kit_run(kita, one_param.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) { return deeper(frame, linkage, 1, "KITB"); });
}
ZK_KIT_ENTRY int32_t KITB(ZK_KIT_ARGS) {
  return zk_kit_run(kitb, one_param.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) { return deeper(frame, linkage, 2, "KITC"); });
}
ZK_KIT_ENTRY int32_t KITC(ZK_KIT_ARGS) {
  return zk_kit_run(kitc, one_param.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) { return deeper(frame, linkage, 3, "KITNONE"); });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITENTRY)
ZK_KIT_NAME(KITTYPE)
ZK_KIT_NAME(KITVAL)
ZK_KIT_NAME(KITSELF)
ZK_KIT_NAME(KITALL)
ZK_KIT_NAME(KITA)
ZK_KIT_NAME(KITB)
ZK_KIT_NAME(KITC)
ZK_KIT_ENTRY_NAMES_END;
