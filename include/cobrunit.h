/* Run units started as separate processes, and the fault finder's entries: event collectors and
   their record lists, the file-handler hook that reports file events, and a hexadecimal helper. */
#ifndef COBRUNIT_H
#define COBRUNIT_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of CBL_EXEC_RUN_UNIT and ow_exec_process. */
enum {
  COB_RUNUNIT_WAIT = 0x01,       /* wait for the run unit to end; its exit code is the status */
  COB_RUNUNIT_KEEP_BLOCK = 0x02, /* keep the hand-over block open in the parent */
  COB_RUNUNIT_SWITCH0 = 0x08,    /* set bit 0 of switch byte 0 while the child is created */
  COB_RUNUNIT_DEBUG = 0x8000     /* start the child for debugging: traced by the calling thread,
                                    stopped at its start (with COB_RUNUNIT_WAIT it goes on
                                    untraced, since the waiting caller does not debug it) */
};

/* Starts command (length bytes; leading blanks skipped) as a new run unit: the program file the
   first word names, else the launcher with the whole command (cobrunw in a process that runs in
   window mode, itself started by cobrunw; cobrunx otherwise). Without COB_RUNUNIT_WAIT
   the child's process id goes into *run_unit_id. Statuses 0, the exit code, 105, 115, 173, 181,
   198, 200. */
COBKRNM_API int CBL_EXEC_RUN_UNIT(const char* command, int32_t length, int64_t* run_unit_id,
                                  void* reserved, uint32_t flags);
/* Does nothing: 0. */
COBKRNM_API int CBL_CULL_RUN_UNITS(void);
/* Sleeps 1 millisecond: 0. */
COBKRNM_API int CBL_YIELD_RUN_UNIT(void);
/* ow_exec_process with the process's own environment and directory. */
COBKRNM_API int ow_exec_run_unit(int64_t* process_id, const char* program, const char* arguments,
                                 uint32_t flags);
/* Starts program with the blank-separated arguments (double quotes keep blanks) as a run unit;
   environment: "NAME=VALUE" strings ended by an empty one, null for the process's own; directory:
   null for the current one. Statuses as CBL_EXEC_RUN_UNIT's, 173 when the system cannot find
   the program. */
COBKRNM_API int ow_exec_process(int64_t* process_id, const char* program, const char* arguments,
                                uint32_t flags, const char* environment, const char* directory);

/* The operations of the collector with key, or null. */
COBKRNM_API void* ev_collector_find(uint32_t key);
/* A new event-record list (null: no memory); comparison, when given, keeps records in its
   order. */
COBKRNM_API void* ev_list_create(int (*comparison)(const void* a, const void* b));
/* Frees the list and the records not flagged as kept. */
COBKRNM_API void ev_list_free(void* list);
/* Appends a copy of record (size bytes); a full list drops its oldest record first. 0, or 105
   when no memory. */
COBKRNM_API int ev_list_append(void* list, const void* record, uint32_t size);
/* File-handler hook: reports a before event, calls the handler name with operation and
   file_block, reports an after event, and answers the handler's result. */
COBKRNM_API int32_t FLTFNDFH(const char* name, void* operation, void* file_block);
/* value as 8 upper-case hexadecimal digits, in a buffer of the calling thread. */
COBKRNM_API const char* ff_hex8(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
