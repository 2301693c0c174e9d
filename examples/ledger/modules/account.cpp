// ACCOUNT: adds the amount passed to the balance it keeps in its working storage (initially 0,
// from its VALUE clause) and hands the new balance back; answers how many postings it has had.
#include "cobkit_prog.h"

ZK_KIT_MODULE();

namespace {

struct Storage {
  int32_t balance;
  int32_t postings;
};
Storage ws;
// VALUE 0 for both items: eight zero bytes.
const unsigned char ws_image[] = {0x87};
ZkKitProgram account = zk_kit_program("ACCOUNT\0", reinterpret_cast<unsigned char*>(&ws),
                                      sizeof ws, ws_image, 0);
constexpr auto account_params = zk_kit_params<2>();

}  // namespace

ZK_KIT_ENTRY int32_t ACCOUNT(ZK_KIT_ARGS) {
  return zk_kit_run(account, account_params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    ws.balance += *static_cast<int32_t*>(linkage[0]);
    *static_cast<int32_t*>(linkage[1]) = ws.balance;
    return ++ws.postings;
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ACCOUNT)
ZK_KIT_ENTRY_NAMES_END;
