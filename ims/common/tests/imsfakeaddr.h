// 4-byte address fields for tests of IMS logic against a fake operations table: a field holds an
// index into one table of the process (0: null), so any address fits. fake_put and fake_get fill
// ImsOps::addr32_put and addr32_get; a test clears the table in its set-up.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<void*> g_addresses;

inline bool fake_put(void* field, const void* p) {
  uint32_t index = 0;
  if (p) {
    g_addresses.push_back(const_cast<void*>(p));
    index = static_cast<uint32_t>(g_addresses.size());
  }
  std::memcpy(field, &index, 4);
  return true;
}

inline void* fake_get(const void* field) {
  uint32_t index;
  std::memcpy(&index, field, 4);
  return index && index <= g_addresses.size() ? g_addresses[index - 1] : nullptr;
}
