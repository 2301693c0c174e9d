// IMSAPPA: a fake COBOL application program with addressing-mode bit 0x200 (imsapp.h).
#include "imsapp.h"

ZK_IMS_APP(IMSAPPA, 0x200, 0);
