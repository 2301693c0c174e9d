/* EXTERNAL data shared by name across the run unit, and program subsystems: groups of loaded
   programs cancelled together. */
#ifndef COBEXTERN_H
#define COBEXTERN_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of CBL_REF_EXT_DATA. */
enum {
  COB_EXTDATA_NO_FOLD = 0x01,   /* the name is taken as written, without folding */
  COB_EXTDATA_REGISTER = 0x02,  /* accepted, changes nothing */
  COB_EXTDATA_FIND_ONLY = 0x04, /* an area that does not exist is not made */
  COB_EXTDATA_SERVER = 0x08     /* the server support registers the area; its address answers */
};

/* The EXTERNAL area of a name, made zero-filled at the first reference: 0 with the area in *area,
   or 1 with *area 0 when none was given (flag COB_EXTDATA_FIND_ONLY, or size -1 for a new name).
   Size -1 takes an existing area whatever its size; another size than the area's is run-time
   error 227; size 0 for a new name is error 105. */
COBKRNM_API int32_t CBL_REF_EXT_DATA(const char* name, void** area, int32_t size, uint32_t flags);
/* Generated code's form: the size a 4-byte big-endian field; answers what was stored in *area. */
COBKRNM_API void* EXTERNL(const char* name, const uint8_t* size, void** area);
/* Folds an EXTERNAL name in place: "-" becomes "_", other bytes lower case. */
COBKRNM_API void ld_extname_fold(char* name);

/* CBL_SUBSYSTEM function 0: declare a subsystem around a program. Numbers big-endian. */
typedef struct SubsystemDeclare {
  uint8_t id[2];          /* out: the new subsystem id, 0 when none */
  uint8_t name_length[2]; /* of name (at most 259 used) */
  char name[1];           /* the program name, COBOL form */
} SubsystemDeclare;

/* Functions 0 declare (block SubsystemDeclare), 1 cancel (block: 2-byte big-endian id), 2 the
   calling program joins the current subsystem (block unused). Answers 0 done, 1 empty name or id
   0, 2 program not found, 3 no id free, 4 program already in a subsystem, 99 its header cannot be
   reached. Another function is run-time error 164. */
COBKRNM_API int32_t CBL_SUBSYSTEM(const uint8_t* function, void* block);
/* The PC-oriented name of CBL_SUBSYSTEM. */
COBKRNM_API int32_t PC_SUBSYSTEM(const uint8_t* function, void* block);

/* The name maps, each switched on once for the process; each answers 255. COBENTMP: the
   entry-name map facility (on from start-up). ZKEXTMAP: the external-file map, read once.
   ZKPRGMAP: the program map of environment look-ups. */
COBKRNM_API int32_t COBENTMP(void);
COBKRNM_API int32_t ZKEXTMAP(void);
COBKRNM_API int32_t ZKPRGMAP(void);

struct ThreadContext;
struct ProgramHeader;
/* Allocates a subsystem id into a 2-byte big-endian buffer: 0, or 3 when none is free. */
COBKRNM_API int32_t xe_subsys_new_id(uint8_t* buffer);
/* Sets a program's subsystem id (2-byte big-endian) unless it is in one with its data
   initialised: 0, or 4. */
COBKRNM_API int32_t xe_subsys_set_id(struct ProgramHeader* header, const uint8_t* buffer);
/* Cancels the programs of subsystem id with event; flags: 0x01 clear their id, 0x02 also spare
   programs with load state 0x0001, 0x04 walk the cancelled programs, 0x08 then those as well. */
COBKRNM_API void xe_subsys_cancel(struct ThreadContext* ctx, int event, int flags, int id);
/* Gives a program at the end of its first initialisation the id of its subsystem. */
COBKRNM_API void xe_prog_subsys_inherit(struct ThreadContext* ctx, struct ProgramHeader* header);

#ifdef __cplusplus
}
#endif

#endif
