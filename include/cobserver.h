/* Server and mainframe support, XML and support programs: routines of outside modules that
   libcobkrnm binds by name on first use and forwards to. A forwarder passes its arguments, stack
   and return unchanged, whatever their form, so each is declared without a parameter list (any
   arguments from C++). */
#ifndef COBSERVER_H
#define COBSERVER_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#define COB_ANY_ARGUMENTS ...
#else
#define COB_ANY_ARGUMENTS
#endif

/* The server-support module's routines. The first call binds "cobsvsm"; without it, or without
   the routine, run-time error 164. zK_SERVER_LOAD answers -1 when the module is not there. */
COBKRNM_API intptr_t zK_SERVER_LOAD(COB_ANY_ARGUMENTS);         /* loads the server support */
COBKRNM_API intptr_t CBL_ZK_DEREGISTER_MEM(COB_ANY_ARGUMENTS);  /* forgets registered memory */
COBKRNM_API intptr_t CBL_ZK_GET_AMODE(COB_ANY_ARGUMENTS);       /* the addressing mode */
COBKRNM_API intptr_t CBL_ZK_GET_SIZE(COB_ANY_ARGUMENTS);        /* a registered block's size */
COBKRNM_API intptr_t CBL_ZK_ZK_TO_NATIVE(COB_ANY_ARGUMENTS);    /* mainframe to native address */
COBKRNM_API intptr_t CBL_ZK_NATIVE_TO_ZK(COB_ANY_ARGUMENTS);    /* native to mainframe address */
COBKRNM_API intptr_t CBL_ZK_REGISTER_MEM(COB_ANY_ARGUMENTS);    /* registers memory */
COBKRNM_API intptr_t CBL_ZK_SET_AMODE(COB_ANY_ARGUMENTS);       /* sets the addressing mode */
COBKRNM_API intptr_t ZKPM(COB_ANY_ARGUMENTS);                   /* the ZKPM interface */
COBKRNM_API intptr_t zK_xe_ZKPM_register(COB_ANY_ARGUMENTS);    /* registers with ZKPM */
COBKRNM_API intptr_t zK_xe_ZKPM_info(COB_ANY_ARGUMENTS);        /* ZKPM information */
COBKRNM_API intptr_t MVS_JOB_STEP_EXECUTION_MGR(COB_ANY_ARGUMENTS); /* job-step execution */
COBKRNM_API intptr_t MVS_CONSOLE_IO(COB_ANY_ARGUMENTS);         /* console input and output */
COBKRNM_API intptr_t MVS_CONTROL_BLOCK_INIT(COB_ANY_ARGUMENTS); /* makes the control blocks */
COBKRNM_API intptr_t MVS_CONTROL_BLOCK_GET(COB_ANY_ARGUMENTS);  /* a control block */
COBKRNM_API intptr_t MVS_CONTROL_BLOCK_TERM(COB_ANY_ARGUMENTS); /* ends the control blocks */

/* The XML routines of "cobxpsm": the first call binds all four; a missing module or routine is
   run-time error 164. */
COBKRNM_API intptr_t CBL_XMLIO(COB_ANY_ARGUMENTS);              /* XML input and output */
COBKRNM_API intptr_t CBL_XMLIO_INTERFACE(COB_ANY_ARGUMENTS);    /* its interface routine */
COBKRNM_API intptr_t CBL_XMLPARSE_INTERFACE(COB_ANY_ARGUMENTS); /* the XML parser */
COBKRNM_API intptr_t CBL_XMLPARSE_EXCEPTION(COB_ANY_ARGUMENTS); /* the parser's exceptions */

/* The intermediate-code executor's entries, bound in "cobicxm" on first use: one step of the
   executor (two arguments; error 164 without it) and the database query (eight arguments; 173
   without it). */
COBKRNM_API intptr_t zK_xe_onecycle(COB_ANY_ARGUMENTS);
COBKRNM_API int32_t cob_db_runquery(COB_ANY_ARGUMENTS);

/* The support programs. Each loads its program once (COBOL name; run-time error 173 when it or a
   listed entry is not found) and answers its table: the address of each entry of the
   null-terminated list of names, in order (0 for a callback-style entry), then a zero word. The
   table lasts until a program loaded here is cancelled, which empties all six. */
COBKRNM_API void* const* zK_xe_cgi_load(const char* program, const char* const* entries);
COBKRNM_API void* const* zK_xe_sql_load(const char* program, const char* const* entries);
COBKRNM_API void* const* zK_xe_chk_load(const char* program, const char* const* entries);
COBKRNM_API void* const* zK_xe_odbc_load(const char* program, const char* const* entries);
COBKRNM_API void* const* zK_xe_prt_load(const char* program, const char* const* entries);
COBKRNM_API void* const* zK_xe_com_load(const char* program, const char* const* entries);

/* Frees a server run-unit block and everything it owns. */
COBKRNM_API void sv_run_unit_block_free(void* block);

#undef COB_ANY_ARGUMENTS
/* Emits run-time trace event `event` with its on/off word, when tracing is on. */
COBKRNM_API void sv_trace_event(uint32_t event, uint32_t on);

#ifdef __cplusplus
}
#endif

#endif
