// The run unit's id. See rtrunid.h.
#include "rts/core/rtrunid.h"

#include <unistd.h>

#include <atomic>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("rtrunid");

namespace {
constinit std::atomic<uint32_t> g_id{0};  // 0: not set
}  // namespace

uint32_t rt_run_unit_id() {
  uint32_t id = g_id.load(std::memory_order_acquire);
  return id ? id : static_cast<uint32_t>(getpid());
}

void rt_run_unit_id_set(uint32_t id) { g_id.store(id, std::memory_order_release); }
