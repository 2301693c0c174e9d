// The compiled-module kit: lets a small C++ source stand in for a compiled COBOL module, with the
// records a compiled module carries for the run-time loader laid out as cobmodule.h defines them.
//
// A kit module is one shared object NAME.so built by zk_kit_module (testing/CMakeLists.txt) with
// hidden visibility, so that it exports only what the macros below mark. It lands in
// <build>/kitmodules unless OUTPUT_DIR says otherwise; zk_kit_use(test MODULE...) gives a test the
// directory as the string macro ZK_KIT_DIR. A source of a module:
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
// NAME is the C name of the entry as written (ZK_KIT_NAME(kitlower) makes "_kitlower").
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

// --- Programs that run the entry protocol ----------------------------------------------------
//
// A kit program enters and leaves exactly as a compiled program does: data initialisation on
// first entry (or after a cancel) through _zKginitdat_dll, the frame filled, the caller's frame and
// call descriptor taken from the call routines, parameters mapped by _zKgtypecheck, the frame
// chained, the body, the exit test (GOBACK of the run unit's outermost program is STOP RUN) and
// the unchaining. CALLs from a body go through the loader like a generated CALL.
//
//   namespace {
//   unsigned char ws[8];                                      // working storage
//   const unsigned char ws_image[] = {0x83, 0x05, 0x01, 'X', 'Y', 0x87};  // its VALUEs
//   ZkKitProgram kitws = zk_kit_program("KITWS\0", ws, sizeof ws, ws_image, ' ');
//   constexpr auto kitws_params = zk_kit_params<1>();          // USING one item
//   }
//   ZK_KIT_ENTRY int32_t KITWS(ZK_KIT_ARGS) {
//     return zk_kit_run(kitws, kitws_params.data(), ZK_KIT_ARGV,
//                       [&](void** linkage, ProgramFrame& frame) -> int32_t { ... });
//   }
//
// A program takes at most kZkKitMaxWords argument words; the linkage slots a body sees are
// null for parameters that were not passed. The run time's entries are found in the process by
// name (the test executable exports them).
#include <dlfcn.h>

#include <array>
#include <cstring>

#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

inline constexpr int kZkKitMaxWords = 8;

#define ZK_KIT_ARGS                                                                       \
  void *zk_a0, void *zk_a1, void *zk_a2, void *zk_a3, void *zk_a4, void *zk_a5, void *zk_a6, \
      void *zk_a7
#define ZK_KIT_ARGV \
  (std::array<void*, kZkKitMaxWords>{zk_a0, zk_a1, zk_a2, zk_a3, zk_a4, zk_a5, zk_a6, zk_a7}.data())

// The run time's entries a kit program calls.
struct ZkKitRuntime {
  int (*initdat)(ProgramHeader*, unsigned char*, uint32_t, uint32_t, const unsigned char*, int,
                 void*);
  void (*typecheck)(ProgramFrame*, void**, void* const*, const CallDescriptor*,
                    const unsigned char*);
  void (*chain)(ProgramFrame*);
  int (*checkexit)(ProgramFrame*);
  void (*unchain)(ProgramFrame*);
  void (*stop_run)(int32_t);
  int (*caller)(ProgramFrame**, const CallDescriptor**);
  int32_t (*call)(const void*, int32_t, void* const*, const CallDescriptor*, ProgramFrame*);
  void* (*findp)(const char*, int32_t, unsigned char*, uint32_t);
};

template <class F>
F zk_kit_bind(const char* name) {
  void* address = dlsym(RTLD_DEFAULT, name);
  if (!address) __builtin_trap();  // the kit cannot run without its run time
  return reinterpret_cast<F>(address);
}

inline const ZkKitRuntime& zk_kit_runtime() {
  static const ZkKitRuntime rt = {
      zk_kit_bind<decltype(ZkKitRuntime::initdat)>("_zKginitdat_dll"),
      zk_kit_bind<decltype(ZkKitRuntime::typecheck)>("_zKgtypecheck"),
      zk_kit_bind<decltype(ZkKitRuntime::chain)>("_zKgprogchain"),
      zk_kit_bind<decltype(ZkKitRuntime::checkexit)>("_zKgprogcheckexit"),
      zk_kit_bind<decltype(ZkKitRuntime::unchain)>("_zKgprogunchain"),
      zk_kit_bind<decltype(ZkKitRuntime::stop_run)>("_zKgAE"),
      zk_kit_bind<decltype(ZkKitRuntime::caller)>("xe_caller_frame_get"),
      zk_kit_bind<decltype(ZkKitRuntime::call)>("xe_call_c_entry"),
      zk_kit_bind<decltype(ZkKitRuntime::findp)>("_zKfindp"),
  };
  return rt;
}

