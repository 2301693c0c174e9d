// The I/O trace of ZKIMSIOM: the trace lines and the trace records.
#include "ims/dbio/iom.h"

void iom_trace_line(Iom&, unsigned char*) {}
void iom_trace_before(Iom&, unsigned char*) {}
void iom_trace_after(Iom&, unsigned char*) {}
