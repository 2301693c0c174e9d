// Trace emission: the class and level words every traced routine tests, and the emitters.
//
// The words are read without a lock. The level word 0xFFFFFFFF switches everything off. Until a
// trace back end is bound the emitters do nothing.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint32_t kTraceClassMemory = 1u << 3;  // class 4, "MEMORY"
inline constexpr uint32_t kTraceClassApi = 1u << 11;    // class 12, "API"
inline constexpr uint32_t kTraceOff = 0xFFFFFFFFu;
inline constexpr uint32_t kTraceApiEntry = 0x80000038u;
inline constexpr uint32_t kTraceApiExit = 0x80000039u;

extern std::atomic<uint32_t> rt_trace_flags;
extern std::atomic<uint32_t> rt_trace_level;

void rt_trace_event(uint32_t id, uint32_t level, uint32_t count, const uint32_t* types,
                    const uint32_t* lengths, const void* const* values);
void rt_trace_api(uint32_t id, uint32_t level, uint32_t number, ...);

// The entry or exit event of API routine number, when the API class is on at level 1.
inline void rt_trace_api_mark(uint32_t id, uint32_t number) {
  if ((rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassApi) &&
      rt_trace_level.load(std::memory_order_relaxed) <= 1) {
    rt_trace_api(id, 1, number);
  }
}

// True when run-time events of level 0 or 1 (start-up, tidy) are to be emitted.
inline bool rt_trace_low_level() { return rt_trace_level.load(std::memory_order_relaxed) <= 1; }
