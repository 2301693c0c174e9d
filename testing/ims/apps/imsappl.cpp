// IMSAPPL: a fake COBOL application program with a second entry whose name is longer than the
// 30-character buffer in which the entry driver browses entry names (imsapp.h).
#include "imsapp.h"

ZK_KIT_MODULE();

namespace {
unsigned char g_ws[1];
ZkKitProgram g_program = zk_kit_program("IMSAPPL\0IMSAPPL-ENTRY-NAME-LONGER-THAN-THIRTY\0", g_ws,
                                        sizeof g_ws, imsapp::kNoValues, 0);
}  // namespace

ZK_IMS_APP_ENTRY(IMSAPPL, g_program);
ZK_IMS_APP_ENTRY(IMSAPPL0LONG, g_program);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(IMSAPPL)
ZK_KIT_NAME_AS(IMSAPPL0LONG, "IMSAPPL-ENTRY-NAME-LONGER-THAN-THIRTY")
ZK_KIT_ENTRY_NAMES_END;
