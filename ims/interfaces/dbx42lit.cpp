// DBX42LIT: CALL "DBX42LIT" USING key (10 characters), answer. Writes the key's literal answer
// (dbx42lit.h), exactly its width, into the answer; an unknown key writes nothing. The module
// keeps no state and calls nothing, so a CANCEL changes nothing it answers.
#include "cobkit_prog.h"
#include "dbx42lit.h"

ZK_KIT_MODULE();

namespace {

unsigned char g_ws[1];
const unsigned char kNoValues[] = {0x87};
ZkKitProgram g_program = zk_kit_program("DBX42LIT\0", g_ws, sizeof g_ws, kNoValues, 0);
constexpr auto kParams = zk_kit_params<2>();

}  // namespace

ZK_KIT_ENTRY int32_t DBX42LIT(ZK_KIT_ARGS) {
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame&) -> int32_t {
                      if (!linkage[0] || !linkage[1]) return 0;
                      const dbx42lit::Literal* l =
                          dbx42lit::find(static_cast<const char*>(linkage[0]));
                      if (l) std::memcpy(linkage[1], l->answer.data(), l->answer.size());
                      return 0;
                    },
                    false);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42LIT)
ZK_KIT_ENTRY_NAMES_END;
