// A program for the command-line tests: started with the argument words under test, it reports
// what the run time made of them. ZK_PROBE selects what it does:
//   none     initialise and tidy without using the command line
//   split    initialise, then print the words, the buffer and the letter switch X
//   main     enter the program below through the main entry (it prints the buffer and answers 7)
//   trigger  enter the launcher
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cobkrnm.h"
#include "rts/core/rtcmdln.h"
#include "rts/core/rttune.h"

namespace {

void print_buffer(const unsigned char* b) {
  unsigned n = b[0] << 8 | b[1];
  std::printf("buffer %u [%.*s]\n", n, static_cast<int>(n), reinterpret_cast<const char*>(b + 2));
}

extern "C" int32_t probe_program() {
  char field[40];
  int32_t n = zK_rt_cmdline_read(field, sizeof field);
  std::printf("program read %d [%.*s]\n", n, n, field);
  return 7;
}

}  // namespace

int main() {
  const char* mode = std::getenv("ZK_PROBE");
  if (!mode) return 2;
  if (!std::strcmp(mode, "none")) {
    cobinit();
    cobtidy();
    return 0;
  }
  if (!std::strcmp(mode, "split")) {
    cobinit();
    int32_t count = 0;
    char** words = nullptr;
    unsigned char* buffer = cobcommandline(0, &count, &words, nullptr, nullptr);
    std::printf("count %d\n", count);
    for (int32_t i = 1; i < count; ++i) std::printf("word %d [%s]\n", i, words[i]);
    print_buffer(buffer);
    std::printf("switch X %d\n", rt_config_block.letter_switches['X' - 'A'] & 1);
    cobtidy();
    return 0;
  }
  if (!std::strcmp(mode, "main")) _zKgmain(reinterpret_cast<const void*>(&probe_program));
  if (!std::strcmp(mode, "trigger")) rt_trigger_main(nullptr);
  return 3;
}
