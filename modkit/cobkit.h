// The compiled-module kit: lets a C++ source be a compiled COBOL module, with the records a
// compiled module carries for the run-time loader laid out as cobmodule.h defines them.
//
// A kit module is one shared object NAME.so built by zk_kit_module (modkit/CMakeLists.txt) with
// hidden visibility, so that it exports only what the macros below mark. It lands in
// <build>/kitmodules unless OUTPUT_DIR says otherwise; in the tests, zk_kit_use(test MODULE...)
// (testing/CMakeLists.txt) gives a test the directory as the string macro ZK_KIT_DIR. A source of
// a module:
//
//   #include "cobkit.h"
//
//   ZK_KIT_MODULE();                        // or ZK_KIT_MODULE_EX(format word, default entry)
//
//   ZK_KIT_ENTRY int32_t MYPROG(int32_t* counter) { ... }   // program entries: upper case,
//   ZK_KIT_ENTRY int32_t MYPROG2(int32_t* value) { ... }    // parameters by reference
//
//   ZK_KIT_ENTRY_NAMES_BEGIN                // after the entries it names
//     ZK_KIT_NAME(MYPROG)                   // main entry first
//     ZK_KIT_NAME(MYPROG2)
//   ZK_KIT_ENTRY_NAMES_END;
//
// ZK_KIT_MODULE exports, with C linkage and default visibility:
//   _zKdllinfo      the DllInfo: format word 0x01000000, reserved words 0, module name null,
//                   initialiser list and terminator list, record of defaults, entry descriptors
//                   null, data cell. The initialiser list and the terminator list each hold one
//                   procedure that counts its runs, then the null that ends the list. The data
//                   cell is a zero-initialised pointer of the module. The record of defaults holds
//                   the six words 0, -1, default entry, 0, 0, 0; the default entry is null.
//   kit_init_runs   int kit_init_runs(void): how often the initialiser list ran (0 at load)
//   kit_term_runs   int kit_term_runs(void): how often the terminator list ran (0 at load)
// A test reads the counters of a module it did not load itself through the module's handle:
//   void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
//   auto runs = reinterpret_cast<int (*)()>(dlsym(h, "kit_init_runs"));
//   ... runs() ...; dlclose(h);   // the NOLOAD handle holds a reference too
// The counters are functions, not data, so that each module's code counts into its own storage
// even when another kit module that exports the same names is loaded with RTLD_GLOBAL.
//
// ZK_KIT_MODULE_EX(format, default_entry) is the same with another format word (a module that the
// loader must refuse: bit 0 set) and a default entry name (null: none; "": an empty name).
//
// ZK_KIT_ENTRY_NAMES_BEGIN ... END exports the entry-name table as _zKentrynames, in the module's
// writable data: per ZK_KIT_NAME(NAME) a record of the kind byte 0x20, the 8-byte little-endian
// address of NAME and "_NAME" with its NUL; then the end byte 0; then the run-time requirement
// record {0, 4, 5, 0, 0 0 0 0} (any threading and variant letter, version 5.0 or newer, no module
// flags). Nothing is aligned. A table without names is the end byte and the requirement record.
// NAME is the C name of the entry as written (ZK_KIT_NAME(kitlower) makes "_kitlower");
// ZK_KIT_NAME_AS(NAME, "TEXT") names entry NAME "_TEXT".
//
// A plain shared library (no _zKdllinfo) uses only ZK_KIT_ENTRY.
#pragma once

#include <atomic>
#include <cstdint>

#include "cobmodule.h"

// Marks an export of a kit module; with hidden visibility nothing else is exported.
#define ZK_KIT_EXPORT __attribute__((visibility("default")))
// The declaration prefix of a program entry, as the compiler exports one.
#define ZK_KIT_ENTRY extern "C" ZK_KIT_EXPORT

inline constexpr uint32_t kKitFormat = DLLINFO_FORMAT;

// The module's data cell, where the loader keeps its record of the module. Hidden, so each
// module has its own.
inline void* zk_kit_module_cell = nullptr;

#define ZK_KIT_MODULE() ZK_KIT_MODULE_EX(kKitFormat, nullptr)

#define ZK_KIT_MODULE_EX(format, default_entry)                                                  \
  namespace zk_kit_module {                                                                      \
  namespace {                                                                                    \
  std::atomic<int> init_runs{0};                                                                 \
  std::atomic<int> term_runs{0};                                                                 \
  void count_init() { init_runs.fetch_add(1); }                                                  \
  void count_term() { term_runs.fetch_add(1); }                                                  \
  cob_module_proc_t init_list[] = {count_init, nullptr};                                         \
  cob_module_proc_t term_list[] = {count_term, nullptr};                                         \
  DllDefaults defaults = {0, -1, default_entry, 0, 0, 0};                                        \
  }                                                                                              \
  }                                                                                              \
  ZK_KIT_ENTRY int kit_init_runs() { return zk_kit_module::init_runs.load(); }                   \
  ZK_KIT_ENTRY int kit_term_runs() { return zk_kit_module::term_runs.load(); }                   \
  extern "C" {                                                                                   \
  ZK_KIT_EXPORT constinit DllInfo _zKdllinfo = {static_cast<uint32_t>(format),                   \
                                                0,                                               \
                                                nullptr,                                         \
                                                zk_kit_module::init_list,                        \
                                                zk_kit_module::term_list,                        \
                                                &zk_kit_module::defaults,                        \
                                                nullptr,                                         \
                                                &zk_kit_module_cell,                             \
                                                0};                                              \
  }                                                                                              \
  static_assert(true, "")

// The table is one packed structure whose members are the records' fields, so that the compiler
// lays the bytes out unaligned and the linker fills the addresses in.
#define ZK_KIT_ENTRY_NAMES_BEGIN struct __attribute__((packed)) ZkKitEntryNames {

#define ZK_KIT_NAME(NAME)                                          \
  uint8_t kind_##NAME = ENTRYNAME_PROGRAM;                         \
  decltype(&NAME) address_##NAME = &NAME;                          \
  static_assert(sizeof(&NAME) == 8, "an 8-byte entry address");   \
  char name_##NAME[sizeof("_" #NAME)] = "_" #NAME;

// The record of entry NAME under a name given as text, for a COBOL name that no C name can spell:
// ZK_KIT_NAME_AS(DYNALC990NULL0ENTRY, "DYNALC99-NULL-ENTRY") makes "_DYNALC99-NULL-ENTRY".
#define ZK_KIT_NAME_AS(NAME, TEXT)                                 \
  uint8_t kind_##NAME = ENTRYNAME_PROGRAM;                         \
  decltype(&NAME) address_##NAME = &NAME;                          \
  static_assert(sizeof(&NAME) == 8, "an 8-byte entry address");   \
  char name_##NAME[sizeof("_" TEXT)] = "_" TEXT;

#define ZK_KIT_ENTRY_NAMES_END                                                 \
  uint8_t end = 0;                                                             \
  RtsRequirement requirement = {0, 4, 5, 0, {0, 0, 0, 0}};                     \
  }                                                                            \
  ;                                                                            \
  static_assert(alignof(ZkKitEntryNames) == 1, "the table is not aligned");    \
  extern "C" {                                                                 \
  ZK_KIT_EXPORT constinit ZkKitEntryNames _zKentrynames{};                     \
  }                                                                            \
  static_assert(true, "")
