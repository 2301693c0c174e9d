// Data-file name mapping: the mapping table built from the environment (variables "dd_NAME" and
// "COB..."), the mapper that turns a logical name, a "$NAME" name or a relative name into the file
// to use (along the variable's directory list or COBDATA), the chained mapper, the name check of
// the external file handler and CBL_RESNAME.
//
// Owns the mapping table (one heap block, tag 181: the slots, then a string area holding every key
// and value and the copy of COBDATA taken with them) and the path-search buffer. The table is
// built from the run time's environment entries and, for variables set outside the run time, the
// process environment (an entry of the run time's table wins).
//
// Invariants: the table's slot count is n + n/3 + 5 for n = 8 + the mapped entries it was built
// from, so at least a quarter of its slots are empty and every probe ends; the table is current
// exactly when its generation equals the module's stale generation.
//
// Locks: the mapper's monitor (recursive for its holder) guards the table, the COBDATA copy and the
// search buffer, and is held for a whole mapping, environment look-ups and path searches included.
// Lock order: the mapper's monitor, then the environment monitor (the table is built from the
// environment entries under a hold of it), then the switch's and the heap's. The environment
// listener runs with the environment monitor held, so it takes no lock of ours: it only moves the
// stale generation on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

struct ThreadContext;

// Mapper result kinds.
enum : int32_t {
  kDdKindNone = 0,      // not mapped: use the name as given
  kDdKindName = 1,      // use the name in the first buffer
  kDdKindRedirect = 2,  // a redirection: input, output and piped names
  kDdKindPair = 3,      // a data-and-index pair
  kDdKindStdin = 5,
  kDdKindStdout = 6,
  kDdKindStderr = 7,
  kDdKindData = 8,      // found along COBDATA (or placed in its first directory): the first buffer
};

// Sizes of the caller's first and second buffers.
constexpr int kDdNameSize = 260;
constexpr int kDdName2Size = 256;

// The record a caller passes to the mapper. On entry names[0] and names[1] point at the caller's
// buffers of kDdNameSize and kDdName2Size bytes (or are null), names[2] at a buffer of at least
// kDdNameSize bytes (or null). On return kind is set and each name pointer points at the mapped
// name, copied into the caller's buffer when one was given, else at the table's value (valid
// until the table changes: read it under the mapper's monitor only), or is null when the kind
// has no such name.
struct DdMapRequest {
  int32_t kind;
  char* names[3];
};

// The mapper: name is a NUL-terminated name in a writable buffer of at least kDdNameSize bytes;
// environment 1 consults the environment for names without "$"; search_mode 0 searches a path
// list for an existing file, 1 only builds the name from its first element. Returns the result
// kind, or -1 when a mapped name does not fit its buffer (request->kind is then 0). Takes the
// mapper's monitor; may allocate and build the table (no memory: fatal run-time error 105).
using FhNameMapperProc = int (*)(char* name, DdMapRequest* request, int environment,
                                 int search_mode);
// The chained mapper: as the mapper, then a kind-1 result that begins with "$" is mapped once
// more. Returns the name to use: for a name that began with "$", the mapped name (search mode 1:
// located first), else the name after the "$" for a non-zero kind, else the name as given; for
// any other name the name as given. The kind is in request->kind (-1 when a name does not fit).
using FhNameMapperChainedProc = char* (*)(char* name, DdMapRequest* request, int environment,
                                          int search_mode);

// The cells other modules call the mappers through; null outside init and tidy.
extern FhNameMapperProc fh_name_mapper;
extern FhNameMapperChainedProc fh_name_mapper_chained;

int fhdd_map_name(char* name, DdMapRequest* request, int environment, int search_mode);
char* fhdd_map_name_chained(char* name, DdMapRequest* request, int environment, int search_mode);

// 1 when name (NUL-terminated) is acceptable as a data-file name: a legal name as a whole, a file
// part (after the last separator) below 256 characters and, while long_filenames is off, a base of
// at most 8 and an extension of at most 3 characters; else 0. Reads the configuration only.
int fh_name_check(const char* name);

// Init hook (monitor, the two cells, the "$" finder's cell, the environment listener) and tidy
// hook (undoes them and frees the table).
void fhcall_init();
void fhcall_tidy(ThreadContext* ctx);
