// A child for the run-unit tests: initialises the run time, appends one line to the file argv[1]
// ("pid <pid> ru <run-unit id> sw5 <COBOL switch 5> startup <start-up flags, hex> [<title>]"),
// tidies, then does what argv[2] says: "exit N" ends with N, "kill" kills itself with SIGKILL.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cobkrnm.h"
#include "rts/core/osresrce.h"
#include "rts/core/rttune.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (cobinit() != 0) return 3;
  if (FILE* f = std::fopen(argv[1], "a")) {
    std::fprintf(f, "pid %ld ru %lu sw5 %d startup %x [%s]\n", static_cast<long>(getpid()),
                 static_cast<unsigned long>(rt_run_unit_id()), rt_config_block.cobol_switch[5],
                 os_startup_flags(), os_startup_title().c_str());
    std::fclose(f);
  }
  cobtidy();
  if (argc > 2 && std::strcmp(argv[2], "kill") == 0) kill(getpid(), SIGKILL);
  if (argc > 3 && std::strcmp(argv[2], "exit") == 0) return std::atoi(argv[3]);
  return 0;
}
