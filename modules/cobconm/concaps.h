// cobconm's terminal capabilities: the escape strings and key strings of the terminal, read from
// its terminfo entry through libtinfo's low-level calls, or a built-in xterm table when the entry
// is unknown. Not curses' screen layer: that keeps a second screen and installs signal handlers.
//
// A TermCaps is a plain copy: the terminfo entry is freed once its strings are copied, so the copy
// needs no library state and several may live at once (the tests load one per entry).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace conm {

struct TermCaps {
  std::string name;     // the entry's name, or "xterm" for the built-in table
  bool builtin = false;
  int colours = 0;      // colours the entry offers (0: no setaf)
  // Unparameterised strings (padding removed); empty when the entry lacks them.
  std::string sgr0, bold, rev, smul, blink, smcup, rmcup, smkx, rmkx, civis, cnorm, bel, clear, smacs,
      rmacs, acsc, ind, ri;
  // Parameterised strings, expanded with caps_param.
  std::string cup, csr, setaf, setab;
  // Key strings and their key words.
  std::vector<std::pair<std::string, int32_t>> keys;
};

// Loads the entry named (null: $TERM) for the terminal on fd (which only sizes nothing here: the
// entry is all that is read). An unknown entry, or none, gives the built-in xterm table. Answers
// false when the entry has no cursor addressing: such a terminal is used as no terminal.
bool caps_load(const char* name, int fd, TermCaps* caps);

// The string expanded with up to two parameters, padding removed.
std::string caps_param(const std::string& format, int p1, int p2 = 0);

}  // namespace conm
