// Run-time errors. See rterror.h.
#include "rts/core/rterror.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"

RT_MODULE_VERSION("rterror");

namespace {

// The module named by an identification string "@(#)name<TAB>version", with the tab shown as a
// colon; null when the string is not of that form or too long.
bool module_from_version(const char* version, char* out, size_t size) {
  if (!version || std::strncmp(version, "@(#)", 4) != 0) return false;
  const char* rest = version + 4;
  size_t n = std::strlen(rest);
  if (n > 20 || n + 1 > size) return false;
  for (size_t i = 0; i <= n; ++i) out[i] = rest[i] == '\t' ? ':' : rest[i];
  return true;
}

// Errors raised while this thread is already ending the run unit for an error.
thread_local int t_error_depth = 0;

// Reports one error and ends the run unit. An error raised while an earlier one is being handled
// on the same thread (outside a tidy walk, which resumes by itself) ends the process at once.
template <typename Report>
[[noreturn]] void raise(int n, Report report) {
  if (t_error_depth > 0 && !rt_tidy_walking_here()) {
    std::fprintf(stderr, "%s: Fatal Error while attempting to process error %d\n", "cobkrnm", n);
    std::fflush(nullptr);
    std::_Exit(32);
  }
  report();
  std::fflush(stdout);
  ++t_error_depth;
  try {
    cobexit(32);
  } catch (...) {
    --t_error_depth;
    throw;
  }
}

}  // namespace

void zKt_execerr(int n) {
  raise(n, [n] { std::fprintf(stderr, "Run-time error %d\n", n); });
}

void zKt_rt_error_exec_extra(int n, const char*, const char* format, ...) {
  char extra[256];
  va_list args;
  va_start(args, format);
  int len = std::vsnprintf(extra, sizeof extra, format, args);
  va_end(args);
  if (len >= static_cast<int>(sizeof extra)) std::memcpy(extra + sizeof extra - 4, "...", 4);
  raise(n, [&] { std::fprintf(stderr, "Run-time error %d %s\n", n, extra); });
}

void rt_internal_error(int n, int kind, const char* version, const char* source_file,
                       unsigned line) {
  char module[32];
  const char* name = module_from_version(version, module, sizeof module) ? module : source_file;
  raise(n, [&] { std::fprintf(stderr, "Run-time error %d (in %s, line %u)\n", n, name ? name : "", line); });
}
