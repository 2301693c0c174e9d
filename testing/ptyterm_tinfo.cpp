// The key strings of a terminfo entry, for typing what a terminal of that kind sends. Apart from
// ptyterm.cpp because <term.h> defines macros (columns, lines) that clash with ordinary names.
#include "ptyterm.h"

#include <term.h>

std::vector<std::string> pty_terminfo_strings(const std::string& term, const std::vector<std::string>& names) {
  std::vector<std::string> strings(names.size());
  int error = 0;
  if (setupterm(const_cast<char*>(term.c_str()), -1, &error) != 0) return strings;
  for (size_t i = 0; i < names.size(); ++i) {
    char* s = tigetstr(const_cast<char*>(names[i].c_str()));
    if (s && s != reinterpret_cast<char*>(-1)) strings[i] = s;
  }
  del_curterm(cur_term);
  cur_term = nullptr;
  return strings;
}
