// General string and memory helpers. See gpmem.h.
#include "rts/core/gpmem.h"

#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"

RT_MODULE_VERSION("gpmem");

namespace {

// The module's process-wide state; the monitor slot is written only by the init and tidy hooks,
// which run on one thread.
struct GpMemState {
  Monitor* monitor;
};
constinit GpMemState g_gpmem{};

char* duplicate(const char* text, MemOwnerList* owner, uint16_t tag) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(mm_alloc(n, owner, nullptr, 0, tag));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

char* gp_strdup(const char* text, uint16_t tag) { return duplicate(text, nullptr, tag); }

char* gp_strdup_owned(const char* text, struct MemBlockHeader** owner, uint16_t tag) {
  return duplicate(text, owner, tag);
}

void* gp_fill(int32_t length, int byte, void* target) {
  RT_CHECK(length >= 0);
  std::memset(target, byte, static_cast<size_t>(length));
  return static_cast<unsigned char*>(target) + length;
}

void* gp_fill_pattern(const void* source, int32_t pattern_length, void* target, int32_t total) {
  // A pattern of no bytes could never fill anything: that, like a negative count, is our bug.
  RT_CHECK(total >= 0 && (pattern_length > 0 || total == 0));
  auto* out = static_cast<unsigned char*>(target);
  const auto n = static_cast<size_t>(total);
  const auto p = static_cast<size_t>(pattern_length);
  size_t done = n < p ? n : p;
  std::memcpy(out, source, done);
  // Double what is written each step: the filled part is itself whole repeats of the pattern.
  while (done < n) {
    const size_t step = done < n - done ? done : n - done;
    std::memcpy(out + done, out, step);
    done += step;
  }
  return target;
}

void* gp_copy(void* target, const void* source, size_t length) {
  if (!target || !source) return nullptr;
  std::memmove(target, source, length);
  return target;
}

void gp_mem_init() { rt_monitor_create(&g_gpmem.monitor, kMonReaderPref); }

void gp_mem_tidy(ThreadContext*) { rt_monitor_destroy(&g_gpmem.monitor, kMonNoError); }