// A program's header, as emitted (data not initialised, not active), and its data.
struct ZkKitProgram {
  ProgramHeader header;
  unsigned char* data;
  uint32_t length;
  const unsigned char* image;
  int fill;
};

// names: the program name, then its other entry names, each NUL-terminated, then an empty name
// (a literal "NAME\0" ends with the two NULs). state_flags are added to the emitted state.
inline ZkKitProgram zk_kit_program(const char* names, unsigned char* data, uint32_t length,
                                   const unsigned char* image, int fill, uint32_t state_flags = 0) {
  ZkKitProgram p{};
  p.header.names = names;
  p.header.kind = 2;  // the module is reached through the module cell
  p.header.state = kHdrCancelled | kHdrInitData | state_flags;
  p.header.module_cell = reinterpret_cast<LoadedModule**>(&zk_kit_module_cell);
  p.data = data;
  p.length = length;
  p.image = image;
  p.fill = fill;
  return p;
}

// The 16-bit entry descriptor of n parameters in linkage slots 0 .. n-1, all by reference.
template <uint16_t n>
constexpr std::array<unsigned char, 4 + 2 * n> zk_kit_params() {
  std::array<unsigned char, 4 + 2 * n> d{};
  d[0] = n & 0xFF;
  d[1] = n >> 8;
  for (uint16_t i = 0; i < n; ++i) {
    d[4 + 2 * i] = i & 0xFF;
    d[5 + 2 * i] = i >> 8;
  }
  return d;
}

// The entry protocol around body(linkage, frame). An unwind passing through leaves the frame to
// the run time's unwinding of the chain.
template <class Body>
int32_t zk_kit_run(ZkKitProgram& p, const unsigned char* entry, void* const* args, Body&& body) {
  const ZkKitRuntime& rt = zk_kit_runtime();
  if (hdr_state(&p.header) & kHdrInitData) {
    rt.initdat(&p.header, p.data, p.length, 0, p.image, p.fill, nullptr);
  }
  ProgramFrame frame{};
  void* work[8] = {};
  void* linkage[kZkKitMaxWords] = {};
  frame.header = &p.header;
  frame.record = hdr_record(&p.header);
  frame.work_area = frame.work_area2 = work;
  frame.frame_flags = kFrame16BitCounts;
  ProgramFrame* caller = nullptr;
  const CallDescriptor* descriptor = nullptr;
  if (rt.caller(&caller, &descriptor) && caller) {
    frame.link = caller;
    frame.ctx = caller->ctx;
  } else {
    frame.frame_flags |= kFrameNotGenerated;
  }
  rt.typecheck(&frame, linkage, args, descriptor, entry);
  work[kWorkDataBase / sizeof(void*)] = p.data;
  rt.chain(&frame);
  frame.cleared_50 = 0;
  int32_t rc = body(linkage, frame);
  if (!rt.checkexit(&frame)) rt.stop_run(rc);
  rt.unchain(&frame);
  return rc;
}

// CALL name USING the items (by reference), from the program of frame: the loader resolves the
// name and the call carries the caller's frame and a descriptor of the items.
template <class... Items>
int32_t zk_kit_call(ProgramFrame& frame, const char* name, Items*... items) {
  const ZkKitRuntime& rt = zk_kit_runtime();
  constexpr uint16_t n = sizeof...(Items);
  struct {
    CallDescriptor head;
    CallArgDescriptor more[n > 1 ? n - 1 : 1];
  } descriptor{};
  descriptor.head.count = n;
  void* argv[n > 0 ? n : 1] = {static_cast<void*>(items)...};
  void* target = rt.findp(name, 0, nullptr, 0);
  frame.call_descriptor = &descriptor.head;
  int32_t rc = rt.call(target, n, argv, &descriptor.head, &frame);
  frame.call_descriptor = nullptr;
  return rc;
}
