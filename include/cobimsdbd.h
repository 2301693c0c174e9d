/* The items of the IMS side's DBD definition modules: ZKIMSDI3, which reads the DBD generation
   data file DBDGEN2.DAT of each IMS library, and ZKIMSDI2, the DBD definition cache in front of
   it, which takes the same items and answers GU, STN</SLIB and the GN calls after them from
   memory once an OPEN has sized the cache. Both are programs called by name (cobcall.h), loaded
   along the program search path, not part of the run-time library:

     CALL "ZKIMSDI2" USING function, status, record

   The outcome is in the status alone, never in the return code. */
#ifndef COBIMSDBD_H
#define COBIMSDBD_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DBD_FUNCTION_SIZE = 4,      /* "GU  ", "GN  ", "STN<", "OPEN", "CLOS", ... */
  DBD_SLIB_FUNCTION_SIZE = 6, /* "SLIB" and a two-digit library number */
  DBD_STATUS_SIZE = 2,        /* "00", "10" end, "23" not found, "47" no position, "86" */
  DBD_RECORD_SIZE = 200,      /* one DBDGEN2.DAT record */
  DBD_KEY_SIZE = 18           /* DBD name (8), segment name (8), record kind, subkind */
};

#ifdef __cplusplus
}
#endif

#endif
