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
#include <vector>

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
  // Ends the run unit with run-time error number; does not return. (An attribute cannot say so
  // on a pointer member that both compilers accept.)
  void (*error)(void* context, int number);
  // The number of items the module's caller passed.
  int (*param_count)(void* context);
  // Low storage (cobmem.h).
  void* (*low_alloc)(size_t size);
  bool (*low_free)(void* p);
  bool (*low_owns)(const void* p, size_t size);
  bool (*addr32_put)(void* field, const void* p);
  void* (*addr32_get)(const void* field);
};

// A module's call-name table, as a compiled program carries it: the size word, 4 zero bytes,
// then one cell per name (an empty cache, kind 0, the name's length, the name and one blank).
// The loader caches each target in its cell and clears it when the target's module goes.
class ImsNames {
 public:
  explicit ImsNames(std::initializer_list<const char*> names);
  unsigned char* table() { return bytes_.data(); }  // for the program header's call_names
  unsigned char* cell(int site) { return bytes_.data() + cells_[static_cast<size_t>(site)]; }
  int count() const { return static_cast<int>(cells_.size()); }

 private:
  std::vector<unsigned char> bytes_;
  std::vector<size_t> cells_;
};

// CALL of the program of site in names.
inline int32_t ims_call(const ImsOps& ops, ImsNames& names, int site,
                        std::initializer_list<ImsArg> args) {
  return ops.call(ops.context, names.cell(site), args.begin(), static_cast<int>(args.size()), 0,
                  nullptr);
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
