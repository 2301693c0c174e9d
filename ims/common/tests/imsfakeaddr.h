// 4-byte address fields for tests of IMS logic against a fake operations table: a field holds an
// index into the table of addresses stored so far (0: null), so that blocks anywhere in memory
// can stand in them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ims/common/imscommon.h"

namespace imsfake {

inline std::vector<void*>& addresses() {
  static std::vector<void*> table;
  return table;
}

inline bool put(void* field, const void* p) {
  uint32_t index = 0;
  if (p) {
    addresses().push_back(const_cast<void*>(p));
    index = static_cast<uint32_t>(addresses().size());
  }
  std::memcpy(field, &index, 4);
  return true;
}

inline void* get(const void* field) {
  uint32_t index;
  std::memcpy(&index, field, 4);
  return index && index <= addresses().size() ? addresses()[index - 1] : nullptr;
}

// Starts a test case's table afresh with a manager's GETI block pointing at its region and work
// blocks.
inline void fresh_blocks(unsigned char* geti, const void* region, const void* work) {
  addresses().clear();
  put(geti + imscb::kGetiRegion, region);
  put(geti + imscb::kGetiWork, work);
}

}  // namespace imsfake
