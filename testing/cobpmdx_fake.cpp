// A stand-in for the core-dump program cobpmdx, for the launcher tests. It appends its argument
// words, one per line, then "pgrp-own <1 when it leads its own process group>" to the file
// ZK_PMDX_LOG names, then does what ZK_PMDX_ACTION says: "signal" writes a byte to the event
// descriptor given after "-e" and exits 0; "exit=<n>" (or nothing, for 0) exits with n without
// signalling.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("ZK_PMDX_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fprintf(f, "pgrp-own %d\n", getpgrp() == getpid());
      std::fclose(f);
    }
  }
  const char* action = std::getenv("ZK_PMDX_ACTION");
  if (action && std::strcmp(action, "signal") == 0) {
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::strcmp(argv[i], "-e") == 0) return write(std::atoi(argv[i + 1]), "x", 1) == 1 ? 0 : 1;
    }
    return 1;
  }
  if (action && std::strncmp(action, "exit=", 5) == 0) return std::atoi(action + 5);
  return 0;
}
