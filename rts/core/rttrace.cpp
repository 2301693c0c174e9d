// Trace emission. See rttrace.h. No back end is bound yet: events go nowhere.
#include "rts/core/rttrace.h"

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("rttrace");

constinit std::atomic<uint32_t> rt_trace_flags{0};
constinit std::atomic<uint32_t> rt_trace_level{kTraceOff};

void rt_trace_event(uint32_t, uint32_t, uint32_t, const uint32_t*, const uint32_t*,
                    const void* const*) {}

void rt_trace_api(uint32_t, uint32_t, uint32_t, ...) {}
