// The entries of an IMS module's program, around its logic: the working storage taken at the first
// entry (ims_take_data), the entry protocol of the binding layer (zk_kit_run) and the operations
// table of the call. Include after imsmodule.h, in the source that holds the module's entries.
//
//   ZK_KIT_ENTRY int32_t AIBTDLI(ZK_KIT_ARGS) {
//     return ims_entry(g_program, sizeof(Data), kParams.data(), ZK_KIT_ARGV,
//                      [](void** linkage, const ImsOps& ops) { return run(data(), ops, linkage); });
//   }
#pragma once

#include "ims/common/imsmodule.h"

// One call of an entry whose items the entry descriptor params gives (zk_kit_params): body gets
// the linkage slots and the operations table and answers the entry's return code. Without
// exit_test the entry always returns to its caller (one called with no program of the run unit
// active).
template <class Body>
int32_t ims_entry(ZkKitProgram& program, size_t size, const unsigned char* params,
                  void* const* args, Body&& body, bool exit_test = true) {
  ims_take_data(program, size);
  return zk_kit_run(
      program, params, args,
      [&body](void** linkage, ProgramFrame& frame) -> int32_t {
        const ImsOps ops = ims_module_ops(frame);
        return body(linkage, ops);
      },
      exit_test);
}

// The program entry that only enters and leaves: start gives the working data its initial values
// when the binding layer has just (re)initialised them, and the entry always returns to its caller.
inline int32_t ims_enter_leave(ZkKitProgram& program, size_t size, void* const* args,
                               void (*start)()) {
  static constexpr auto kNoParams = zk_kit_params<0>();
  ims_take_data(program, size);
  return zk_kit_run(
      program, kNoParams.data(), args,
      [start](void**, ProgramFrame&) -> int32_t {
        start();
        return 0;
      },
      false);
}
