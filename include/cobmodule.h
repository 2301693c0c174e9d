/* The records a compiled module carries for the run-time loader: the module information record
   exported as "_zKdllinfo", its record of defaults and entry descriptors, the entry-name table
   and the run-time requirement record that follows it. 64-bit forms: addresses are 8 bytes, the
   other fields keep their width. */
#ifndef COBMODULE_H
#define COBMODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define COBMODULE_ASSERT(e, m) static_assert(e, m)
extern "C" {
#else
#define COBMODULE_ASSERT(e, m) _Static_assert(e, m)
#endif

typedef void (*cob_module_proc_t)(void);

/* An entry descriptor: flags 0x44 make a placeholder entry. */
typedef struct DllEntryDescriptor {
  uint32_t flags;
  const char* name;
  void* address;
  const char* module_name;
} DllEntryDescriptor;

/* The record of defaults: its third word names the module's default entry. */
typedef struct DllDefaults {
  int32_t word0;      /* 0 */
  int32_t word1;      /* -1 */
  const char* default_entry;
  int32_t word3;
  int32_t word4;
  int32_t word5;
} DllDefaults;

typedef struct DllInfo {
  uint32_t flags;                /* DLLINFO_* */
  uint32_t reserved1;
  const char* module_name;       /* for load errors; may be null */
  cob_module_proc_t* init_list;  /* null-terminated, run once at registration */
  cob_module_proc_t* term_list;  /* null-terminated, run once at release */
  DllDefaults* defaults;
  DllEntryDescriptor** entry_list; /* null-terminated, or null */
  void** module_cell;            /* the loader stores its record of the module here */
  uint32_t reserved2;
} DllInfo;
COBMODULE_ASSERT(offsetof(DllInfo, module_name) == 8, "module name at 8");
COBMODULE_ASSERT(offsetof(DllInfo, init_list) == 16, "initialisers at 16");
COBMODULE_ASSERT(offsetof(DllInfo, term_list) == 24, "terminators at 24");
COBMODULE_ASSERT(offsetof(DllInfo, defaults) == 32, "defaults at 32");
COBMODULE_ASSERT(offsetof(DllInfo, entry_list) == 40, "descriptors at 40");
COBMODULE_ASSERT(offsetof(DllInfo, module_cell) == 48, "module cell at 48");
COBMODULE_ASSERT(offsetof(DllInfo, reserved2) == 56 && sizeof(DllInfo) == 64, "size 64");
COBMODULE_ASSERT(offsetof(DllDefaults, default_entry) == 8 && sizeof(DllDefaults) == 32,
                 "defaults layout");

enum {
  DLLINFO_FORMAT = 0x01000000,     /* the lowest valid format word */
  DLLINFO_FORMAT_LIMIT = 0x01FFFFFF,
  DLLINFO_PLAIN_MODULE = 0x00080000,
  DLLINFO_INIT_DONE = 0x00100000,
  DLLINFO_TERM_DONE = 0x00200000,
  DLLINFO_ENTRIES_DONE = 0x00400000,
  DLLINFO_ORDINARY_LIBRARY = 0x00800000
};

/* The entry-name table: records of a kind byte (0x20 a program entry), an 8-byte little-endian
   entry address and the name with one leading "_", NUL-terminated; a kind byte 0 ends it. The
   run time sets the first byte to 0 once the table is registered. Records are not aligned. */
enum {
  ENTRYNAME_KIND = 0,
  ENTRYNAME_ADDRESS = 1,
  ENTRYNAME_NAME = 9,
  ENTRYNAME_PROGRAM = 0x20
};

/* The run-time requirement record, directly after the table's end byte (not aligned). */
typedef struct RtsRequirement {
  uint8_t letter_flags;   /* 1 threading letter M, 2 variant D, 4 and 8: the letters required */
  uint8_t version_mode;   /* 0 or 1 any version; 4 at least, 8 at most */
  uint8_t major;
  uint8_t minor;
  uint8_t module_flags[4]; /* little-endian; bit 0: DLLINFO_PLAIN_MODULE at attach */
} RtsRequirement;
COBMODULE_ASSERT(sizeof(RtsRequirement) == 8, "requirement record of 8 bytes");

#ifdef __cplusplus
}
#endif

#endif
