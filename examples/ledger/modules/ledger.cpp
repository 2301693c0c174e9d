// LEDGER: the application's main program.
//
// Its parameter is the command line (the configuration turns command_line_linkage on). Each
// argument, read through the argument routines, is an amount posted to the account program
// ACCOUNT, which keeps the balance in its working storage between calls. With COBOL switch 1 on
// (COBSW=+1) every posting is also shown as it is made. After the postings the generated-code
// program BONUS, the member of the library BONUS.lbr that CALL "BONUS" finds, adds its bonus to
// the balance passed by reference, then FEE, another member of that library registered when it
// opened, takes its fee. The argument "fail"
// CALLs the program AUDITLOG, which does not exist: the run time reports the error and ends the
// run unit with 32.
// An exit procedure reports the end of the run unit. LEDGER answers the number of postings, which
// becomes the process's exit code.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cobcmdln.h"
#include "cobexit.h"
#include "cobgen.h"
#include "cobkit_prog.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(zK_get_num_arg);
ZK_BIND_STUB(zK_get_arg_val);
ZK_BIND_STUB(_zKg2progswitch);
ZK_BIND_STUB(cobpostexitproc);

namespace {

struct Storage {
  int32_t postings;
};
Storage ws;
const unsigned char ws_image[] = {0x87};
ZkKitProgram ledger = zk_kit_program("LEDGER\0", reinterpret_cast<unsigned char*>(&ws), sizeof ws,
                                     ws_image, 0);
constexpr auto ledger_params = zk_kit_params<1>();

int run_unit_ends(void*, uint32_t) {
  std::printf("LEDGER: the run unit ends\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

ZK_KIT_ENTRY int32_t LEDGER(ZK_KIT_ARGS) {
  return zk_kit_run(ledger, ledger_params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame& frame) {
    cobpostexitproc(10, run_unit_ends);
    const unsigned char* line = static_cast<const unsigned char*>(linkage[0]);
    if (line) {
      std::printf("LEDGER: command line [%.*s]\n", line[0] << 8 | line[1],
                  reinterpret_cast<const char*>(line + 2));
    }
    unsigned char switches[2];
    _zKg2progswitch(switches, sizeof switches);
    bool show = switches[1] != 0;
    unsigned char count[4];
    zK_get_num_arg(count);
    int32_t n = count[0] << 24 | count[1] << 16 | count[2] << 8 | count[3];
    int32_t balance = 0;
    for (int32_t i = 1; i <= n; ++i) {
      char field[12];
      ArgValueBlock block{};
      block.index[3] = static_cast<uint8_t>(i);
      block.field = field;
      block.length[3] = sizeof field - 1;
      zK_get_arg_val(&block);
      field[sizeof field - 1] = '\0';
      if (std::strncmp(field, "fail", 4) == 0) {
        std::printf("LEDGER: calling AUDITLOG\n");
        std::fflush(stdout);
        zk_kit_call(frame, "AUDITLOG", &balance);
      }
      int32_t amount = std::atoi(field);
      int32_t posted = zk_kit_call(frame, "ACCOUNT", &amount, &balance);
      ++ws.postings;
      if (show) std::printf("LEDGER: posting %d: %+d, balance %d\n", posted, amount, balance);
    }
    int32_t before = balance;
    zk_kit_call(frame, "BONUS", &balance);
    std::printf("LEDGER: bonus %+d, balance %d\n", balance - before, balance);
    before = balance;
    zk_kit_call(frame, "FEE", &balance);
    std::printf("LEDGER: fee %+d, balance %d\n", balance - before, balance);
    std::printf("LEDGER: %d postings, balance %d\n", ws.postings, balance);
    std::fflush(stdout);
    return ws.postings;
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(LEDGER)
ZK_KIT_ENTRY_NAMES_END;
