// SVUEXIT: a compiled module whose program posts one of its procedures, as a program of a server
// run unit does.
//   SVUEXIT(which, priority)  which (1 byte) 'A' or 'B' names an exit procedure, which CBL_EXIT_PROC
//                             function 3 posts with the priority (1 byte); 'E' posts an error
//                             procedure (CBL_ERROR_PROC function 0), 'S' a handler of signal 2
//                             (cobpostsighandler, the priority given). Answers 0, or the result.
//   svuexit_log               an exported text: each call of an exit procedure appends its letter.
#include <cstring>

#include "coberror.h"
#include "cobexit.h"
#include "cobkit_prog.h"
#include "cobsignal.h"

ZK_KIT_MODULE();
ZK_BIND_STUB(CBL_EXIT_PROC);
ZK_BIND_STUB(CBL_ERROR_PROC);
ZK_BIND_STUB(cobpostsighandler);

extern "C" {
ZK_KIT_EXPORT char svuexit_log[32] = "";
}

namespace {

void log_call(char letter) {
  size_t n = std::strlen(svuexit_log);
  if (n + 1 < sizeof svuexit_log) {
    svuexit_log[n] = letter;
    svuexit_log[n + 1] = '\0';
  }
}

int exit_a(void*, uint32_t) {
  log_call('A');
  return 0;
}
int exit_b(void*, uint32_t) {
  log_call('B');
  return 0;
}
int error_proc(const char*, uint32_t) { return 1; }
int signal_handler(int, int) { return 1; }

const unsigned char empty_image[] = {0x87};
unsigned char ws[4];
ZkKitProgram svuexit = zk_kit_program("SVUEXIT\0", ws, sizeof ws, empty_image, 0);
constexpr auto two_params = zk_kit_params<2>();

}  // namespace

ZK_KIT_ENTRY int32_t SVUEXIT(ZK_KIT_ARGS) {
  return zk_kit_run(svuexit, two_params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    const char which = *static_cast<const char*>(linkage[0]);
    const uint8_t priority = *static_cast<const uint8_t*>(linkage[1]);
    if (which == 'E') {
      const uint8_t install = 0;
      cbl_error_proc_t proc = error_proc;
      return CBL_ERROR_PROC(&install, &proc);
    }
    if (which == 'S') return cobpostsighandler(2, priority, signal_handler) ? 0 : 1;
    CblExitProcBlock block{};
    block.procedure = which == 'A' ? exit_a : exit_b;
    block.priority = priority;
    const uint8_t function = 3;
    return CBL_EXIT_PROC(&function, &block);
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(SVUEXIT)
ZK_KIT_ENTRY_NAMES_END;
