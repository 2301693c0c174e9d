// DBUTIL: a fake COBOL application program under the name the entry driver never examines; it
// carries the code-set attribute, so an examination would show (imsapp.h).
#include "imsapp.h"

ZK_IMS_APP(DBUTIL, 0, 0x80);
