// Loaded modules and their operations table, as the core calls them.
#pragma once

struct ThreadContext;
struct LoadedModule;

struct LoadedModuleOps {
  int (*unload)(ThreadContext* ctx, LoadedModule* module);              // 0 when it did not unload
  int (*cancel)(ThreadContext* ctx, LoadedModule* module, int event);
  int (*run_unit_event)(ThreadContext* ctx, LoadedModule* module, int event);
};

struct LoadedModule {
  const LoadedModuleOps* ops;
};

// The loader's part of process detach.
void ld_dll_process_detach();
