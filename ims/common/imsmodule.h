// The module side of an IMS module's operations table: the binding stubs of the run-time entries
// the table calls, the table filled from the program's frame, and the module's working storage
// in low storage. Include once per module, in the source that holds its entries, after
// cobkit_prog.h; then write ZK_IMS_MODULE_STUBS() once at namespace scope.
#pragma once

#include <cstring>

#include "cobcallcell.h"
#include "cobgen.h"
#include "cobkit_prog.h"
#include "ims/common/imscommon.h"
#include "modglue/modglue.h"

#define ZK_IMS_MODULE_STUBS()  \
  ZK_KIT_LOW_STORAGE_STUBS(); \
  ZK_BIND_STUB(_zKerr);       \
  ZK_BIND_STUB(_zKiD791);     \
  ZK_BIND_STUB(_zKgCE)

namespace ims_module {

// The run time's answer for a program not found under the exception flag, as the loader gives
// it (not this module's stub of it).
inline void* nothing_entry() {
  static ZkBindCell cell{nullptr, "_zKdonothing"};
  void* p = __atomic_load_n(&cell.target, __ATOMIC_ACQUIRE);
  return p ? p : ow_rts_bind(&cell);
}

inline int32_t call_target(ProgramFrame* frame, const void* target, const ImsArg* args,
                           int count) {
  ZkKitArguments<kImsMaxArgs> a;
  count = count < 0 ? 0 : count > kImsMaxArgs ? kImsMaxArgs : count;
  // Items by reference, one word each (the usual call), are laid out in one pass; a call with an
  // item by value is laid out item by item.
  bool by_value = false;
  CallArgDescriptor* pairs = a.descriptor.head.args;
  for (int i = 0; i < count; ++i) {
    pairs[i] = CallArgDescriptor{args[i].size, 0};
    a.words[i] = args[i].address;
    by_value |= args[i].by_value;
  }
  if (!by_value) {
    a.items = static_cast<uint16_t>(count);
    a.used = static_cast<size_t>(count);
    a.descriptor.head.count = a.items;
  }
  for (int i = 0; by_value && i < count; ++i) {
    if (args[i].by_value) {
      ZkKitValue v{};
      v.size = args[i].size;
      std::memcpy(v.bytes, &args[i].value, sizeof args[i].value);
      a.add(v);
    } else {
      a.add(ZkKitItem{args[i].address, args[i].size});
    }
  }
  frame->call_descriptor = &a.descriptor.head;
  const int32_t rc = xe_call_c_entry(target, a.items, a.words, &a.descriptor.head, frame);
  frame->call_descriptor = nullptr;
  return rc;
}

inline int32_t op_call(void* context, unsigned char* cell, const ImsArg* args, int count,
                       uint32_t flags, bool* found) {
  const bool optional = (flags & kImsCallOptional) != 0;
  void* target = zk_call_cell_address(cell, optional ? 0x8 : 0);
  if (found) *found = true;
  if (optional && target == nothing_entry()) {
    if (found) *found = false;
    return 0;
  }
  return call_target(static_cast<ProgramFrame*>(context), target, args, count);
}

inline int32_t op_call_address(void* context, const void* target, const ImsArg* args, int count) {
  return call_target(static_cast<ProgramFrame*>(context), target, args, count);
}

[[noreturn]] inline void op_error(void*, int number) { _zKerr(number, 0, 0); }

// x"91" function 16: the number of items passed to the program now running.
inline int op_param_count(void*) {
  uint8_t result = 0, function = 16, count = 0;
  _zKiD791(&result, &function, &count);
  return count;
}

// CANCEL as compiled code does it, by the name the cell holds.
inline void op_cancel(void*, const unsigned char* cell) {
  _zKgCE(reinterpret_cast<const char*>(cell + COB_CALLNAME_NAME), cell[COB_CALLNAME_LENGTH]);
}

}  // namespace ims_module

// The operations table of a call of the module's program whose frame is frame.
inline ImsOps ims_module_ops(ProgramFrame& frame) {
  return ImsOps{&frame,
                ims_module::op_call,
                ims_module::op_call_address,
                ims_module::op_error,
                ims_module::op_param_count,
                ow_low_alloc,
                ow_low_free,
                ow_low_owns,
                ow_addr32_put,
                ow_addr32_get,
                ims_module::op_cancel};
}

// The module's program of the given entry names (zk_kit_program) with size bytes of working
// storage, taken at its first entry (ims_take_data), and its CALLs through call_names.
inline ZkKitProgram ims_program(const char* names, uint32_t size, ImsNames& call_names) {
  ZkKitProgram p = zk_kit_program(names, nullptr, size, nullptr, 0);
  p.header.call_names = call_names.table();
  return p;
}

// The program of a module that keeps nothing of its own between calls: one byte of working
// storage that nothing reads, and its CALLs through call_names. A module has one such program.
inline ZkKitProgram ims_program_stateless(const char* names, ImsNames& call_names) {
  static unsigned char ws[1];
  ZkKitProgram p = zk_kit_program(names, ws, sizeof ws, nullptr, 0);
  p.header.call_names = call_names.table();
  return p;
}

// The module's working storage of size bytes, taken from low storage at the program's first
// entry and handed to the binding layer's first-entry initialisation as the program's data, so
// that a CANCEL starts it afresh and every block in it fits a 4-byte address field. None is
// run-time error 105. Threads making their first calls at once take one block: the first to
// store its block wins, the others free theirs.
inline unsigned char* ims_take_data(ZkKitProgram& program, size_t size) {
  unsigned char* data = __atomic_load_n(&program.data, __ATOMIC_ACQUIRE);
  if (data) return data;
  auto* block = static_cast<unsigned char*>(ow_low_alloc(size));
  if (!block) _zKerr(kImsErrNoMemory, 0, 0);
  if (!__atomic_compare_exchange_n(&program.data, &data, block, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    ow_low_free(block);
    return data;
  }
  return block;
}
