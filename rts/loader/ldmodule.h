// Loaded modules and their operations table, as the core and the program records call them.
#pragma once

struct EntryRecord;
struct LoadedModule;
struct ProgramHeader;
struct ThreadContext;

struct LoadedModuleOps {
  int (*unload)(ThreadContext* ctx, LoadedModule* module);              // 0: 0 when it did not unload
  int (*cancel)(ThreadContext* ctx, LoadedModule* module, int event);  // 1
  int (*run_unit_event)(ThreadContext* ctx, LoadedModule* module, int event);  // 2
  void* reserved[4];                                                    // 3-6
  // 7: the entry a program compiled into the module is loaded from.
  EntryRecord* (*program_entry)(ThreadContext* ctx, LoadedModule* module, ProgramHeader* header);
};

struct LoadedModule {
  const LoadedModuleOps* ops;
};

// The loader's part of process detach.
void ld_dll_process_detach();
