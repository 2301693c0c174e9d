// The IMS test kit's fake application programs, each a module of its own in the apps directory
// (ZK_IMS_APP_DIR), as a region's programs are. A program records a call under the entry name it
// was called by, with one item per parameter received: the parameter's address, 8 native bytes
// (the PCB addresses, PL/I cells or padding addresses that the entry driver passes). Then, when
// the setting "CALL" of stand-in "IMSAPP" names a program, it calls that program (a probe, or an
// IMS interface) with the items the calling thread set (imsappitems.h; none by default), and
// answers the result scripted for its entry name (request ""), else 0.
//
//   IMSAPP1   COBOL program with a second entry DLITCBL
//   IMSAPP2   COBOL program without DLITCBL
//   IMSAPPE   COBOL program with the code-set attribute (attribute word bit of value 4)
//   IMSAPPM   COBOL program with addressing-mode state bit 0x100 (attribute bit 0)
//   IMSAPPA   COBOL program with addressing-mode state bit 0x200 (attribute bit 1)
//   IMSAPPC   a plain entry in a library without module records: a program in another language;
//             it records all six register words, as it cannot tell how many were passed
//   IMSAPPH   an entry that calls with a frame of no program header (the attribute word that
//             CBL_GET_PROGRAM_INFO function 2 gives for it has bit 31 set)
//   IMSPROBE  a probe: records as "IMSPROBE" the return codes of CBL_GET_PROGRAM_INFO function 0
//             (flags 9) and function 2 (flags 25 and the name), 4 native bytes each, then its
//             caller's attribute word (4 native bytes) and name (30 bytes), as the AIB interface
//             classifies its caller; then frees the handle with function 3
#pragma once

#include <cstdint>

#include "cobkit_prog.h"
#include "imsappitems.h"
#include "imsscript.h"
#include "zkrecord.h"

namespace imsapp {

// The parameters a fake program records: those passed, up to the kit's limit.
inline void record(const char* entry, void* const* linkage, int passed) {
  if (!ims_script_recording("IMSAPP")) return;
  const int n = passed < kZkKitMaxWords ? passed : kZkKitMaxWords;
  zk_record_call(entry, n);
  for (int k = 0; k < n; ++k) zk_record_item(&linkage[k], sizeof linkage[k]);
}

// The program the setting names, called from frame with the thread's items (none unless the test
// set them, imsappitems.h); then the scripted answer.
inline int32_t call_on(const char* entry, ProgramFrame& frame) {
  char name[31] = {};
  if (ims_setting_get("IMSAPP", "CALL", name, sizeof name - 1) > 0) {
    void* addresses[IMS_APP_MAX_ITEMS];
    uint32_t sizes[IMS_APP_MAX_ITEMS];
    const int n = ims_app_items_get(addresses, sizes);
    ZkKitArguments<IMS_APP_MAX_ITEMS> args;
    for (int i = 0; i < n; ++i) args.add(ZkKitItem{addresses[i], sizes[i]});
    void* target = _zKfindp(name, 0, nullptr, 0);
    frame.call_descriptor = &args.descriptor.head;
    xe_call_c_entry(target, args.items, args.words, &args.descriptor.head, &frame);
    frame.call_descriptor = nullptr;
  }
  int32_t result = 0;
  ims_script_take(entry, "", nullptr, nullptr, 0, &result);
  return result;
}

inline constexpr unsigned char kNoValues[] = {0x87};
inline constexpr auto kParams = zk_kit_params<kZkKitMaxWords>();

// A COBOL program's entry ENTRY of the kit program PROGRAM.
#define ZK_IMS_APP_ENTRY(ENTRY, PROGRAM)                                             \
  ZK_KIT_ENTRY int32_t ENTRY(ZK_KIT_ARGS) {                                          \
    return zk_kit_run(PROGRAM, imsapp::kParams.data(), ZK_KIT_ARGV,                  \
                      [](void** linkage, ProgramFrame& frame) {                      \
                        imsapp::record(#ENTRY, linkage, frame.argc16);               \
                        return imsapp::call_on(#ENTRY, frame);                       \
                      },                                                             \
                      false);                                                        \
  }                                                                                  \
  static_assert(true, "")

// The module of one COBOL program NAME whose header carries state bits and compile flags.
#define ZK_IMS_APP(NAME, STATE, COMPILE_FLAGS)                                                  \
  ZK_KIT_MODULE();                                                                              \
  namespace {                                                                                   \
  unsigned char zk_app_ws[1];                                                                   \
  ZkKitProgram zk_app = [] {                                                                    \
    ZkKitProgram p = zk_kit_program(#NAME "\0", zk_app_ws, 1, imsapp::kNoValues, 0, STATE);     \
    p.header.compile_flags = COMPILE_FLAGS;                                                     \
    return p;                                                                                   \
  }();                                                                                          \
  }                                                                                             \
  ZK_IMS_APP_ENTRY(NAME, zk_app);                                                               \
  ZK_KIT_ENTRY_NAMES_BEGIN ZK_KIT_NAME(NAME) ZK_KIT_ENTRY_NAMES_END

}  // namespace imsapp
