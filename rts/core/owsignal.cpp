// Signals on the operating-system side. See owsignal.h.
//
// Why a pipe and a thread: a handler of an asynchronous signal may interrupt any code, even code
// that holds the heap lock or the error lock, so it does nothing but write the signal's number.
// The signal thread then runs the handlers as an ordinary thread that may wait for locks, which is
// how a terminating signal waits for a critical section another thread is in.
#include "rts/core/owsignal.h"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtsig.h"
#include "rts/core/rtswitch.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/screen/shinit.h"

RT_MODULE_VERSION("owsignal");

uint32_t ow_console_interrupt_state = 0;

namespace {

// How a Linux signal reaches the run time: a fault is handled on the faulting thread, an
// asynchronous signal through the pipe; api is its number in the tables (0: none, the default
// action follows), event its console event (-1: none).
struct SigRoute {
  int linux_signal;
  int api;
  int event;
  bool fault;
};
constexpr SigRoute kRoutes[] = {
    {SIGINT, kSigInterrupt, 0, false}, {SIGQUIT, kSigBreak, 1, false},
    {SIGHUP, kSigClose, 2, false},     {SIGTERM, kSigTerminate, -1, false},
    {SIGILL, kSigIllegal, -1, true},   {SIGFPE, kSigFloat, -1, true},
    {SIGSEGV, kSigSegment, -1, true},  {SIGBUS, 0, -1, true},
    {SIGTRAP, 0, -1, true},
};

const SigRoute* route_of(int linux_signal) {
  for (const SigRoute& r : kRoutes) {
    if (r.linux_signal == linux_signal) return &r;
  }
  return nullptr;
}

bool is_console_signal(int signal) {
  return signal == kSigInterrupt || signal == kSigTerminate || signal == kSigBreak ||
         signal == kSigClose;
}

// The default table: every other entry is empty.
constexpr OwSigHandler default_handler(int signal) {
  switch (signal) {
    case kSigIllegal: return ow_signal_other;
    case kSigFloat: return ow_signal_fpe;
    case kSigSegment: return ow_signal_segv;
    case kSigInterrupt:
    case kSigTerminate:
    case kSigBreak:
    case kSigClose: return ow_signal_console;
    default: return nullptr;
  }
}

struct SignalState {
  OwSigSlot console[kSigSlots];
  // What a thread's table starts from: written by any thread that installs a handler while threads
  // starting (and the fault handler) read it.
  std::atomic<OwSigHandler> thread_template[kSigSlots];
  PriorityNode* kept[kSigSlots];            // default nodes the tidy removes
  RtSwitchListener listener;
  int pipe_read = -1;
  int pipe_write = -1;  // read by the pipe handler: set before it is installed
  pthread_t thread{};
  bool thread_started = false;
  bool paused_for_fork = false;  // ended before a fork, to be made again in the parent
  bool fork_handlers = false;    // pthread_atfork done (it cannot be undone)
  uint32_t busy = 0;    // the signal thread is running a handler (atomic)
  // Test seam: signals taken and finished by the signal thread, under seam_lock.
  pthread_mutex_t seam_lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t seam_cond = PTHREAD_COND_INITIALIZER;
  uint32_t taken = 0;
  uint32_t finished = 0;
};

constinit SignalState g{};

void seam_count(uint32_t SignalState::*counter) {
  pthread_mutex_lock(&g.seam_lock);
  ++(g.*counter);
  pthread_cond_broadcast(&g.seam_cond);
  pthread_mutex_unlock(&g.seam_lock);
}

uint32_t seam_get(uint32_t SignalState::*counter) {
  pthread_mutex_lock(&g.seam_lock);
  uint32_t n = g.*counter;
  pthread_mutex_unlock(&g.seam_lock);
  return n;
}

bool seam_wait(uint32_t SignalState::*counter, uint32_t seen, int timeout_ms) {
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += timeout_ms / 1000;
  until.tv_nsec += (timeout_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&g.seam_lock);
  int rc = 0;
  while (g.*counter <= seen && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&g.seam_cond, &g.seam_lock, &until);
  bool more = g.*counter > seen;
  pthread_mutex_unlock(&g.seam_lock);
  return more;
}

// --- System handlers ---

void fault_handler(int linux_signal, siginfo_t* info, void* context);

// Only writes the number: see the file comment.
void pipe_handler(int linux_signal) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(linux_signal);
  if (g.pipe_write >= 0) {
    ssize_t ignored = write(g.pipe_write, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

bool is_ours(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction == fault_handler;
  return action.sa_handler == pipe_handler;
}

// Puts the run time's system handler in for a Linux signal.
void arm(int linux_signal) {
  const SigRoute* r = route_of(linux_signal);
  if (!r) return;
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  if (r->fault) {
    action.sa_sigaction = fault_handler;
    // A segment violation may recur inside its own handling (an error procedure that faults
    // again): it is never held back, and never marked in progress.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | (linux_signal == SIGSEGV ? SA_NODEFER : 0);
  } else {
    action.sa_handler = pipe_handler;
    action.sa_flags = SA_RESTART;
  }
  sigaction(linux_signal, &action, nullptr);
}

void set_disposition(int linux_signal, void (*disposition)(int)) {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_handler = disposition;
  sigaction(linux_signal, &action, nullptr);
}

// The signal's default action, now: the process ends as it would have without the run time, and
// without its tidy, so the terminal is put back first.
void default_action(int linux_signal) {
  set_disposition(linux_signal, SIG_DFL);
  sh_terminal_emergency();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, linux_signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(linux_signal);
}

bool disposition_ignored(int linux_signal) {
  struct sigaction current{};
  sigaction(linux_signal, nullptr, &current);
  return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

bool run_time_up() { return rt_error_state_get() == 1; }

// --- Tables ---

OwSigThreadTable* thread_table(ThreadContext* ctx) {
  if (!ctx || !os_area_key.record) return nullptr;
  void*& slot = rt_context_slot(ctx, kSlotOs);
  if (!slot) slot = rt_thread_block_get(&os_area_key, &ctx->owner, ctx);
  if (!slot) return nullptr;
  OwSigThreadTable* t = &static_cast<OsThreadArea*>(slot)->signals;
  if (!t->ready) {
    for (int s = 0; s < kSigSlots; ++s) {
      t->slot[s].handler = g.thread_template[s].load(std::memory_order_acquire);
    }
    t->ready = 1;
  }
  return t;
}

ThreadContext* current_context() {
  return rt_thread_context_usable() ? rt_thread_context() : nullptr;
}

OwSigSlot* slot_of(ThreadContext* ctx, int signal) {
  if (is_console_signal(signal)) return &g.console[signal];
  OwSigThreadTable* t = thread_table(ctx);
  return t ? &t->slot[signal] : nullptr;
}

bool in_main_body(ThreadContext* ctx) {
  auto* rt = ctx ? static_cast<RtThreadArea*>(rt_context_slot(ctx, kSlotRt)) : nullptr;
  return rt && rt->main_body;
}

// --- Faults on a thread that may hold the heap ---
//
// The ordinary report of a fault, its error procedures and the run unit's end need the heap and
// the locks of the run time and of the C library. A fault on a thread that may hold one of them
// (the run-time heap's lock, the system allocator's lock inside a call of the heap, the
// environment monitor, or any lock of the C library, when the fault is inside its code: a
// damaged heap faults inside malloc or free) is reported by rt_error_fault_report instead, which
// needs none of them.

// The executable segments of the C library, found at start-up.
struct CodeRange {
  uintptr_t low = 0, high = 0;
};
constexpr int kCodeRanges = 4;
constinit CodeRange g_libc_code[kCodeRanges] = {};

int find_libc_code(dl_phdr_info* info, size_t, void* data) {
  const auto probe = reinterpret_cast<uintptr_t>(data);
  bool mine = false;
  for (int i = 0; i < info->dlpi_phnum && !mine; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t low = info->dlpi_addr + ph.p_vaddr;
    mine = ph.p_type == PT_LOAD && probe >= low && probe < low + ph.p_memsz;
  }
  if (!mine) return 0;
  int n = 0;
  for (int i = 0; i < info->dlpi_phnum && n < kCodeRanges; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    const uintptr_t low = info->dlpi_addr + ph.p_vaddr;
    g_libc_code[n++] = {low, low + ph.p_memsz};
  }
  return 1;
}

void libc_code_find() {
  if (g_libc_code[0].high) return;
  // A routine of the C library that no sanitizer replaces.
  dl_iterate_phdr(find_libc_code, reinterpret_cast<void*>(&gnu_get_libc_version));
}

bool in_libc_code(const void* context) {
#if defined(__x86_64__)
  if (!context) return false;
  const auto pc = static_cast<uintptr_t>(
      static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  for (const CodeRange& r : g_libc_code) {
    if (pc >= r.low && pc < r.high) return true;
  }
#else
  (void)context;
#endif
  return false;
}

bool may_hold_heap(const void* context) {
  return mm_heap_busy_here() || cob_env_held_here() || in_libc_code(context);
}

// The segment-violation count of the thread's table, when the table exists (it is not made here).
uint32_t segv_count_bump(ThreadContext* ctx) {
  void* slot = ctx && os_area_key.record ? rt_context_slot(ctx, kSlotOs) : nullptr;
  if (!slot) return 1;
  OwSigThreadTable* t = &static_cast<OsThreadArea*>(slot)->signals;
  return t->ready ? ++t->segv_count : 1;
}

// The error the default handler of a fault would raise, reported without the heap; returns only
// when that handler raises none (a third segment violation), for the default action.
void report_fault_bare(ThreadContext* ctx, int api) {
  switch (api) {
    case kSigSegment: {
      const uint32_t count = segv_count_bump(ctx);
      if (count == 1) rt_error_fault_report(ctx, 114, api);
      if (count == 2) rt_error_fault_report(ctx, 114, 0);
      return;
    }
    case kSigIllegal: rt_error_fault_report(ctx, 115, api);
    case kSigFloat: rt_error_fault_report(ctx, 162, 0);
    default: return;
  }
}

// A fault on the faulting thread, on its alternate stack. The handlers may raise a run-time error,
// which does not come back here.
void fault_handler(int linux_signal, siginfo_t* info, void* context) {
  int saved = errno;
  const SigRoute* route = route_of(linux_signal);
  if (route && route->api && run_time_up() && rt_error_fault_ready() && may_hold_heap(context)) {
    // Only the run time's own tables: the context is made by nobody here.
    ThreadContext* held = rt_thread_context_usable() ? rt_thread_context_peek() : nullptr;
    report_fault_bare(held, route->api);
    default_action(linux_signal);
    errno = saved;
    return;
  }
  ThreadContext* ctx = current_context();
  if (in_main_body(ctx)) {
    cob_exception_pointers pointers{linux_signal, info, context};
    zK_exception_filter(&pointers);
  }
  const SigRoute* r = route_of(linux_signal);
  bool go_on = r && r->api && ow_signal_dispatch(r->api);
  // A fault the processor raised would only come back on return: when no handler ended the run,
  // the process ends by the signal rather than fault for ever.
  bool from_processor = info && info->si_code > 0;
  if (!go_on || from_processor) default_action(linux_signal);
  errno = saved;
}

// --- The console path ---

// Runs a console-table slot's handler: 1 handled; 0 for the default action.
int console_run(int signal) {
  OwSigSlot& slot = g.console[signal];
  // Without a running run time nothing would end the process: the default action does.
  if (!run_time_up()) return 0;
  if (__atomic_exchange_n(&slot.in_progress, 1u, __ATOMIC_ACQ_REL)) return 1;
  OwSigHandler handler = slot.handler;
  int answer = handler ? handler(signal, 0) : 0;
  __atomic_store_n(&slot.in_progress, 0u, __ATOMIC_RELEASE);
  return answer != 0;
}

void* signal_thread(void*) {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = read(g.pipe_read, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) break;
    __atomic_store_n(&g.busy, 1u, __ATOMIC_RELEASE);
    seam_count(&SignalState::taken);
    int linux_signal = byte;
    const SigRoute* r = route_of(linux_signal);
    int handled = 0;
    if (r && r->event >= 0) {
      handled = ow_console_ctrl_handler(static_cast<uint32_t>(r->event));
    } else if (r && r->api) {
      handled = console_run(r->api);
    }
    if (!handled) default_action(linux_signal);
    seam_count(&SignalState::finished);
    __atomic_store_n(&g.busy, 0u, __ATOMIC_RELEASE);
  }
  return nullptr;
}

// The thread on the pipe as it stands. It takes no asynchronous signal itself: they stay with the
// threads that run programs.
bool signal_reader_start() {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  g.thread_started = pthread_create(&g.thread, nullptr, signal_thread, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return g.thread_started;
}

bool signal_thread_start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // A full pipe drops the signal rather than block the interrupted code.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g.pipe_read = fds[0];
  g.pipe_write = fds[1];
  if (!signal_reader_start()) {
    close(fds[0]);
    close(fds[1]);
    g.pipe_read = g.pipe_write = -1;
  }
  return g.thread_started;
}

// A fork copies only the forking thread, and the child would share the parent's pipe. The signal
// thread is ended before the fork (unless it is the one forking or is running a handler) and made
// again in the parent; the child makes a pipe and a thread of its own.
void fork_prepare() {
  if (!g.thread_started || pthread_equal(pthread_self(), g.thread) ||
      __atomic_load_n(&g.busy, __ATOMIC_ACQUIRE)) {
    return;
  }
  unsigned char stop = 0;
  if (write(g.pipe_write, &stop, 1) != 1) return;
  pthread_join(g.thread, nullptr);
  g.thread_started = false;
  g.paused_for_fork = true;
}
void fork_parent() {
  if (!g.paused_for_fork) return;
  g.paused_for_fork = false;
  signal_reader_start();
}
void fork_child() {
  const bool had_thread = g.thread_started || g.paused_for_fork;
  g.paused_for_fork = false;
  g.thread_started = false;
  if (!had_thread) return;
  const int old_read = g.pipe_read, old_write = g.pipe_write;
  if (!signal_thread_start()) g.pipe_read = g.pipe_write = -1;
  close(old_read);
  close(old_write);
}

// The error text of a signal: message 23 with its number.
[[noreturn]] void raise_with_signal(int n, int signal) {
  char extra[64];
  if (rt_msg_build(extra, sizeof extra, 23, {signal}) < 0) extra[0] = '\0';
  zKt_rt_error_exec_extra(n, nullptr, "%s", extra);
}

// Room for a run-time error report made on the alternate stack.
constexpr size_t kAltStackSize = 256 * 1024;

// The calling thread's alternate stack. A key's destructor frees it when the thread ends: a
// thread-local object's destructor would register a block with the C library that a thread
// parked for good keeps only in its thread-local storage.
constinit thread_local void* t_alt_stack = nullptr;

void alt_stack_free(void* base) {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return;
  // A thread that ends from inside a handler (the process's exit after a fault's error) still
  // runs on this stack: it stays.
  if (current.ss_flags & SS_ONSTACK) return;
  if (current.ss_sp == base) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(base, kAltStackSize);
}

pthread_key_t g_alt_stack_key;
bool g_alt_stack_key_made = false;
pthread_once_t g_alt_stack_once = PTHREAD_ONCE_INIT;

void alt_stack_key_make() { g_alt_stack_key_made = pthread_key_create(&g_alt_stack_key, alt_stack_free) == 0; }

}  // namespace

int ow_signal_from_linux(int linux_signal) {
  const SigRoute* r = route_of(linux_signal);
  return r ? r->api : 0;
}

int ow_signal_to_linux(int signal) {
  for (const SigRoute& r : kRoutes) {
    if (r.api == signal && r.api) return r.linux_signal;
  }
  return 0;
}

void ow_signal_install(int signal, OwSigHandler handler) {
  if (signal < 1 || signal > 22) return;
  if (is_console_signal(signal)) {
    g.console[signal].handler = handler;
    return;
  }
  if (signal > 20) return;
  g.thread_template[signal].store(handler, std::memory_order_release);
  OwSigThreadTable* t = thread_table(current_context());
  if (t) t->slot[signal].handler = handler;
  int linux_signal = ow_signal_to_linux(signal);
  if (!linux_signal) return;
  bool in_progress = t && __atomic_load_n(&t->slot[signal].in_progress, __ATOMIC_ACQUIRE);
  if (!in_progress && !disposition_ignored(linux_signal)) arm(linux_signal);
}

int ow_signal_dispatch(int signal) {
  if (signal < 1 || signal > 22) return 0;
  ThreadContext* ctx = current_context();
  OwSigSlot* slot = slot_of(ctx, signal);
  if (!slot) return 0;
  int linux_signal = is_console_signal(signal) ? 0 : ow_signal_to_linux(signal);
  if (signal != kSigSegment) {
    __atomic_store_n(&slot->in_progress, 1u, __ATOMIC_RELEASE);
    if (linux_signal) set_disposition(linux_signal, SIG_IGN);
  }
  if ((rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassSignal) &&
      rt_trace_level.load(std::memory_order_relaxed) <= 3) {
    auto* rt = ctx ? static_cast<RtThreadArea*>(rt_context_slot(ctx, kSlotRt)) : nullptr;
    unsigned char values[8];
    rt_put_be32(values, static_cast<uint32_t>(signal));
    rt_put_be32(values + 4, static_cast<uint32_t>(rt ? rt->critical_depth : 0));
    rt_trace_event_args(253, 3 | kTraceFlagEvent, 2, TRACE_ARG_BIG_ENDIAN, 4, values);
  }
  OwSigHandler handler = slot->handler;
  if (handler && handler(signal, 0) != 0) {
    __atomic_store_n(&slot->in_progress, 0u, __ATOMIC_RELEASE);
    if (linux_signal) arm(linux_signal);
    return 1;
  }
  __atomic_store_n(&slot->in_progress, 0u, __ATOMIC_RELEASE);
  if (linux_signal) set_disposition(linux_signal, SIG_DFL);
  return 0;
}

int ow_signal_probe(int signal) {
  int linux_signal = ow_signal_to_linux(signal);
  if (!linux_signal) return 0;
  struct sigaction current{};
  if (sigaction(linux_signal, nullptr, &current) != 0) return 0;
  if (is_ours(current)) return 0;
  if (current.sa_flags & SA_SIGINFO) return current.sa_sigaction != nullptr;
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

void ow_signal_defaults_post(int keep_nodes) {
  OwSigThreadTable* t = thread_table(current_context());
  for (int s = 1; s < kSigSlots; ++s) {
    if (t) t->slot[s].handler = default_handler(s);
  }
  for (int s = 1; s < kSigSlots; ++s) {
    OwSigHandler handler = default_handler(s);
    if (!handler) continue;
    if (rt_sig_regime(s) == 1 && ow_signal_probe(s)) {
      rt_config_block.signal_regime[s] = 2;
      continue;
    }
    void* node = cobpostsighandler(s, 127, handler);
    if (keep_nodes) g.kept[s] = static_cast<PriorityNode*>(node);
  }
}

void ow_signal_reset_all() {
  OwSigThreadTable* t = thread_table(current_context());
  if (!t) return;
  for (int s = 1; s <= 22; ++s) {
    bool marked = __atomic_exchange_n(&t->slot[s].in_progress, 0u, __ATOMIC_ACQ_REL);
    int linux_signal = ow_signal_to_linux(s);
    if ((s == kSigSegment || marked) && linux_signal && !is_console_signal(s)) arm(linux_signal);
  }
  t->segv_count = 0;
}

int ow_console_ctrl_handler(uint32_t event) {
  int slot;
  if (event == 0 || event == 1) {
    if (rt_sig_regime(kSigBreak) == 2) return 0;
    uint32_t state = __atomic_load_n(&ow_console_interrupt_state, __ATOMIC_ACQUIRE);
    if (state & 0x28) {
      __atomic_fetch_or(&ow_console_interrupt_state, 0x01u, __ATOMIC_ACQ_REL);
      return 1;
    }
    slot = kSigBreak;
  } else if (event == 2 || event == 6) {
    slot = kSigClose;
  } else {
    return 0;
  }
  return console_run(slot);
}

// --- Default handlers ---

int ow_signal_other(int signal, int) { raise_with_signal(115, signal); }

int ow_signal_fpe(int, int) { zKt_execerr(162); }

int ow_signal_segv(int signal, int) {
  OwSigThreadTable* t = thread_table(current_context());
  uint32_t count = t ? ++t->segv_count : 1;
  if (count == 1) raise_with_signal(114, signal);
  if (count == 2) zKt_execerr(114);
  return 0;
}

int ow_signal_console(int signal, int) { return rt_sig_terminate(signal); }

// --- Set-up ---

void ow_signal_stack_ensure() {
  if (t_alt_stack) return;
  pthread_once(&g_alt_stack_once, alt_stack_key_make);
  if (!g_alt_stack_key_made) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  void* base = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  if (base == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = base;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(base, kAltStackSize);
    return;
  }
  t_alt_stack = base;
  pthread_setspecific(g_alt_stack_key, base);
}

void ow_error_mode_set() {}

void ow_signal_init() {
  g.listener.procedure = ow_error_mode_set;
  zKt_rt_switch_register(&g.listener);
  for (int s = 0; s < kSigSlots; ++s) g.console[s].handler = default_handler(s);
  ow_signal_stack_ensure();
  libc_code_find();
  rt_error_fault_prepare();
  ow_signal_defaults_post(1);
  if (!g.thread_started && !signal_thread_start()) return;
  if (!g.fork_handlers) g.fork_handlers = pthread_atfork(fork_prepare, fork_parent, fork_child) == 0;
  for (const SigRoute& r : kRoutes) {
    if (r.fault) continue;
    // A console signal left to the process's own handler keeps it.
    if (rt_sig_regime(r.api) != 2 && !disposition_ignored(r.linux_signal)) arm(r.linux_signal);
  }
}

void ow_signal_tidy(ThreadContext*) {
  zKt_rt_switch_deregister(&g.listener);
  for (PriorityNode*& node : g.kept) {
    if (node) cobremovesighandler(node);
    node = nullptr;
  }
}

void ow_signal_thread_stop() {
  for (const SigRoute& r : kRoutes) {
    struct sigaction current{};
    if (sigaction(r.linux_signal, nullptr, &current) == 0 && is_ours(current)) {
      set_disposition(r.linux_signal, SIG_DFL);
    }
  }
  if (!g.thread_started) return;
  g.thread_started = false;
  unsigned char stop = 0;
  ssize_t ignored = write(g.pipe_write, &stop, 1);
  (void)ignored;
  // A thread still running a handler (it may be the one ending the process) is left to end.
  if (pthread_equal(pthread_self(), g.thread) || __atomic_load_n(&g.busy, __ATOMIC_ACQUIRE)) {
    pthread_detach(g.thread);
    return;
  }
  pthread_join(g.thread, nullptr);
  int write_end = g.pipe_write;
  g.pipe_write = -1;
  close(write_end);
  close(g.pipe_read);
  g.pipe_read = -1;
}

uint32_t ow_signal_taken_count() { return seam_get(&SignalState::taken); }

bool ow_signal_taken_wait(uint32_t seen, int timeout_ms) {
  return seam_wait(&SignalState::taken, seen, timeout_ms);
}

uint32_t ow_signal_finished_count() { return seam_get(&SignalState::finished); }

bool ow_signal_finished_wait(uint32_t seen, int timeout_ms) {
  return seam_wait(&SignalState::finished, seen, timeout_ms);
}
