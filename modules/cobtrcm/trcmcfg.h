// The trace module's configuration: "name = value" lines, "#" starting a comment. Unknown names
// and lines without "=" are ignored; a level outside 0 to 3 leaves the default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kTraceLevelMax = 3;

struct TraceConfig {
  std::string output;                // "%p" becomes the process id; empty: stderr
  uint32_t level = kTraceLevelMax;   // events below it are not recorded
  std::vector<std::string> classes;  // class names switched on
  bool all = false;                  // "ALL" among them
};

// Adds the settings of text (length bytes, any content) to config.
void trace_config_parse(const char* text, size_t length, TraceConfig* config);

// Reads the file at path into config: false when it cannot be read.
bool trace_config_read(const char* path, TraceConfig* config);
