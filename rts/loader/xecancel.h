// CANCEL by name, cancel-all and the program look-up for callers outside generated CALLs.
//
// Cancel modes (handed to an entry's cancel operation): 0 physical (the program's record and image
// go; its module is unloaded once no other program holds it), 0x1 force, 0x2/0x4 logical (the
// program's data is reset and its image kept), 0x20 and above passed on to the record's cancel.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

struct FileNameRecord;
struct ThreadContext;

// Cancels the program of a NUL-terminated name: logically (mode 2) under the default cancel
// mode 1, else mode 0. A program that was never loaded is left alone; an unknown name is ignored.
extern "C" ZK_API void cobcancel(const char* name);
// The worker: the name parsed with parse_flags (kParseCobol: a blank-terminated COBOL field), the
// program entry found in the entry table and its cancel operation run with mode.
extern "C" ZK_API void ld_cancel_by_name(ThreadContext* ctx, const char* name, int mode,
                                         uint32_t parse_flags);
// CBL_CANCEL flags: 0x1 physical, 0x8 logical of kind 4, neither logical of kind 2; 0x4 adds force
// and 0x20; bit 31 alone every program, bit 30 alone every program with per-context data. Any bit
// of 0x3FFFFFF0 (or bits 30 and 31 together) answers 1009; else 0.
extern "C" ZK_API int32_t CBL_CANCEL(uint32_t flags, const char* name);
extern "C" ZK_API int32_t ld_cancel_all(ThreadContext* ctx, uint32_t flags);

// The program look-up: 0 found (the record then holds the full name), 1 not found, 2 a program
// library without the member, 3 a file that cannot run here, 4 the full name could not be built.
enum : uint32_t {
  kFindprogUnexecutable = 0x1,  // report files that cannot run here (answer 3)
  kFindprogTableFirst = 0x2,    // look in the entry table first
};
extern "C" ZK_API int ld_findprog(ThreadContext* ctx, FileNameRecord* name, uint32_t flags);
// 32 when the program is loaded or can be found, 64 when only a file that cannot run here is,
// else 0. Flag 0x1 takes the name as it is; 0x2 writes the full name found back (NUL-terminated;
// the buffer must hold 260 bytes).
extern "C" ZK_API int32_t cobfindprog(char* name, uint32_t flags);
