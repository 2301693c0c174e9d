// The trace module's configuration reader. See trcmcfg.h.
#include "trcmcfg.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Carriage returns count as blanks, so lines ending in CR LF read the same; an all-blank text
// gives an empty one.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The first '#' cuts the line even inside a value: "output = a#b" sets "a". A repeated output
// replaces the earlier one, while classes add up.
void parse_line(std::string text, TraceConfig* config) {
  if (size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
  size_t eq = text.find('=');
  if (eq == std::string::npos) return;
  std::string name = trim(text.substr(0, eq));
  std::string value = trim(text.substr(eq + 1));
  if (name == "output") {
    config->output = value;
  } else if (name == "level") {
    char* end = nullptr;
    unsigned long level = std::strtoul(value.c_str(), &end, 10);
    // A value without leading digits or above the maximum keeps the level already set; "-1" wraps
    // to a huge number and is refused too.
    if (end != value.c_str() && level <= kTraceLevelMax) config->level = static_cast<uint32_t>(level);
  } else if (name == "classes") {
    size_t at = 0;
    while (at < value.size()) {
      size_t next = value.find_first_of(" \t,", at);
      if (next == std::string::npos) next = value.size();
      // Neighbouring separators give no empty word: "A, B" yields "A" and "B".
      if (next > at) {
        std::string word = value.substr(at, next - at);
        if (word == "ALL") config->all = true;
        config->classes.push_back(word);
      }
      at = next + 1;
    }
  }
}

}  // namespace

void trace_config_parse(const char* text, size_t length, TraceConfig* config) {
  size_t at = 0;
  while (at < length) {
    // A last line without a newline ends at length and is still parsed.
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    parse_line(std::string(text + at, end - at), config);
    at = end + 1;
  }
}

bool trace_config_read(const char* path, TraceConfig* config) {
  FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (!f) return false;
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  // fread returns 0 at the end and on an error alike; only ferror, asked before fclose, tells them
  // apart.
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) return false;
  trace_config_parse(text.data(), text.size(), config);
  return true;
}
