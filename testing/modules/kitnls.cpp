// KITNLS: programs that read and set their national conventions through CBL_NLS_INFO.
//   KITNLS(&function, &item, value[8])   compiled for national-language support (compile flag
//                                        0x0020); as compiled: decimal point '#', separator ',',
//                                        currency sign "$". Answers CBL_NLS_INFO(function, item,
//                                        value) on its own header.
//   KITNLSP(&function, &item, value[8])  the same without national-language support.
#include <cstdint>

#include "cobkit_prog.h"
#include "cobnls.h"

ZK_KIT_MODULE();

namespace {

const unsigned char empty_image[] = {0x87};
constexpr auto three_params = zk_kit_params<3>();

ZkKitProgram nls_program(const char* names, unsigned char* data, uint16_t compile_flags) {
  ZkKitProgram p = zk_kit_program(names, data, 4, empty_image, 0);
  p.header.compile_flags = compile_flags;
  p.header.decimal_point = '#';
  p.header.separator = ',';
  p.header.currency_sign[0] = '$';
  return p;
}

unsigned char nls_ws[4];
ZkKitProgram kitnls = nls_program("KITNLS\0", nls_ws, 0x0020);
unsigned char plain_ws[4];
ZkKitProgram kitnlsp = nls_program("KITNLSP\0", plain_ws, 0);

int32_t info(void** linkage, ProgramFrame&) {
  return CBL_NLS_INFO(*static_cast<int32_t*>(linkage[0]), *static_cast<int32_t*>(linkage[1]),
                      static_cast<char*>(linkage[2]));
}

}  // namespace

ZK_BIND_STUB(CBL_NLS_INFO);

ZK_KIT_ENTRY int32_t KITNLS(ZK_KIT_ARGS) {
  return zk_kit_run(kitnls, three_params.data(), ZK_KIT_ARGV, info);
}

ZK_KIT_ENTRY int32_t KITNLSP(ZK_KIT_ARGS) {
  return zk_kit_run(kitnlsp, three_params.data(), ZK_KIT_ARGV, info);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITNLS)
ZK_KIT_NAME(KITNLSP)
ZK_KIT_ENTRY_NAMES_END;
