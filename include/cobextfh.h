/* The external file handler bridge: the file control block in its two layouts, the key
   definition block, the compact file definition of older generated code, the operation codes,
   EXTFH and the status routines the handler and its callers use, and x"DC" / x"DD".

   Multi-byte numbers in the blocks are big-endian. The short layout's 4-byte address fields
   (record area, file name, key definition) hold addresses of low storage (cobmem.h): store them
   only with ow_addr32_put and read them with ow_addr32_get. The long layout's address slots are
   8-byte native pointers. */
#ifndef COBEXTFH_H
#define COBEXTFH_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The blocks' offsets and sizes, in one enumeration so that they compare with each other. */
enum {
  /* --- FileControlBlock, short layout (layout byte 0) --- */
  FCD_SIZE_SHORT = 98,
  FCD_STATUS = 0,            /* 2: "nn", or "9" and a binary run-time error number */
  FCD_LAYOUT = 4,            /* 1: 0 short, anything else long */
  FCD_ORGANISATION = 5,      /* 1: 0, 1 sequential; 2 indexed */
  FCD_ACCESS_FLAGS = 6,      /* 1: bit 7, the program handles I/O errors itself */
  FCD_OPEN_MODE = 7,         /* 1: 128 while closed */
  FCD_NAME_LENGTH = 11,      /* 2 */
  FCD_OPEN_FLAGS = 24,       /* 1 */
  FCD_FILE_HANDLE = 28,      /* 4 */
  FCD_GEN_BUILT = 34,        /* 1: set to 1 when a compact definition is expanded */
  FCD_GEN_BYTE_35 = 35,      /* 1: cleared after a generated call whose status is not "0x" */
  FCD_STATUS_TYPE = 33,      /* 1: bit 7, the newer status set */
  FCD_RECORD_LENGTH = 48,    /* 2 */
  FCD_KEY_LENGTH = 54,       /* 2 */
  FCD_RECORD_AREA = 56,      /* 4: low-storage address */
  FCD_FILE_NAME = 60,        /* 4: low-storage address */
  FCD_KEY_DEFINITION = 64,   /* 4: low-storage address of the KeyDefinitionBlock */
  FCD_RELATIVE_RECORD = 72,  /* 4 */
  FCD_SERVER_SESSION = 79,   /* 4 */
  FCD_SERVER_FILE = 83,      /* 2 */
  FCD_NO_ERROR_FLAGS = 89,   /* 1: bit 0, no automatic I/O error */
  FCD_OPEN_FLAGS_EXT = 91,   /* 1 */
  FCD_OLDER_STATUS = 92      /* 1: value 2, the older status set */,

  /* --- FileControlBlock, long layout (layout byte not 0) --------------------------------------- */
  FCD_SIZE_LONG = 216,
  FCDL_STATUS = 0,           /* 2 */
  FCDL_LAYOUT = 4,           /* 1 */
  FCDL_ORGANISATION = 5,     /* 1: as in the short layout */
  FCDL_OPEN_MODE = 7,        /* 1 */
  FCDL_STATUS_TYPE = 20,     /* 1 */
  FCDL_OLDER_STATUS = 24,    /* 1 */
  FCDL_OPEN_FLAGS = 28,      /* 1 */
  FCDL_VARIABLE = 47,        /* 1: non-zero for variable-length records */
  FCDL_SERVER_FILE = 50,     /* 2 */
  FCDL_KEY_OF_REFERENCE = 52, /* 2 */
  FCDL_NAME_LENGTH = 54,     /* 2 */
  FCDL_MAX_RECORD = 56,      /* 4 */
  FCDL_MIN_RECORD = 60,      /* 4 */
  FCDL_KEY_LENGTH = 66,      /* 2 */
  FCDL_RECORD_LENGTH = 88,   /* 4 */
  FCDL_SERVER_SESSION = 100, /* 4 */
  FCDL_RELATIVE_RECORD = 128, /* 8 */
  FCDL_FILE_HANDLE = 152,    /* 4 */
  FCDL_RECORD_AREA = 160,    /* 8: native pointer */
  FCDL_FILE_NAME = 168,      /* 8: native pointer */
  FCDL_KEY_DEFINITION = 184  /* 8: native pointer */,

  /* --- KeyDefinitionBlock ---------------------------------------------------------------------- */
  KDB_KEY_COUNT = 6,         /* 2 */
  KDB_HEADER_SIZE = 14,
  KDB_KEY_SIZE = 16,         /* per key: components (2), first component's offset (2), flags (1) */
  KDB_KEY_COMPONENTS = 0,
  KDB_KEY_FIRST = 2,
  KDB_KEY_FLAGS = 4,
  KDB_KEY_FLAG_SPLIT = 0x40,
  KDB_COMP_SIZE = 10,        /* per component: zero (2), offset in the record (4), length (4) */
  KDB_COMP_OFFSET = 2,
  KDB_COMP_LENGTH = 6,

