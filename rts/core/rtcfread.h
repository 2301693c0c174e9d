// Text configuration files: the reader of set and setenv statements, its two library procedures
// that store into the run-time configuration block and the environment, and the init hook that
// reads the file named by COBCONFIG_.
//
// Owns no state: every call reads one file into the block it is given. Text values are copied by
// the tunables setter into low storage, so nothing stored points into the reader's line buffer.
// Locks: none; the caller serialises writers of the block (rttune.h).
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/core/rttune.h"

// Size of the name buffer given to rt_config_read; a name must fit with its ending zero byte.
inline constexpr int kConfigNameSize = 260;

// Stores value (a TunableValue) as element index of record in the block context; 0 or an error.
using ConfigSetProc = int (*)(void* context, const TunableRecord* record, uint32_t index,
                              const void* value);
// Sets environment variable name to value for context; 0 or an error.
using ConfigSetEnvProc = int (*)(void* context, const char* name, const char* value);

// Reads one configuration file into block through set_proc and setenv_proc (each called with the
// block as context). name: a buffer of kConfigNameSize bytes; when it is not empty it names the
// file; else the value of COBCONFIG_, when set and not empty, is copied into it and opened (a
// value that does not fit is a file that cannot be opened); else "\cobopt.cfg" is put into it
// and opened along COBDIR (rt_cobdir_open). Errors are ignored, and reading goes on, while the
// block's cobconfig_error_report is off. *line_out (when not null) receives the number of lines
// read, the failing one included. Returns 0; 13 when there is no file to open or it cannot be
// opened; 79 for a bad statement, value or too long line; 105 for no memory; or a procedure's
// error. Allocates.
extern "C" ZK_API int rt_config_read(RtsConfigBlock* block, ConfigSetProc set_proc,
                                     ConfigSetEnvProc setenv_proc, char* name, int* line_out);

// The library's set procedure: rt_tunable_set on the block context (a text is copied there).
extern "C" ZK_API int rt_config_set_value(void* context, const TunableRecord* record,
                                          uint32_t index, const void* value);
// The library's setenv procedure: hands NAME=value to cobputenv; 105 when that fails.
extern "C" ZK_API int rt_config_set_env(void* context, const char* name, const char* value);

// Init hook: reads the file named by COBCONFIG_ into rt_config_block. A file that cannot be
// opened is ignored; any other error raises that run-time error naming the file and line. Then
// the heap is given dynamic_memory_limit.
void rt_config_init();
