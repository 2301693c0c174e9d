// A program for the event-log tests. It initialises the run time, which reads the configuration
// file COBCONFIG_ names, then does what its argument says:
//   error  raises run-time error 173, which ends the run unit
//   oserr  maps the unknown system error 9999, then tidies
//   tidy   tidies, then maps 9999
#include <cstring>

#include "cobkrnm.h"
#include "rts/core/owerrno.h"
#include "rts/core/rterror.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  cobinit();
  if (!std::strcmp(argv[1], "error")) zKt_execerr(173);
  if (!std::strcmp(argv[1], "oserr")) {
    ow_oserr_map(9999);
    cobtidy();
    return 0;
  }
  if (!std::strcmp(argv[1], "tidy")) {
    cobtidy();
    ow_oserr_map(9999);
    return 0;
  }
  return 3;
}
