// Where the files of the remote file server and the before-image log join the database I/O
// sequence. Neither is built yet: each place leaves the request as the local path has it.
#include "ims/dbio/iom.h"

void iom_open_check_library(Iom&, unsigned char*) {}
void iom_open_check_remote(Iom&, unsigned char*) {}
void iom_remote_after(Iom&, unsigned char*) {}
void iom_log_entry(Iom&, unsigned char*) {}
void iom_log_commit(Iom&, unsigned char*) {}
void iom_control_remote(Iom&) {}
void iom_control_log(Iom&) {}
