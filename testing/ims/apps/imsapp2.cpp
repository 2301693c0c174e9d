// IMSAPP2: a fake COBOL application program without DLITCBL (imsapp.h).
#include "imsapp.h"

ZK_IMS_APP(IMSAPP2, 0, 0);
