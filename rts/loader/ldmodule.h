// Loaded modules and their operations table, as the core, the program records and the native
// loader call them.
#pragma once

#include <cstdint>

#include "cobmodule.h"
#include "rts/core/mmkey.h"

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

struct NativeEntry;
struct ProgramLink;

// One loaded native module (or a record of loaded-object operations, which has only ops).
struct LoadedModule {
  const LoadedModuleOps* ops;
  LoadedModule* next;          // the module list, most recently used first
  LoadedModule* prev;
  NativeEntry* entries;        // entries made from the module's exports
  ProgramLink* programs;       // programs bound to the module
  MemOwnerList owned;          // blocks that go with the module
  DllInfo* info;               // null for a plain library
  void* handle;                // the operating system's handle
  uint32_t flags;              // kModule* flags
  uintptr_t thread_data;       // the server support's per-thread data word, 0 when unused
};

enum : uint32_t {
  kModulePinned = 0x1,
  kModuleLinked = 0x2,          // registered as linked
  kModulePending = 0x4,         // initialisation pending
  kModulePlaceholder = 0x8,
  kModuleNoUnloadNote = 0x10,
  kModuleNoThreadData = 0x20,
  kModulePlain = 0x40,          // no compiled programs
};

// The loader's part of process detach.
void ld_dll_process_detach();
