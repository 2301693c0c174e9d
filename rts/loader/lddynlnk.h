// Native modules: the list of loaded shared objects, the check of their module information
// record, the finders that find names among their exports or load a module named after a program,
// the hooks through which a module's binding layer announces itself, unloading, the module binder
// and the binding of a compiled program to its module.
#pragma once

#include <atomic>
#include <cstdint>

#include "cobcall.h"
#include "cobgen.h"
#include "cobmodule.h"
#include "rts/core/rtexport.h"
#include "rts/loader/ldmodule.h"
#include "rts/loader/ldrecords.h"

struct FileNameRecord;
struct ThreadContext;

// Loads a module by name (a path, or a bare name looked up by the system); 1 with the handle, or
// 0 with status 2 and RTS error 174 when the file exists but a module it needs is missing. A
// printer-support name that does not load is served by ld_spool_module: 1 with its handle and
// flag 0x20 added to *flags (and 0x1 when the library was already in the process).
extern "C" ZK_API int ow_dll_load(const char* name, void** handle, LoadStatus* status,
                                  uint32_t* flags);
// The file of the printer-support library, which serves a module name beginning "PC_WIN_" or
// "PC_PRIN" that does not load: looked for in the run time's own directory, then by the system's
// search. Tests name a missing one.
extern const char* ld_spool_module;
// A symbol of the module: only one that the module itself defines (not one of its dependencies).
extern "C" ZK_API void* ow_dll_symbol(void* handle, const char* name);
// Unloads a module ow_dll_load loaded and nothing registered (a support module bound by hand).
void ow_dll_free(void* handle);
// Loads a module and reads its information record (null for a plain library).
extern "C" ZK_API int ld_dll_open(const char* name, void** handle, DllInfo** info,
                                  LoadStatus* status, uint32_t* flags);
// 0 when the record's format word is valid, else 211.
extern "C" ZK_API int ld_dllinfo_check(const DllInfo* info);

// The hooks of the binding layer are in cobgen.h; zK_ld_dynlnk_lib_check answers this.
extern "C" ZK_API int ld_dll_is_registered(void* handle);

// The module binder, behind _zKdynload (cobgen.h); zK_load_installf (cobcall.h) registers a
// module it loads.
extern "C" ZK_API void* ld_module_bind(const char* module, const char* entry, const void* self,
                                       void** cell, uint32_t flags);

// Init hooks (at 75: module list, hooks, loaded-module finder, the run time's own node; at 125:
// the "kobj" placeholder, the native-module format and the module-file finder) and tidy hook.
void ld_dynlnk_init();
void ld_dynlnk_init_late();
// Init hook (at 94): registers, when event list 0 fires, the end of a server run-unit block that
// unloads the modules it loaded.
void ld_dynload_init();

// Called after a module loaded as a plain library while a procedure list gained a
// subsystem-owned node; installed by the procedure lists' init hook, null until then.
extern std::atomic<void (*)(ThreadContext*)> rt_plist_recheck_hook;
void ld_dynlnk_tidy(ThreadContext* ctx);
// The module-list monitor (null before init and after tidy), for the critical run-time sections.
Monitor* ld_dynlnk_list_monitor();
