// IMSAPPM: a fake COBOL application program with addressing-mode bit 0x100 (imsapp.h).
#include "imsapp.h"

ZK_IMS_APP(IMSAPPM, 0x100, 0);
