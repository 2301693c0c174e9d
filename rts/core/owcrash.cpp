// The crash report. See owcrash.h.
//
// The pieces and their order are the report's format; only the register set, the module and the
// operating-system lines are Linux's own (x86-64 registers, the module of an address, uname).
#include "rts/core/owcrash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cobsignal.h"
#include "platform/modaddr.h"
#include "rts/core/owossp.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

// Turns a processor fault into a text report in a file, then copies that file to standard error.
// zK_exception_filter opens the file, takes the signal, siginfo and ucontext from its argument,
// and passes one Report on its stack to the put_ functions, which append their sections in call
// order. The thread context leads to the chain of COBOL frames, which the call stack lists and the
// location falls back on. A missing context or pointer leaves sections out or gives them default
// values. crash_log_close has to come last, because it shows what is written so far and closes the
// descriptor.
RT_MODULE_VERSION("owcrash");

namespace {

constexpr const char* kProductName = "Corvane";
constexpr int kMaxStackPrograms = 128;

// The open report: each piece goes through one fixed buffer.
struct Report {
  int fd;
  char buffer[1024];
  // vsnprintf answers the length the whole text would have had, so a piece of 1500 bytes is cut to
  // the 1023 that fit before the NUL. A short write goes on from where it stopped and an
  // interrupted one is repeated. Another failure drops the rest of this piece only; later pieces
  // still try.
  void put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n <= 0) return;
    size_t length = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
    for (size_t done = 0; done < length;) {
      ssize_t w = write(fd, buffer + done, length - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }
};

unsigned long long word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The exception's name by signal and code, in the system's standard names.
const char* exception_name(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return "EXCEPTION_ACCESS_VIOLATION";
    case SIGBUS:
      return code == BUS_ADRALN ? "EXCEPTION_DATATYPE_MISALIGNMENT" : "EXCEPTION_IN_PAGE_ERROR";
    case SIGTRAP: return code == TRAP_TRACE ? "EXCEPTION_SINGLE_STEP" : "EXCEPTION_BREAKPOINT";
    case SIGILL:
      if (code == ILL_PRVOPC || code == ILL_PRVREG) return "EXCEPTION_PRIV_INSTRUCTION";
      if (code == ILL_BADSTK) return "STATUS_BAD_STACK";
      return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case FPE_INTOVF: return "EXCEPTION_INT_OVERFLOW";
        case FPE_FLTDIV: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case FPE_FLTOVF: return "EXCEPTION_FLT_OVERFLOW";
        case FPE_FLTUND: return "EXCEPTION_FLT_UNDERFLOW";
        case FPE_FLTRES: return "EXCEPTION_FLT_INEXACT_RESULT";
        case FPE_FLTINV: return "EXCEPTION_FLT_INVALID_OPERATION";
        case FPE_FLTSUB: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        default: return nullptr;
      }
    default: return nullptr;
  }
}

void put_exception(Report& r, int signal, const siginfo_t* info, const ucontext_t* uc) {
  int code = info ? info->si_code : 0;
  r.put("Exception type - ");
  const char* name = exception_name(signal, code);
  if (!name) {
    // The mask keeps a negative si_code out of the signal's half: signal 6 with code -6 gives
    // 0006FFFA.
    r.put("Unknown exception %08X\r\n", static_cast<unsigned>((signal << 16) | (code & 0xFFFF)));
    return;
  }
  // Only an access violation goes on to the line with the access kind and the data address; the
  // other named exceptions end here.
  if (signal != SIGSEGV) {
    r.put("%s\r\n", name);
    return;
  }
  // Bit 1 of the page-fault error code: the access was a write.
  bool write_access = uc && (uc->uc_mcontext.gregs[REG_ERR] & 2);
  r.put("%s%s0x%016llX\r\n", name, write_access ? " on Write. Address " : " on Read. Address ",
        word(info ? info->si_addr : nullptr));
}

