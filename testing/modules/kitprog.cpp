// KITPROG: the kit's good compiled module. Its two programs share the module's working storage,
// which persists between calls for as long as the module stays loaded.
#include <atomic>

#include "cobkit.h"

ZK_KIT_MODULE();

namespace {
// Working storage: how often KITPROG ran since the module was loaded.
std::atomic<int32_t> calls{0};
}  // namespace

// Adds 1 to the counter passed by reference; answers how often KITPROG has run since load.
ZK_KIT_ENTRY int32_t KITPROG(int32_t* counter) {
  *counter += 1;
  return calls.fetch_add(1) + 1;
}

// Doubles the value passed by reference; answers KITPROG's count, from the shared storage.
ZK_KIT_ENTRY int32_t KITPRG2(int32_t* value) {
  *value *= 2;
  return calls.load();
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITPROG)
ZK_KIT_NAME(KITPRG2)
ZK_KIT_ENTRY_NAMES_END;
