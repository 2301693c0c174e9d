// Installation of the debugger engine at start-up, on a switch change or from the start trigger.
// See opdyndbg.h for what it owns.
#include "rts/loader/opdyndbg.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "cobinstal.h"
#include "rts/core/rtswitch.h"
#include "rts/core/rttune.h"
#include "rts/loader/lddynlnk.h"

// Binds entries of a separately loaded engine module by name and runs them, keeping those needed
// again in one static record. Start-up either installs the engine at once or registers a switch
// listener that leads to the same db_install later. Tidy undoes this in reverse: the listener goes
// first, then the stored tidy entry runs and the flags are reset, so a later start-up can install
// again.
RT_MODULE_VERSION("opdyndbg");

namespace {

constexpr char kEngine[] = "cobdbgm";

using EngineProc = void (*)();
using IntBreakProc = int32_t (*)(void* context, void* location);
using IntBreakFinder = IntBreakProc (*)();

struct DbEngine {
  std::atomic<bool> installed{false};
  std::atomic<EngineProc> tidy{nullptr};
  std::atomic<IntBreakProc> intbreak{nullptr};
  bool listening = false;
  RtSwitchListener listener{};
};
constinit DbEngine g;

// The cell is local, so a caller that needs the entry again must keep it in g.
void* engine_entry(const char* name) {
  void* cell = nullptr;
  return ld_module_bind(ow_install_module_path(kEngine), name, nullptr, &cell, 0);
}

// Any non-empty COBQNTR counts, even "0".
bool asked_for() {
  const char* q = std::getenv("COBQNTR");
  return (q && *q) || (rt_config_block.cobol_switch[0] & 0x01) || db_core_mutex_present();
}

void stop_listening() {
  if (!g.listening) return;
  g.listening = false;
  zKt_rt_switch_deregister(&g.listener);
}

// Runs under the switch lock.
void switch_changed() {
  if (rt_config_block.cobol_switch[0] & 0x01) db_install();
}

}  // namespace

bool db_core_mutex_present() {
  char name[64];
  std::snprintf(name, sizeof name, "/COBQNTR_SHMMUTEX_V00.%u", static_cast<unsigned>(getuid()));
  // Without O_CREAT the probe cannot create the object it looks for; user id 1000 looks for
  // "/COBQNTR_SHMMUTEX_V00.1000".
  int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  // Only the user's own object counts: another user's cannot ask this process for a debugger.
  bool own = fstat(fd, &st) == 0 && st.st_uid == getuid();
  close(fd);
  return own;
}

bool db_install() {
  if (g.installed.load(std::memory_order_acquire)) return true;
  auto install = reinterpret_cast<EngineProc>(engine_entry("zKt_db_install"));
  if (!install) return false;
  // Callers may pass the first check together; the exchange lets just one go on to install.
  if (g.installed.exchange(true, std::memory_order_acq_rel)) return true;
  g.tidy.store(reinterpret_cast<EngineProc>(engine_entry("zKe_db_tidy_np2_499")),
               std::memory_order_release);
  install();
  return true;
}

void db_dyn_install() {
  if (auto dyninst = reinterpret_cast<EngineProc>(engine_entry("zKt_db_dyninst_p"))) dyninst();
}

void db_second_install() { db_install(); }

int32_t db_intbreak_loc(void* context, void* location) {
  IntBreakProc target = g.intbreak.load(std::memory_order_acquire);
  if (!target) {
    auto find = reinterpret_cast<IntBreakFinder>(engine_entry("zKt_db_intbreak_loc"));
    target = find ? find() : nullptr;
    // A failed lookup is not remembered, so the next call tries again.
    if (!target) return -1;
    g.intbreak.store(target, std::memory_order_release);
  }
  return target(context, location);
}

void op_dyn_dbg_init() {
  // A failed install falls through to the listener, so a later switch change can retry it.
  if (asked_for() && db_install()) return;
  g.listener.procedure = switch_changed;
  g.listening = true;
  zKt_rt_switch_register(&g.listener);
}

void op_dyn_dbg_tidy(ThreadContext*) {
  stop_listening();
  // Taking the entry out with an exchange keeps a second tidy from calling it again.
  if (EngineProc tidy = g.tidy.exchange(nullptr, std::memory_order_acq_rel)) tidy();
  g.installed.store(false, std::memory_order_release);
  g.intbreak.store(nullptr, std::memory_order_release);
}
