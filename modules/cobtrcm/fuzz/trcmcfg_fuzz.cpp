// Fuzzes the trace module's configuration reader with any text.
#include <cstddef>
#include <cstdint>

#include "../trcmcfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TraceConfig config;
  trace_config_parse(reinterpret_cast<const char*>(data), size, &config);
  if (config.level > kTraceLevelMax) __builtin_trap();
  return 0;
}
