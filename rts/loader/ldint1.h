// Intermediate-code files: their recognition in the disk search, the binding of the executor
// module "cobicxm" that runs them, and the forwarders of its other entries (xefwd.S).
//
// Process-wide state: the executor's loader and its forwarders' cells, each written once per run
// time with a release store (two threads binding at once store the same address) and emptied by
// the init hook; no lock. The formats' procedures run inside the disk search's hold of the format
// list.
#pragma once

#include <cstdint>

#include "rts/loader/lddisk.h"

struct ThreadContext;

// "INT": word 2 of the type-code form; the extension "int"; the 8-byte headers taken.
inline constexpr uint32_t kIntTypeWord = 0x494E5400;

// Never claims a type-code intermediate file: records run-time error 211 (status 2 with the
// type-error request flag, else only the error when none is set yet).
int ld_int_type_check(ThreadContext* ctx, LoadProbe* probe, uint32_t half, uint32_t unused);
// True for a file beginning "Veltrani" or "VS COBOL" (header words big-endian).
int ld_int_header_check(ThreadContext* ctx, LoadProbe* probe, uint32_t header1, uint32_t header2);
// The executor's loader when bound; otherwise binds it (a missing executor is run-time error 164)
// and answers 0 with status 4, the probe's entry cleared and the loader left as the retry, so the
// search hands this file and every later one to it.
int ld_int_format_load(ThreadContext* ctx, LoadProbe* probe, const FsStatInfo* stat);

// Init hook (115): registers both formats, priority 32 with program_search_intgnt, else 16, and
// empties the executor's loader and forwarder cells: tidy unloads the executor with every other
// module, so a run time started again binds it afresh.
void ld_int_register_format();
// Unlinks the two formats registered by the init hook (for a search that must see only its own).
void ld_int_unregister_format();
