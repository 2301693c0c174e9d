// The program search: one parse of a name, then the registered name finders in ascending
// priority until one answers an entry record; and the small finders that have no module of their
// own (call-by-number names, "$" names, user redirection, the load hook, the last resort).
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"

struct FileNameRecord;
struct ThreadContext;

// A finder: may change the search flags and rewrite the name record for the finders after it.
using NameFinderProc = EntryRecord* (*)(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                                        LoadStatus* status);

// Registers a finder after every finder of lower or equal priority. No memory is RTS error 105.
extern "C" ZK_API void ld_finder_register(uint32_t flag_mask, uint32_t kind_mask,
                                          NameFinderProc routine, int32_t priority, int32_t id);
// The search (ctx null: the calling thread's). Null with the status block filled when nothing
// answers; the search's RTS error is always left in the thread's loader area.
extern "C" ZK_API EntryRecord* ld_search(ThreadContext* ctx, const char* name, uint32_t flags,
                                         LoadStatus* status);

// The load hook: a procedure that, given a name, answers 0 (not mine), 1 (now loadable: search
// again) or 2 (refused). Register answers the handle, or null when a hook is installed already.
using LoadHookProc = int (*)(const char* name);
extern "C" ZK_API void* zK_load_hook_register(void* unused, LoadHookProc hook);
extern "C" ZK_API int zK_load_hook_deregister(void* unused, void* handle);

// The file handler's "$" name mapper, installed by the file handler's init hook; null when none.
// Answers -1 error, 0 no mapping, or a positive kind with the mapped name in result[0] (260 bytes).
using DdnameMapProc = int (*)(const char* name, void* result, int, int);
extern "C" ZK_API DdnameMapProc fh_ddname_map_hook;

// Init and tidy hooks.
void ld_srch_init();                    // the last-resort finder
void ld_srch_tidy(ThreadContext* ctx);  // frees the finder list
void ld_xmap_init();                    // call-by-number finder and its monitor
void ld_xmap_tidy(ThreadContext* ctx);
void ld_redir_init();                   // unless no_zkredir
void ld_ddmap_init();
void ld_jit_init();                     // the load-hook monitor
void ld_jit_tidy(ThreadContext* ctx);
