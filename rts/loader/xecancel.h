// CANCEL by name, cancel-all and the program look-up for callers outside generated CALLs.
//
// Cancel modes (handed to an entry's cancel operation): 0 physical (the program's record and image
// go; its module is unloaded once no other program holds it), 0x1 force, 0x2/0x4 logical (the
// program's data is reset and its image kept), 0x20 and above passed on to the record's cancel.
#pragma once

#include <cstdint>

#include "cobcall.h"
#include "rts/core/rtexport.h"

struct FileNameRecord;
struct ThreadContext;

// cobcancel (cobcall.h) cancels logically (mode 2) under the default cancel mode 1, else with
// mode 0. CBL_CANCEL's flag 0x4 adds force and 0x20 to the mode; its bits 30 and 31 together
// answer 1009.
// The worker: the name parsed with parse_flags (kParseCobol: a blank-terminated COBOL field), the
// program entry found in the entry table and its cancel operation run with mode.
extern "C" ZK_API void ld_cancel_by_name(ThreadContext* ctx, const char* name, int mode,
                                         uint32_t parse_flags);
extern "C" ZK_API int32_t ld_cancel_all(ThreadContext* ctx, uint32_t flags);

// The program look-up: 0 found (the record then holds the full name), 1 not found, 2 a program
// library without the member, 3 a file that cannot run here, 4 the full name could not be built.
enum : uint32_t {
  kFindprogUnexecutable = 0x1,  // report files that cannot run here (answer 3)
  kFindprogTableFirst = 0x2,    // look in the entry table first
};
extern "C" ZK_API int ld_findprog(ThreadContext* ctx, FileNameRecord* name, uint32_t flags);
