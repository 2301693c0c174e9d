// A child for the x"B0" hand-over test: initialises the run time, appends one line to the file
// argv[1] ("mode <x"B0" function 5's answer> marks <1 when the interrupt state routes the break key
// to the program (0x20), else 0>") and tidies.
#include <cstdint>
#include <cstdio>

#include "cobkrnm.h"
#include "cobterm.h"
#include "rts/core/owsignal.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (cobinit() != 0) return 3;
  const uint8_t function = 5;
  uint8_t mode = 0xFF;
  _zKiD7B0(&function, &mode);
  const unsigned state = __atomic_load_n(&ow_console_interrupt_state, __ATOMIC_ACQUIRE);
  if (FILE* f = std::fopen(argv[1], "a")) {
    std::fprintf(f, "mode %u marks %u\n", mode, (state & 0x20) ? 1u : 0u);
    std::fclose(f);
  }
  cobtidy();
  return 0;
}
