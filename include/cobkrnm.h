/* The public entries of the COBOL run-time library libcobkrnm for C callers, by service. Compiled
   modules also use cobgen.h (the entries of generated code and of their binding layer) and
   cobmodule.h (the records they carry). */
#ifndef COBKRNM_H
#define COBKRNM_H

#include "cobbase.h"
#include "cobinit.h"
#include "cobexit.h"
#include "coberror.h"
#include "cobmsg.h"
#include "cobcmdln.h"
#include "cobenviron.h"
#include "cobconfig.h"
#include "cobmem.h"
#include "cobcall.h"
#include "cobtrace.h"
#include "cobfname.h"
#include "cobdscan.h"
#include "cobos.h"
#include "coboserr.h"
#include "cobinstal.h"
#include "cobchar.h"
#include "cobnls.h"
#include "cobtime.h"
#include "coblib.h"
#include "cobcompat.h"
#include "cobsignal.h"
#include "cobserver.h"
#include "cobextfh.h"
#include "cobproginf.h"
#include "cobthread.h"
#include "cobfloat.h"
#include "cobfile.h"
#include "cobbytefile.h"
#include "cobextern.h"
#include "cobsync.h"
#include "cobrunit.h"
#include "cobdebug.h"
#include "cobtyped.h"

#endif
