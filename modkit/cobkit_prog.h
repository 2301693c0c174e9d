// The compiled-module kit's programs that run the entry protocol of compiled programs. Include
// after cobkit.h, in one source of a module.
#pragma once

#include "cobkit.h"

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
// null for parameters that were not passed. A CHAIN from a body (zk_kit_chain) ends the run
// unit's programs and runs the named one in their place: it does not come back. The run time's
// entries are bound through the module's binding layer, as a compiled module's are; this header
// defines their stubs, so a module includes it in one source only.
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include "cobgen.h"
#include "cobmem.h"
#include "modglue/modglue.h"
#include "rts/gencode/crtnacc.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

inline constexpr int kZkKitMaxWords = 20;

// The module information record of a real module (not a kit test module): no initialisers, no
// terminators, no default entry. Use once per module, at namespace scope.
#define ZK_KIT_MODULE_INFO()                                                                      \
  namespace {                                                                                     \
  cob_module_proc_t zk_kit_no_procs[] = {nullptr};                                                \
  DllDefaults zk_kit_defaults = {0, -1, nullptr, 0, 0, 0};                                        \
  }                                                                                               \
  extern "C" {                                                                                    \
  ZK_KIT_EXPORT constinit DllInfo _zKdllinfo = {kKitFormat,      0,       nullptr,                \
                                                zk_kit_no_procs, zk_kit_no_procs, &zk_kit_defaults, \
                                                nullptr,         &zk_kit_module_cell, 0};          \
  }                                                                                               \
  static_assert(true, "")

// The low-storage calls (cobmem.h) a module makes for blocks whose addresses go into 4-byte
// fields, bound through the binding layer. Use once per module, at namespace scope.
#define ZK_KIT_LOW_STORAGE_STUBS()              \
  ZK_BIND_STUB(ow_low_alloc);                   \
  ZK_BIND_STUB(ow_low_free);                    \
  ZK_BIND_STUB(ow_low_owns);                    \
  ZK_BIND_STUB(ow_addr32_put);                  \
  ZK_BIND_STUB(ow_addr32_get)

// The argument words as parameters of the entry, and as the vector the entry protocol maps. Words
// the caller did not pass hold whatever its registers and stack held: only the call's count
// decides which the body sees.
#define ZK_KIT_ARGS                                                                               \
  void *zk_a0, void *zk_a1, void *zk_a2, void *zk_a3, void *zk_a4, void *zk_a5, void *zk_a6,      \
      void *zk_a7, void *zk_a8, void *zk_a9, void *zk_a10, void *zk_a11, void *zk_a12,             \
      void *zk_a13, void *zk_a14, void *zk_a15, void *zk_a16, void *zk_a17, void *zk_a18,          \
      void *zk_a19
#define ZK_KIT_ARGV ZK_KIT_ARGV_FIRST(kZkKitMaxWords)

// The first n argument words only, for an entry that maps at most n parameters (each one word):
// the words past them are never read, so they are not copied.
template <size_t... I, class Words>
inline std::array<void*, sizeof...(I)> zk_kit_pick_words(std::index_sequence<I...>,
                                                         const Words& words) {
  return {std::get<I>(words)...};
}
template <size_t n, class... Words>
inline std::array<void*, n> zk_kit_first_words(Words... words) {
  static_assert(n <= sizeof...(Words), "at most kZkKitMaxWords words");
  return zk_kit_pick_words(std::make_index_sequence<n>(), std::forward_as_tuple(words...));
}
#define ZK_KIT_ARGV_FIRST(n)                                                                     \
  (zk_kit_first_words<(n)>(zk_a0, zk_a1, zk_a2, zk_a3, zk_a4, zk_a5, zk_a6, zk_a7, zk_a8, zk_a9,  \
                           zk_a10, zk_a11, zk_a12, zk_a13, zk_a14, zk_a15, zk_a16, zk_a17,       \
                           zk_a18, zk_a19)                                                        \
       .data())

// The run time's entries a kit program calls, through the module's stubs: those of generated code
// (cobgen.h) and two of the run time's own call routines.
ZK_BIND_STUB(_zKgtypecheck);
ZK_BIND_STUB(_zKgprogchain);
ZK_BIND_STUB(_zKgprogcheckexit);
ZK_BIND_STUB(_zKgprogunchain);
ZK_BIND_STUB(_zKgAE);
ZK_BIND_STUB(xe_caller_frame_get);
ZK_BIND_STUB(xe_call_c_entry);
ZK_BIND_STUB(_zKfindp);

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

// The descriptor's flag of parameters in consecutive slots from the first item's.
inline constexpr unsigned char kZkKitConsecutiveSlots = 0x02;

// The 16-bit entry descriptor of n parameters in linkage slots 0 .. n-1, all by reference, in the
// consecutive form when there are any (the slots are listed as well).
template <uint16_t n>
constexpr std::array<unsigned char, 4 + 2 * n> zk_kit_params() {
  static_assert(n <= kZkKitMaxWords, "the entry protocol maps at most kZkKitMaxWords slots");
  std::array<unsigned char, 4 + 2 * n> d{};
  d[0] = n & 0xFF;
  d[1] = n >> 8;
  d[2] = n ? kZkKitConsecutiveSlots : 0;  // with no parameters there is no first slot
  for (uint16_t i = 0; i < n; ++i) {
    d[4 + 2 * i] = i & 0xFF;
    d[5 + 2 * i] = i >> 8;
  }
  return d;
}

