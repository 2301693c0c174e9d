// KITMEM: programs that take memory and thread stores as their caller, so that the routines see a
// program's header, record and frames.
//   KITMEM(&size, &flags, &pointer, &owner)
//                             answers CBL_ALLOC_MEM(&pointer, size, flags); owner receives the
//                             address of the program's own owner list (its record's)
//   KITTSTOR(&flags, &handle) answers CBL_TSTORE_CREATE(&handle, 32, flags)
#include <cstdint>

#include "cobkit_prog.h"
#include "cobmem.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(CBL_ALLOC_MEM);
ZK_BIND_STUB(CBL_TSTORE_CREATE);

namespace {

const unsigned char empty_image[] = {0x87};
unsigned char ws[2][8];

ZkKitProgram kitmem = zk_kit_program("KITMEM\0", ws[0], 8, empty_image, 0);
ZkKitProgram kittstor = zk_kit_program("KITTSTOR\0", ws[1], 8, empty_image, 0);
constexpr auto params2 = zk_kit_params<2>();
constexpr auto params4 = zk_kit_params<4>();

template <class T>
T* as(void* p) {
  return static_cast<T*>(p);
}

}  // namespace

ZK_KIT_ENTRY int32_t KITMEM(ZK_KIT_ARGS) {
  return zk_kit_run(kitmem, params4.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame& frame) {
    *as<void*>(l[3]) = &frame.record->owned;
    return CBL_ALLOC_MEM(as<void*>(l[2]), *as<uint32_t>(l[0]), *as<uint32_t>(l[1]));
  });
}

ZK_KIT_ENTRY int32_t KITTSTOR(ZK_KIT_ARGS) {
  return zk_kit_run(kittstor, params2.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    return CBL_TSTORE_CREATE(as<void*>(l[1]), 32, *as<uint32_t>(l[0]));
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
  ZK_KIT_NAME(KITMEM)
  ZK_KIT_NAME(KITTSTOR)
ZK_KIT_ENTRY_NAMES_END;
