/* The DL/I interface in the AER form and the resource-recovery entries of the IMS side, entries of
   the module DLIAERX: programs called by name (cobcall.h), all items by reference, the module
   loaded along the program search path, not part of the run-time library. The module's own
   name, called once, makes the entries known by name.

     CALL "AERTDLI" USING function, aib [, io-area [, ssa ...]]         (plain form)
     CALL "AERTDLI" USING count, function, aib [, io-area [, ssa ...]]  (count form)
     CALL "SRRCMIT" USING rc    (also "ATRCMIT": commit)
     CALL "SRRBACK" USING rc    (also "ATRBACK": back out)

   count is a big-endian fullword from 2 to 18 that counts the items after it; a plain-form call
   passes at most 18 items. The functions "CIMS" (subfunction "INIT    ", "TERM    " or
   "TALL    " in the AIB) open and close the session of the process, "APSB" (the PSB name as the
   AIB's resource name) and "DPSB" allocate and release its PSB, and every other function is a
   DL/I call made through AIBTDLI once a PSB is allocated. The outcome is in the AIB's return and
   reason codes (big-endian fullwords), never in the return code; wrong items show the window
   "DL0262" and leave the AIB untouched. rc receives the result of commit or backout as a
   big-endian fullword: 0, or the session module's return code; 0 without a session. */
#ifndef COBAERTDLI_H
#define COBAERTDLI_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* AIB offsets AERTDLI reads and writes. */
enum {
  AER_AIB_SIZE = 128,
  AER_AIB_LENGTH = 8,       /* 4: big-endian; CIMS needs at least AER_AIB_SIZE */
  AER_AIB_SUBFUNCTION = 12, /* 8: CIMS */
  AER_AIB_RESOURCE = 20,    /* 8: the PSB name of APSB */
  AER_AIB_RETURN = 64,      /* 4: big-endian */
  AER_AIB_REASON = 68       /* 4: big-endian */
};

/* The return and reason codes of the session requests. */
enum {
  AER_RC_PARAMETER = 0x104,      /* with the reasons below */
  AER_RSN_NO_PSB = 0x20C,        /* a DL/I call before APSB */
  AER_RSN_SUBFUNCTION = 0x218,   /* CIMS with another subfunction */
  AER_RSN_AIB_LENGTH = 0x228,    /* CIMS with an AIB shorter than 128 bytes */
  AER_RSN_PSB_ALLOCATED = 0x48C, /* APSB while a PSB is allocated */
  AER_RC_REFUSED = 0x108,        /* with the reasons below */
  AER_RSN_SIGN_ON = 0x010,       /* the session module refused the sign-on */
  AER_RSN_NOT_SCHEDULED = 0x304, /* the PSB could not be scheduled (return code 12) */
  AER_RSN_NO_PSB_NAME = 0x494    /* APSB without a PSB name */
};

#ifdef __cplusplus
}
#endif

#endif