// The entry protocol around body(linkage, frame). The activation's work area is zeroed on entry,
// W 16-byte aligned in both of the frame's work-area words, the data base in its slot, so that a
// body can call the support operations on it as generated code does. An unwind passing through
// leaves the frame to the run time's unwinding of the chain. Without exit_test the entry always
// returns to its caller, as an entry that only enters and leaves its program does.
template <class Body>
int32_t zk_kit_run(ZkKitProgram& p, const unsigned char* entry, void* const* args, Body&& body,
                   bool exit_test = true) {
  if (hdr_state(&p.header) & kHdrInitData) {
    op_dll_program_init(&p.header, p.data, p.length, 0, p.image, p.fill, nullptr);
  }
  ProgramFrame frame{};
  // The work area: the support operations' state below W, the entry code's slots above it.
  alignas(16) unsigned char work[kWorkBelow + kWorkSlotsEnd] = {};
  unsigned char* w = work + kWorkBelow;
  void* linkage[kZkKitMaxWords] = {};
  frame.header = &p.header;
  frame.record = hdr_record(&p.header);
  frame.work_area = frame.work_area2 = w;
  frame.frame_flags = kFrame16BitCounts;
  ProgramFrame* caller = nullptr;
  const CallDescriptor* descriptor = nullptr;
  if (xe_caller_frame_get(&caller, &descriptor) && caller) {
    frame.link = caller;
    frame.ctx = caller->ctx;
  } else {
    frame.frame_flags |= kFrameNotGenerated;
  }
  _zKgtypecheck(&frame, linkage, args, descriptor, entry);
  std::memcpy(w + kWorkDataBase, &p.data, sizeof p.data);
  _zKgprogchain(&frame);
  frame.adis_item_address = nullptr;
  int32_t rc = body(linkage, frame);
  if (exit_test && !_zKgprogcheckexit(&frame)) _zKgAE(rc);
  _zKgprogunchain(&frame);
  return rc;
}

// CALL name USING the items (by reference), from the program of frame: the loader resolves the
// name and the call carries the caller's frame and a descriptor of the items.
template <class... Items>
int32_t zk_kit_call(ProgramFrame& frame, const char* name, Items*... items) {
  constexpr uint16_t n = sizeof...(Items);
  struct {
    CallDescriptor head;
    CallArgDescriptor more[n > 1 ? n - 1 : 1];
  } descriptor{};
  descriptor.head.count = n;
  void* argv[n > 0 ? n : 1] = {static_cast<void*>(items)...};
  void* target = _zKfindp(name, 0, nullptr, 0);
  frame.call_descriptor = &descriptor.head;
  int32_t rc = xe_call_c_entry(target, n, argv, &descriptor.head, &frame);
  frame.call_descriptor = nullptr;
  return rc;
}

// --- CHAIN ------------------------------------------------------------------------------------

// The resolver's flag that asks for the CHAIN routine in place of the entry.
inline constexpr uint32_t kZkKitFindpChain = 0x1;

// Items of a CHAIN: a pointer is an item by reference of the size of what it points at; a
// ZkKitItem is an item by reference of a size given at run time; a ZkKitValue is an item by value
// (made with zk_kit_value), taking its value words.
struct ZkKitItem {
  void* address;
  uint32_t size;
};
struct ZkKitValue {
  uint32_t size;
  alignas(8) unsigned char bytes[16];
};
template <class T>
ZkKitValue zk_kit_value(const T& value) {
  static_assert(sizeof(T) <= sizeof(ZkKitValue::bytes), "a by-value item of at most 16 bytes");
  ZkKitValue v{};
  v.size = sizeof(T);
  std::memcpy(v.bytes, &value, sizeof(T));
  return v;
}

// The descriptor and argument words of a call of n items, as generated code emits and passes
// them.
template <uint16_t n>
struct ZkKitArguments {
  // Only the head, the pairs of the items added and their words are ever read: the rest is left
  // as it is, so that a call of a few items does not clear room for n.
  struct {
    CallDescriptor head;
    CallArgDescriptor more[n > 1 ? n - 1 : 1];
  } descriptor;
  void* words[n > 0 ? 2 * n : 1];  // an item takes at most two words
  uint16_t items = 0;
  size_t used = 0;

  ZkKitArguments() { descriptor.head = CallDescriptor{}; }

  void next(uint32_t size, uint32_t flags) {
    CallArgDescriptor* args = descriptor.head.args;  // the pairs run on into `more`
    args[items++] = CallArgDescriptor{size, flags};
    descriptor.head.count = items;
  }
  template <class T>
  void add(T* item) {
    next(sizeof(T), 0);
    words[used++] = const_cast<void*>(static_cast<const void*>(item));
  }
  void add(const ZkKitItem& item) {
    next(item.size, 0);
    words[used++] = item.address;
  }
  void add(const ZkKitValue& value) {
    next(value.size, kArgByValue);
    descriptor.head.flags |= kCallHasByValue;
    for (uint32_t i = 0; i < xe_value_words(value.size); ++i) {
      std::memcpy(&words[used++], value.bytes + 8 * i, sizeof(void*));
    }
  }
};

// CHAIN name USING the items, from the program of frame: the loader answers the CHAIN routine
// for the name, and the program calls it as it would call the target, with its frame and the
// items' descriptor. A CHAIN that works never returns; the answer is there for a test to see
// that it did not.
template <class... Items>
int32_t zk_kit_chain(ProgramFrame& frame, const char* name, const Items&... items) {
  constexpr uint16_t n = sizeof...(Items);
  ZkKitArguments<n> args;
  (args.add(items), ...);
  void* target = _zKfindp(name, 0, nullptr, kZkKitFindpChain);
  frame.call_descriptor = &args.descriptor.head;
  int32_t rc = xe_call_c_entry(target, n, args.words, &args.descriptor.head, &frame);
  frame.call_descriptor = nullptr;
  return rc;
}
