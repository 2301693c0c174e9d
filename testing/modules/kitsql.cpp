// KITSQL: a support program and its entries.
//   KITSQL()     runs the entry protocol and answers 0 (so that it gets its program record).
//   SQLOPEN()    answers 1; SQLFETCH() answers 2.
#include <cstdint>

#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {
unsigned char ws[4];
const unsigned char ws_image[] = {0x87};
ZkKitProgram kitsql = zk_kit_program("KITSQL\0", ws, sizeof ws, ws_image, 0);
constexpr auto no_params = zk_kit_params<0>();
}  // namespace

ZK_KIT_ENTRY int32_t KITSQL(ZK_KIT_ARGS) {
  return zk_kit_run(kitsql, no_params.data(), ZK_KIT_ARGV, [](void**, ProgramFrame&) { return 0; });
}
ZK_KIT_ENTRY int32_t SQLOPEN() { return 1; }
ZK_KIT_ENTRY int32_t SQLFETCH() { return 2; }

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITSQL)
ZK_KIT_NAME(SQLOPEN)
ZK_KIT_NAME(SQLFETCH)
ZK_KIT_ENTRY_NAMES_END;
