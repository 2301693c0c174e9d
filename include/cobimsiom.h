/* The request of the database I/O module of the IMS side, ZKIMSIOM: every file operation of a
   database, index or library file passes through the module's one entry, a program called by
   name (cobcall.h) with the 9-byte request and, for the file classes, the file control block
   (cobextfh.h). The module is loaded along the program search path, not part of the run-time
   library:

     CALL "ZKIMSIOM" USING request, block

   The outcome of a file operation is in the request's status and the block's file status, never
   in the return code: 0, or 8 for module control 05. */
#ifndef COBIMSIOM_H
#define COBIMSIOM_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The request: offsets and classes. */
enum {
  IOM_REQUEST_SIZE = 9,
  IOM_CLASS = 0,       /* 1: the kind of request (below) */
  IOM_FUNCTION = 1,    /* 1: the handler's operation byte, or a module-control sub-function */
  IOM_REMOTE = 2,      /* 1: 'Y' for a file of the remote file server */
  IOM_LENGTH = 3,      /* 4: big-endian record length after a read */
  IOM_STATUS = 7,      /* 2: the file status after the call */

  IOM_CLASS_DATABASE = 0xDA,   /* database data or index file */
  IOM_CLASS_CONTROL = 0xDB,    /* module control; the sub-function in IOM_FUNCTION */
  IOM_CLASS_PLAIN = 0xDC,      /* plain handler call: the block's status only */
  IOM_CLASS_LIBRARY = 0xDD,    /* library or system file */
  IOM_CLASS_UNTRACED = 0xDE,   /* database file, never traced */
  IOM_CLASS_REMOTE_LIB = 0xDF, /* library file whose name may name the remote file server */
  IOM_CLASS_STANDARD = 0xFA    /* the two request bytes are the operation code */
};

#ifdef __cplusplus
}
#endif

#endif
