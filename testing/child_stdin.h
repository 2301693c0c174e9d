// Helpers for tests that run a child process to read its standard input: give the child's
// standard input prepared data, and report a result on the error stream as the child ends.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace zk_test {

// Standard input becomes a pipe holding data, already closed at its far end.
inline void stdin_from(const std::string& data) {
  int p[2];
  if (pipe(p) != 0) _exit(90);
  if (::write(p[1], data.data(), data.size()) != static_cast<ssize_t>(data.size())) _exit(91);
  close(p[1]);
  dup2(p[0], STDIN_FILENO);
  close(p[0]);
  std::clearerr(stdin);
}

// Reports a text on the error stream, between brackets, and ends the child.
[[noreturn]] inline void report(const std::string& text) {
  std::fprintf(stderr, "[%s]\n", text.c_str());
  std::fflush(stderr);
  _exit(0);
}

}  // namespace zk_test
