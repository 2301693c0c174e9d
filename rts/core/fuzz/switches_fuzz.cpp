// Feeds arbitrary bytes to the run-time switch parser and to the command line's composition. The
// first byte chooses: even, the rest (to its first NUL) is a switch string such as COBSW or the
// parenthesised switch word holds, parsed with one of the phases the run time uses, after which
// the configuration block is put back; odd, the rest split at NUL bytes is the argument words
// the command line is built from, whose buffer text must stay within its 2-byte length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobinit.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtcmdln.h"
#include "rts/core/rtswitch.h"
#include "rts/core/rttune.h"

namespace {

constexpr int kPhases[] = {kSwitchLetters | kSwitchNumeric, kSwitchLetters, kSwitchNumeric};

void switches(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const RtsConfigBlock saved = rt_config_block;
  rt_switch_parse(text.c_str(), kPhases[data[0] / 2 % (sizeof kPhases / sizeof kPhases[0])]);
  rt_config_block = saved;
  rt_switch_parse("", kSwitchLetters | kSwitchNumeric);  // the heap's limit as it was
}

void command_line(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<const char*> words;
  for (size_t i = 0; i <= all.size(); i += std::strlen(all.c_str() + i) + 1) words.push_back(all.c_str() + i);
  char* line = nullptr;
  size_t length = 0;
  if (!rt_cmdline_compose(words.data(), words.size(), &line, &length)) return;
  if (std::strlen(line) != length) std::abort();  // a word's NUL never reaches the line
  mm_free(line, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    setenv("COBPATH", "/nonexistent", 1);
    return cobinit() == 0;
  }();
  if (!started || size == 0) return 0;
  if (data[0] & 1)
    command_line(data, size);
  else
    switches(data, size);
  return 0;
}
