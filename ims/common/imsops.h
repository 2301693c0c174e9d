// What an IMS module reaches outside itself, as one operations table: CALLs by name through the
// module's call-name cells, calls through procedure addresses, run-time errors, the caller's
// parameter count, low storage and its 4-byte address fields. The module fills the table from
// its binding layer (imsmodule.h); the modules' logic and the shared steps of imscommon.h use
// nothing else, so that they can be tried with a fake table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

// One item of a CALL: by reference (address and size), or by value (up to 8 bytes of value).
struct ImsArg {
  void* address;
  uint32_t size;
  bool by_value;
  uint64_t value;  // by value: the value's bytes, native order
};

inline ImsArg ims_ref(void* address, uint32_t size) { return ImsArg{address, size, false, 0}; }
inline ImsArg ims_ref(const void* address, uint32_t size) {
  return ImsArg{const_cast<void*>(address), size, false, 0};
}
template <class T>
ImsArg ims_value(const T& value) {
  static_assert(sizeof(T) <= 8, "a by-value item of at most 8 bytes");
  ImsArg a{nullptr, sizeof(T), true, 0};
  std::memcpy(&a.value, &value, sizeof(T));
  return a;
}

// The most items one CALL passes.
inline constexpr int kImsMaxArgs = 20;

// Flags of ImsOps::call.
inline constexpr uint32_t kImsCallOptional = 0x1;  // a program not found is no error: *found false

struct ImsOps {
  void* context;  // the calling program's frame
  // CALL of the program a call-name cell names (cache, kind, length, name; cobgen.h), the items
  // in order. With kImsCallOptional a program that cannot be found makes no call: *found becomes
  // false and the answer is 0 (found may be null otherwise). Answers the program's result.
  int32_t (*call)(void* context, unsigned char* cell, const ImsArg* args, int count, uint32_t flags,
                  bool* found);
  // CALL of the procedure at target (a procedure pointer), the items in order.
  int32_t (*call_address)(void* context, const void* target, const ImsArg* args, int count);
  // Ends the run unit with run-time error number; never returns (not marked so: clang makes the
  // mark part of the pointer's type, which plain functions do not match).
  void (*error)(void* context, int number);
  // The number of items the module's caller passed.
  int (*param_count)(void* context);
  // Low storage (cobmem.h).
  void* (*low_alloc)(size_t size);
  bool (*low_free)(void* p);
  bool (*low_owns)(const void* p, size_t size);
  bool (*addr32_put)(void* field, const void* p);
  void* (*addr32_get)(const void* field);
  // CANCEL of the program a call-name cell names: its next call starts it in its initial state.
  void (*cancel)(void* context, const unsigned char* cell);
};

// A module's call-name table, as a compiled program carries it: the size word, 4 zero bytes,
// then one cell per name (an empty cache, kind 0, the name's length, the name and one blank).
// The loader caches each target in its cell and clears it when the target's module goes.
// The table lives inside the object, which has nothing to destroy: a process that ends without
// the run time's tidy tidies when the run time's library goes, after the module's static objects
// are gone, and the tidy still walks the table.
class ImsNames {
 public:
  static constexpr size_t kMaxBytes = 4096;
  static constexpr size_t kMaxNames = 96;
  // Names that do not fit end the process: the table is a module's constant.
  explicit ImsNames(std::initializer_list<const char*> names);
  unsigned char* table() { return bytes_; }  // for the program header's call_names
  unsigned char* cell(int site) { return bytes_ + cells_[static_cast<size_t>(site)]; }
  int count() const { return static_cast<int>(count_); }

 private:
  alignas(8) unsigned char bytes_[kMaxBytes] = {};
  uint16_t cells_[kMaxNames] = {};
  size_t count_ = 0;
};
static_assert(std::is_trivially_destructible_v<ImsNames>);

// CALL of the program of site in names.
inline int32_t ims_call(const ImsOps& ops, ImsNames& names, int site,
                        std::initializer_list<ImsArg> args) {
  return ops.call(ops.context, names.cell(site), args.begin(), static_cast<int>(args.size()), 0,
                  nullptr);
}

// CANCEL of the program of site in names.
inline void ims_cancel(const ImsOps& ops, ImsNames& names, int site) {
  ops.cancel(ops.context, names.cell(site));
}

// CALL ... ON EXCEPTION: false when the program is not found (no call made), else true with the
// program's result in *result.
inline bool ims_call_optional(const ImsOps& ops, ImsNames& names, int site,
                              std::initializer_list<ImsArg> args, int32_t* result) {
  bool found = true;
  const int32_t rc = ops.call(ops.context, names.cell(site), args.begin(),
                              static_cast<int>(args.size()), kImsCallOptional, &found);
  if (result) *result = found ? rc : 0;
  return found;
}
