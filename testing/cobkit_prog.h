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
// null for parameters that were not passed. The run time's entries are bound through the
// module's binding layer, as a compiled module's are; this header defines their stubs, so a
// module includes it in one source only.
#include <array>
#include <cstring>

#include "modglue/modglue.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

inline constexpr int kZkKitMaxWords = 8;

#define ZK_KIT_ARGS                                                                       \
  void *zk_a0, void *zk_a1, void *zk_a2, void *zk_a3, void *zk_a4, void *zk_a5, void *zk_a6, \
      void *zk_a7
#define ZK_KIT_ARGV \
  (std::array<void*, kZkKitMaxWords>{zk_a0, zk_a1, zk_a2, zk_a3, zk_a4, zk_a5, zk_a6, zk_a7}.data())

// The run time's entries a kit program calls, through the module's stubs.
extern "C" {
void _zKgtypecheck(ProgramFrame*, void**, void* const*, const CallDescriptor*, const unsigned char*);
void _zKgprogchain(ProgramFrame*);
int _zKgprogcheckexit(ProgramFrame*);
void _zKgprogunchain(ProgramFrame*);
void _zKgAE(int32_t);
int xe_caller_frame_get(ProgramFrame**, const CallDescriptor**);
int32_t xe_call_c_entry(const void*, int32_t, void* const*, const CallDescriptor*, ProgramFrame*);
void* _zKfindp(const char*, int32_t, unsigned char*, uint32_t);
}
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
  if (hdr_state(&p.header) & kHdrInitData) {
    op_dll_program_init(&p.header, p.data, p.length, 0, p.image, p.fill, nullptr);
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
  if (xe_caller_frame_get(&caller, &descriptor) && caller) {
    frame.link = caller;
    frame.ctx = caller->ctx;
  } else {
    frame.frame_flags |= kFrameNotGenerated;
  }
  _zKgtypecheck(&frame, linkage, args, descriptor, entry);
  work[kWorkDataBase / sizeof(void*)] = p.data;
  _zKgprogchain(&frame);
  frame.cleared_50 = 0;
  int32_t rc = body(linkage, frame);
  if (!_zKgprogcheckexit(&frame)) _zKgAE(rc);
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
