// IMSAPPZ: a fake COBOL application program that lies apart from the other fakes, in the IMS
// component's directory of the forwarder's tests, so that it is found only through the program
// directory list that the forwarder extends (imsapp.h).
#include "imsapp.h"

ZK_IMS_APP(IMSAPPZ, 0, 0);
