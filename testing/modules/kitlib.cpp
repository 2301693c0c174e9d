// KITLIB: programs that call the small library routines as their caller, so that the routines see
// a program's header and frames.
//   KITLIB()                  answers 0; calling it loads the module and makes its other
//                             programs known by name
//   KITCB(display, binary, &digits, &bytes)
//                             compiled with the flags 0x83: answers x"CB" of its parameters
//   KITCD(&sign, display, packed, &digits, &bytes)
//                             compiled with the flag 0x01: answers x"CD" of its parameters
//   KITPTR(&op, cell, &pointer)
//                             keeps its cells in native order (state 0x300): answers _PTRFN1
//                             (op 1) or _PTRFN2 (op 2) of cell and pointer
//   KITARGQ(&number, block)   CALLs KITARGP USING number (4 bytes), block (18 bytes) and a 7-byte
//                             item of its own; answers what KITARGP answers
//   KITARGP(&number, block, item)
//                             answers CBL_ARG_GET_INFO(null, number, block): the information on
//                             its own parameters
#include <cstdint>

#include "coblib.h"
#include "cobkit_prog.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(_zKiD7CB);
ZK_BIND_STUB(_zKiD7CD);
ZK_BIND_STUB(_PTRFN1);
ZK_BIND_STUB(_PTRFN2);
ZK_BIND_STUB(CBL_ARG_GET_INFO);

namespace {

const unsigned char empty_image[] = {0x87};
unsigned char ws[5][8];

ZkKitProgram compiled_with(ZkKitProgram p, uint16_t compile_flags) {
  p.header.compile_flags = compile_flags;
  return p;
}

ZkKitProgram kitcb = compiled_with(zk_kit_program("KITCB\0", ws[0], 8, empty_image, 0), 0x83);
ZkKitProgram kitcd = compiled_with(zk_kit_program("KITCD\0", ws[1], 8, empty_image, 0), 0x01);
ZkKitProgram kitptr = zk_kit_program("KITPTR\0", ws[2], 8, empty_image, 0, 0x300);
ZkKitProgram kitargq = zk_kit_program("KITARGQ\0", ws[3], 8, empty_image, ' ');
ZkKitProgram kitargp = zk_kit_program("KITARGP\0", ws[4], 8, empty_image, 0);
constexpr auto params2 = zk_kit_params<2>();
constexpr auto params3 = zk_kit_params<3>();
constexpr auto params4 = zk_kit_params<4>();
constexpr auto params5 = zk_kit_params<5>();

template <class T>
T* as(void* p) {
  return static_cast<T*>(p);
}

}  // namespace

ZK_KIT_ENTRY int32_t KITLIB() { return 0; }

ZK_KIT_ENTRY int32_t KITCB(ZK_KIT_ARGS) {
  return zk_kit_run(kitcb, params4.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    return _zKiD7CB(as<char>(l[0]), as<uint8_t>(l[1]), as<uint8_t>(l[2]), as<uint8_t>(l[3]));
  });
}

ZK_KIT_ENTRY int32_t KITCD(ZK_KIT_ARGS) {
  return zk_kit_run(kitcd, params5.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    return _zKiD7CD(as<uint8_t>(l[0]), as<char>(l[1]), as<uint8_t>(l[2]), as<uint8_t>(l[3]),
                    as<uint8_t>(l[4]));
  });
}

ZK_KIT_ENTRY int32_t KITPTR(ZK_KIT_ARGS) {
  return zk_kit_run(kitptr, params3.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    if (*as<int32_t>(l[0]) == 1) return _PTRFN1(as<uint8_t>(l[1]), as<void*>(l[2]));
    return _PTRFN2(as<uint8_t>(l[1]), as<void*>(l[2]));
  });
}

ZK_KIT_ENTRY int32_t KITARGQ(ZK_KIT_ARGS) {
  return zk_kit_run(kitargq, params2.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      ZkKitArguments<3> args;
                      args.add(ZkKitItem{l[0], 4});
                      args.add(ZkKitItem{l[1], sizeof(CblArgInfoBlock)});
                      args.add(ZkKitItem{ws[3], 7});
                      void* target = _zKfindp("KITARGP", 0, nullptr, 0);
                      frame.call_descriptor = &args.descriptor.head;
                      int32_t rc = xe_call_c_entry(target, 3, args.words, &args.descriptor.head,
                                                   &frame);
                      frame.call_descriptor = nullptr;
                      return rc;
                    });
}

ZK_KIT_ENTRY int32_t KITARGP(ZK_KIT_ARGS) {
  return zk_kit_run(kitargp, params3.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    return CBL_ARG_GET_INFO(nullptr, as<int32_t>(l[0]), as<CblArgInfoBlock>(l[1]));
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITLIB)
ZK_KIT_NAME(KITCB)
ZK_KIT_NAME(KITCD)
ZK_KIT_NAME(KITPTR)
ZK_KIT_NAME(KITARGQ)
ZK_KIT_NAME(KITARGP)
ZK_KIT_ENTRY_NAMES_END;