void put_registers(Report& r, const ucontext_t* uc) {
  r.put("\r\nRegisters:\r\n\r\n");
  if (!uc) return;
  const greg_t* g = uc->uc_mcontext.gregs;
  auto v = [&](int i) { return static_cast<unsigned long long>(g[i]); };
  r.put("\tRAX %016llX\tRBX %016llX\r\n", v(REG_RAX), v(REG_RBX));
  r.put("\tRCX %016llX\tRDX %016llX\r\n", v(REG_RCX), v(REG_RDX));
  r.put("\tRSI %016llX\tRDI %016llX\r\n", v(REG_RSI), v(REG_RDI));
  r.put("\tR8  %016llX\tR9  %016llX\r\n", v(REG_R8), v(REG_R9));
  r.put("\tR10 %016llX\tR11 %016llX\r\n", v(REG_R10), v(REG_R11));
  r.put("\tR12 %016llX\tR13 %016llX\r\n", v(REG_R12), v(REG_R13));
  r.put("\tR14 %016llX\tR15 %016llX\r\n", v(REG_R14), v(REG_R15));
  // CS, GS and FS share one word, 16 bits each from the low end.
  unsigned long long segments = v(REG_CSGSFS);
  r.put("\tCS  %04X\tRIP %016llX\r\n", static_cast<unsigned>(segments & 0xFFFF), v(REG_RIP));
  // FS is the third 16-bit field and GS the second, so the shifts are 32 and 16: a word of
  // 0x00000053002B0033 prints CS 0033, FS 0053, GS 002B.
  r.put("\tFS  %04X\tGS  %04X\r\n", static_cast<unsigned>((segments >> 32) & 0xFFFF),
        static_cast<unsigned>((segments >> 16) & 0xFFFF));
  r.put("\tRSP %016llX\tRBP %016llX\r\n", v(REG_RSP), v(REG_RBP));
  r.put("\tFlags %08X\r\n", static_cast<unsigned>(v(REG_EFL)));
}

// Null when there is no context, no call state yet or no program running, so callers can start a
// loop or a test from the result without further checks.
ProgramFrame* innermost_frame(ThreadContext* ctx) {
  auto* cs = ctx ? static_cast<ThreadCallState*>(rt_context_slot(ctx, kSlotCallState)) : nullptr;
  return cs ? cs->chain_head : nullptr;
}

// The file of the module an address lies in; empty when it lies in none.
struct ModuleFile {
  char text[kOwModuleNameSize];
};
ModuleFile module_file(const void* address) {
  ModuleFile file{};
  // The result is not looked at: the buffer starts zeroed, so a lookup that writes nothing leaves
  // the empty string.
  ow_module_of_address(0, address, file.text, nullptr);
  return file;
}

// The result points into path and lives only as long as path does; a path without a slash comes
// back whole.
const char* file_base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void put_location(Report& r, const void* address, ThreadContext* ctx) {
  if (!address) return;
  ModuleFile file{};
  void* module = nullptr;
  if (ow_module_of_address(0, address, file.text, &module) == 0 && file.text[0]) {
    r.put("\r\nError occurred in : %s, loaded at 0x%016llX\r\n", file.text,
          word(plat_module_base(module)));
    return;
  }
  // No module holds the address, as after a jump through a bad pointer, so the innermost COBOL
  // program is named instead.
  ProgramFrame* frame = innermost_frame(ctx);
  if (frame && frame->header) {
    // The temporary ModuleFile lives until the end of this full expression, which covers the call.
    // Keeping the base name in a variable for a later statement would leave it dangling.
    r.put("\r\nError occurred in : %s.%s\r\n", file_base_name(module_file(frame->header).text),
          frame->header->names);
  }
}

void put_call_stack(Report& r, ThreadContext* ctx) {
  r.put("\r\nCOBOL call stack:\r\n\r\n");
  int shown = 0;
  for (ProgramFrame* f = innermost_frame(ctx); f; f = f->link) {
    // The limit also ends the walk when a damaged chain loops. The test comes before the output,
    // so 128 programs are listed in full and a 129th becomes the dots.
    if (shown == kMaxStackPrograms) {
      r.put("...\r\n");
      return;
    }
    ++shown;
    const char* name = f->header && f->header->names ? f->header->names : "";
    r.put("\t%s", name);
    // Every program is loaded from a native module: the file that holds its header.
    r.put("\t(%s program)", "native");
    r.put(", loaded from %s\r\n", f->header ? module_file(f->header).text : "");
  }
}

// The first "model name" of the processor information, into out.
void cpu_model(char* out, size_t size) {
  // Set first, so that each early return below leaves a terminated text in out; size must be at
  // least 1.
  std::snprintf(out, size, "%s", "model unknown");
  int fd = open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[4096];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return;
  text[n] = '\0';
  const char* p = std::strstr(text, "model name");
  if (!p || !(p = std::strchr(p, ':'))) return;
  // Steps over the colon and, if there is one, a single space after it. With the colon as the last
  // byte read, p[1] is the terminating NUL, still inside text.
  p += 1 + (p[1] == ' ');
  size_t length = std::strcspn(p, "\n");
  if (length >= size) length = size - 1;
  std::memcpy(out, p, length);
  out[length] = '\0';
}

