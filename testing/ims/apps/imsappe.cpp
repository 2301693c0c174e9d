// IMSAPPE: a fake COBOL application program with the code-set attribute (imsapp.h).
#include "imsapp.h"

ZK_IMS_APP(IMSAPPE, 0, 0x80);
