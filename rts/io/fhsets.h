// File-handler settings and small file entries (declarations public: cobbytefile.h): the tunables
// the external file handler reads through entries, the date, time and size of a byte-stream file,
// a locale compare, the calling program's file-handler mark, and entries kept for programs of
// older run-time systems, which do nothing.
//
// Owns no state and no lock; zK_GETFILEINFO takes fh_monitor through the byte-stream files.
#pragma once

#include "cobbytefile.h"
