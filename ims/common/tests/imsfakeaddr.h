// 4-byte address fields for in-process fakes of an IMS module's operations table: a field holds
// an index into a table of the addresses stored (0: null), so any address fits. Clear the table
// between runs.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace ims_fake {

inline std::vector<void*>& addresses() {
  static std::vector<void*> table;
  return table;
}

inline bool addr32_put(void* field, const void* p) {
  uint32_t index = 0;
  if (p) {
    addresses().push_back(const_cast<void*>(p));
    index = static_cast<uint32_t>(addresses().size());
  }
  std::memcpy(field, &index, 4);
  return true;
}

inline void* addr32_get(const void* field) {
  uint32_t index;
  std::memcpy(&index, field, 4);
  return index && index <= addresses().size() ? addresses()[index - 1] : nullptr;
}

}  // namespace ims_fake
