/* The second phase of the MFS format generator, FMTGENB: a program loaded along the program
   search path and called by name (cobcall.h) after the first phase has appended its intermediate
   records to a virtual heap (cobheap.h):

     CALL "FMTGENB" USING handle, end-offset, record-count, opctl-tables, directory, ide-name

   It reads the records from offset 0 up to the end offset and writes the control blocks of the
   format set as files (extensions MOD, DOF, DIF and MID) into the directory, or, when that is
   blank, into the directory the environment variable KS_MFSLIB names (else the current one);
   the files of a call reach their names together, once all of them are written: a call that
   fails leaves the directory as it found it. Each file put in place is also named in the IDE
   support file (extension MFSX), opened at the first block of the process and closed when the
   program is cancelled. Console lines tell what was built and what failed. */
#ifndef COBFMTGENB_H
#define COBFMTGENB_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameters, all by reference. */
enum {
  FMTGENB_HANDLE_SIZE = 2,      /* native: the heap's handle */
  FMTGENB_END_SIZE = 4,         /* native: the heap offset behind the last record */
  FMTGENB_COUNT_SIZE = 2,       /* big-endian: the number of records in the heap */
  FMTGENB_OPCTL_TABLE = 443,    /* a count byte, then that many tables of 443 bytes */
  FMTGENB_DIRECTORY_SIZE = 300, /* characters; the first 260 are used, blanks: the default */
  FMTGENB_IDE_NAME_SIZE = 260   /* characters: a file whose base name names the IDE file */
};

/* Return codes: 0 done; 8 a work buffer or table too small, or a record, name or OPCTL table
   refused; 12 a heap read failed; any other value the failing file routine's status. */
enum {
  FMTGENB_DONE = 0,
  FMTGENB_REFUSED = 8,
  FMTGENB_HEAP_FAILED = 12
};

#ifdef __cplusplus
}
#endif

#endif
