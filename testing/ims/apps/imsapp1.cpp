// IMSAPP1: a fake COBOL application program with a second entry DLITCBL (imsapp.h).
#include "imsapp.h"

ZK_KIT_MODULE();

namespace {
unsigned char g_ws[1];
ZkKitProgram g_program =
    zk_kit_program("IMSAPP1\0DLITCBL\0", g_ws, sizeof g_ws, imsapp::kNoValues, 0);
}  // namespace

ZK_IMS_APP_ENTRY(IMSAPP1, g_program);
ZK_IMS_APP_ENTRY(DLITCBL, g_program);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(IMSAPP1)
ZK_KIT_NAME(DLITCBL)
ZK_KIT_ENTRY_NAMES_END;