  /* --- CompactFileDefinition: the short layout's first 47 bytes, with these differences -------- */
  CFD_SIZE = 47,
  CFD_STATUS_ITEM = 2,       /* 2: item index of the program's status item */
  CFD_KEY_TABLE_INFO = 8,    /* 1: bit 7, the key description is item (9-10); else 8-10 the entry */
  CFD_KEY_ITEM = 9,          /* 2 */
  CFD_NAME_ITEM = 13,        /* 2: the file-name item's index; 0 once expanded */
  CFD_NAME_ITEM_MOVED = 18,  /* 2: the index once expanded */
  CFD_BYTE_26 = 26,          /* 1: becomes bytes 52-53 (0, byte 26) of the block */
  CFD_EXPANDED = 28,         /* 4: low-storage address of the expanded block */
  CFD_NUMBER = 36,           /* 4: its low two bytes become bytes 50-51 of the block */
  CFD_RECORD_ITEM = 40,      /* 2 */
  CFD_EXPANDED_SIZE = 184,
  CFD_KEY_ITEM_HEADER = 6,   /* a key item: 6 bytes, a 2-byte word per entry, then the entries */
  CFD_KEY_ENTRY_SIZE = 3,    /* flags and length (1: length = byte & 0x9F), item index (2) */
  CFD_KEY_SPLIT_INDEX = 0xFFFF /* an entry with this index heads a split key */
};

/* Compile-time checks of the layouts: each named offset lies inside its block, and the long
   layout's own places stay clear of the places the callers share. */
#define COBEXTFH_CHECK(name, cond) typedef char cobextfh_check_##name[(cond) ? 1 : -1]
COBEXTFH_CHECK(short_fields, FCD_OLDER_STATUS < FCD_SIZE_SHORT &&
                             FCD_RELATIVE_RECORD + 4 <= FCD_SIZE_SHORT);
COBEXTFH_CHECK(long_fields, FCDL_KEY_DEFINITION + 8 <= FCD_SIZE_LONG);
COBEXTFH_CHECK(long_open_places,
               FCDL_VARIABLE > FCDL_OPEN_FLAGS && FCDL_VARIABLE < FCDL_SERVER_FILE &&
               FCDL_KEY_OF_REFERENCE == FCDL_SERVER_FILE + 2 &&
               FCDL_KEY_OF_REFERENCE + 2 == FCDL_NAME_LENGTH &&
               FCDL_MAX_RECORD == FCDL_NAME_LENGTH + 2 && FCDL_MIN_RECORD == FCDL_MAX_RECORD + 4 &&
               FCDL_MIN_RECORD + 4 <= FCDL_KEY_LENGTH && FCDL_ORGANISATION > FCDL_LAYOUT &&
               FCDL_ORGANISATION < FCDL_OPEN_MODE);
COBEXTFH_CHECK(compact_fields, CFD_RECORD_ITEM + 2 <= CFD_SIZE && CFD_EXPANDED_SIZE >= FCD_SIZE_SHORT);
#undef COBEXTFH_CHECK

/* --- Operation codes: two bytes, passed by address ------------------------------------------- */
enum {
  FH_OP_STANDARD = 0xFA,     /* first byte of the standard operations */
  FH_OP_OPEN_INPUT = 0x00,
  FH_OP_OPEN_OUTPUT = 0x01,
  FH_OP_OPEN_IO = 0x02,
  FH_OP_OPEN_EXTEND = 0x03,
  FH_OP_CLOSE = 0x80,
  FH_OP_WRITE = 0xF3,
  FH_OP_READ_NEXT = 0xF5,
  FH_OP_COMMIT = 0xDC,
  FH_OP_ROLLBACK = 0xDD,
  FH_OP_DC_VALUE = 0x0011,   /* x"DC": the handler answers a value in relative_record */
  FH_OP_DD_VALUE = 0x0012    /* x"DD": the handler takes the value in relative_record */
};

/* Calls the external file handler "zKFH" (found by the program search on the first call, then
   kept) with the two-byte operation code and the block; answers the handler's result. */
COBKRNM_API int32_t EXTFH(unsigned char* opcode, unsigned char* block);
/* The generated-code call: op is the second operation byte. The definition is a whole block when
   the calling program's header says so, else a compact definition, expanded on its first use;
   statuses go back to the program and a failed operation raises the I/O error unless the block
   says the program handles it. ctx null: the calling thread's. */
COBKRNM_API int32_t fh_gen_call(void* ctx, unsigned char* definition, int op);
/* For the handler: sets the block's file status from the thread's error index. */
COBKRNM_API void fh_status_map(void* ctx, unsigned char* block);
/* For the handler: stores the error index of the current operation. */
COBKRNM_API void zK_fh_set_fe_stat(int32_t index);
/* Stores code as the thread's last file error and answers it. */
COBKRNM_API int32_t zK_fh_set_lasterror(int32_t code);
/* Turns a "9"+binary status into two digits in place, when switch Q or the program asks. */
COBKRNM_API void zK_fh_set_id_stat(unsigned char* status);
/* The block's file name as a NUL-terminated name in buffer (260 bytes); "" without a name.
   Answers buffer. */
COBKRNM_API char* fh_fcd_filename(const unsigned char* block, char* buffer);
/* Records the extended error of the block's status and raises the I/O error for the file. */
COBKRNM_API int32_t CBL_FILE_ERROR(unsigned char* block);
/* The address of an entry point by name (loading it when needed), or null. */
COBKRNM_API void* fh_getfuncaddr(const char* name);

/* x"DC": sends operation 0x0011 and copies the low four bytes of relative_record into value;
   status "0", or "9" (value unchanged) when the handler reported an error. */
COBKRNM_API int32_t _zKiD7DC(unsigned char* status, unsigned char* block, unsigned char* value);
/* x"DD": sends operation 0x0012 with value (4 bytes) in relative_record; status as x"DC". The
   block's relative_record is the same afterwards for both. */
COBKRNM_API int32_t _zKiD7DD(unsigned char* status, unsigned char* block, unsigned char* value);

#ifdef __cplusplus
}
#endif

#endif