void put_system(Report& r) {
  r.put("\r\nOS Information:\r\n\r\n");
  utsname names{};
  if (uname(&names) == 0) r.put("Linux %s (%s)\r\n", names.release, names.version);
  char model[256];
  cpu_model(model, sizeof model);
  r.put("CPU: %s", model);
  r.put(", %ld processors\r\n", sysconf(_SC_NPROCESSORS_ONLN));
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  // sysconf answers -1 on failure, which gives 0 here. The cast comes before the product, so it is
  // computed in 64 unsigned bits: 4194304 pages of 4096 bytes give 16777216 KB.
  unsigned long long kb = pages > 0 && page_size > 0
                              ? static_cast<unsigned long long>(pages) * page_size / 1024
                              : 0;
  r.put("Available memory - %llu KB\r\n", kb);
}

// Shows the report: a NUL is appended and the file, mapped, goes to the standard error stream.
void crash_log_close(int fd) {
  char nul = '\0';
  ssize_t ignored = write(fd, &nul, 1);
  (void)ignored;
  struct stat st{};
  // A size of 1 is the NUL alone, with no report to show. The NUL stays in the file but is left
  // out of the output by the size less one.
  if (fstat(fd, &st) == 0 && st.st_size > 1) {
    void* view = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (view != MAP_FAILED) {
      ow_write_std(STDERR_FILENO, view, static_cast<size_t>(st.st_size) - 1);
      munmap(view, static_cast<size_t>(st.st_size));
    }
  }
  close(fd);
}

}  // namespace

void ow_crash_main_body(ThreadContext* ctx, int on) {
  // A reference to the slot itself, so the block fetched on first use is kept there for later
  // calls. ctx must not be null.
  void*& slot = rt_context_slot(ctx, kSlotRt);
  if (!slot) slot = rt_thread_block_get(&rt_area_key, &ctx->owner, ctx);
  static_cast<RtThreadArea*>(slot)->main_body = on ? 1 : 0;
}

int zK_exception_filter(const cob_exception_pointers* pointers) {
  ThreadContext* ctx = rt_thread_context_usable() ? rt_thread_context() : nullptr;
  if (ctx && rt_area_key.record && !rt_context_slot(ctx, kSlotRt)) {
    rt_context_slot(ctx, kSlotRt) = rt_thread_block_get(&rt_area_key, &ctx->owner, ctx);
  }
  // A report left by an earlier run, or a link planted in its place, is removed: the new one is
  // created exclusively, so it is never written through a link.
  unlink(kCrashReportName);
  // Opened for reading as well as writing because crash_log_close maps the file, and a mapping
  // needs a readable descriptor. If the open fails, no report is made and the answer is the same
  // 0.
  int fd = open(kCrashReportName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  int signal = pointers ? pointers->signal : 0;
  auto* info = pointers ? static_cast<const siginfo_t*>(pointers->siginfo) : nullptr;
  auto* uc = pointers ? static_cast<const ucontext_t*>(pointers->ucontext) : nullptr;
  // This is the instruction that was running, used for the heading and the module lookup; the data
  // address an access violation touched comes from siginfo in put_exception.
  const void* address = uc ? reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]) : nullptr;

  Report r{fd, {}};
  r.put("\r\n%s Exception Handler - ", kProductName);
  time_t now = time(nullptr);
  tm local{};
  // Both texts start empty, so a failed time conversion leaves the heading without date and time.
  char date[64] = "";
  char clock_text[64] = "";
  if (localtime_r(&now, &local)) {
    strftime(date, sizeof date, "%x", &local);
    strftime(clock_text, sizeof clock_text, "%X", &local);
  }
  r.put("%s  ", date);
  r.put("%s", clock_text);
  r.put("\r\n%s caused an exception at address : 0x%016llX\r\n", ow_executable_path(), word(address));
  put_exception(r, signal, info, uc);
  put_registers(r, uc);
  put_location(r, address, ctx);
  put_call_stack(r, ctx);
  ModuleFile self{};
  void* own = nullptr;
  // The filter's own address finds the module that holds this run time, wherever it was loaded.
  if (ow_module_of_address(0, reinterpret_cast<const void*>(&zK_exception_filter), self.text,
                           &own) == 0) {
    r.put("\r\nRun-time : %s", self.text);
    r.put(", loaded at 0x%016llX\r\n", word(plat_module_base(own)));
  }
  put_system(r);
  crash_log_close(fd);
  return 0;
}
