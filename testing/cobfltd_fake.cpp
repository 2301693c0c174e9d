// A stand-in for the fault-finder program cobfltd, for the launch tests. It appends its argument
// words, one per line, then "event <COBQNTR_EVENT_FLTFND>" and "pgrp-own <1 when it leads its
// own process group>" to the file ZK_FLTFND_LOG names, then does what ZK_FLTFND_ACTION says:
// ZK_FLTFND_READY and ZK_FLTFND_GATE, when set, name descriptors it writes a byte to and then
// reads a byte from before it goes on. "signal" writes a byte to the descriptor COBQNTR_EVENT_FLTFND names and exits 0; "exit" (or
// nothing) exits 0 without signalling.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* log = std::getenv("ZK_FLTFND_LOG");
  const char* event = std::getenv("COBQNTR_EVENT_FLTFND");
  if (log) {
    if (FILE* f = std::fopen(log, "a")) {
      for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fprintf(f, "event %s\npgrp-own %d\n", event ? event : "-", getpgrp() == getpid());
      std::fclose(f);
    }
  }
  // A test that must see the launch running: say so through ZK_FLTFND_READY, then wait for a byte
  // on ZK_FLTFND_GATE.
  if (const char* ready = std::getenv("ZK_FLTFND_READY")) {
    if (write(std::atoi(ready), "r", 1) != 1) return 1;
  }
  if (const char* gate = std::getenv("ZK_FLTFND_GATE")) {
    char c;
    if (read(std::atoi(gate), &c, 1) != 1) return 1;
  }
  const char* action = std::getenv("ZK_FLTFND_ACTION");
  if (action && std::strcmp(action, "signal") == 0 && event) {
    int fd = std::atoi(event);
    if (write(fd, "x", 1) != 1) return 1;
  }
  return 0;
}
