// The run time's records in the event log. See owevtlog.h.
#include "rts/core/owevtlog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rts/core/owerrno.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rttune.h"

RT_MODULE_VERSION("owevtlog");

const EvtlogSys owevtlog_sys_default = {isatty, cobposterrorproc};
EvtlogSys owevtlog_sys = owevtlog_sys_default;

namespace {

constexpr int kErrorProcPriority = 126;  // after the procedure that displays the error
constexpr unsigned kPostFailedLine = 234;  // the line internal error 200 names

struct EvtlogState {
  bool installed = false;
};
constinit EvtlogState g_evtlog{};

// The server-support module's event-log forward (its operation 32) decides whether a warning is
// written. This run time binds no server-support module, and the unbound forward answers -1,
// which counts as accepting the event.
int server_event_forward() { return -1; }

// Bytes text takes once every lone LF and lone CR has become CR LF.
size_t crlf_length(const char* text) {
  size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '\r' && p[1] == '\n') {
      n += 2;
      ++p;
    } else {
      n += (*p == '\r' || *p == '\n') ? 2 : 1;
    }
  }
  return n;
}

char* crlf_copy(char* out, const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      *out++ = '\r';
      *out++ = '\n';
      if (*p == '\r' && p[1] == '\n') ++p;
    } else {
      *out++ = *p;
    }
  }
  return out;
}

}  // namespace

int ow_evtlog_write(const char* text, EventLogKind kind) {
  const int saved_errno = errno;
  const char* exe = ow_executable_path();
  const size_t exe_len = std::strlen(exe);
  const size_t size = exe_len + 2 + crlf_length(text) + 1;
  int rc = -1;
  if (char* record = static_cast<char*>(std::malloc(size))) {
    std::memcpy(record, exe, exe_len);
    char* end = record + exe_len;
    *end++ = '\r';
    *end++ = '\n';
    *crlf_copy(end, text) = '\0';
    rc = eventlog_write(kRtsEventIdentity, kind, record);
    std::free(record);
  }
  errno = saved_errno;
  return rc;
}

int ow_evtlog_error_event(const char* text) {
  // A terminal means a person reads the error where it is displayed.
  if (owevtlog_sys.isatty(STDERR_FILENO)) return 0;
  ow_evtlog_write(text, kEventLogError);
  return 1;
}

int ow_evtlog_error_proc(const char* text, uint32_t) {
  ow_evtlog_error_event(text);
  return -1;
}

void ow_evtlog_oserr_hook(int error) {
  if (server_event_forward() == 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "\r\nGetLastError() returned %u\n", static_cast<unsigned>(error));
  ow_evtlog_write(text, kEventLogWarning);
}

void ow_evtlog_init() {
  if (!rt_config_block.os_error_log) return;
  if (!owevtlog_sys.post_error_proc(kErrorProcPriority, ow_evtlog_error_proc)) {
    rt_internal_error(200, 0, rt_module_version, __FILE__, kPostFailedLine);
  }
  ow_oserr_hook = ow_evtlog_oserr_hook;
  g_evtlog.installed = true;
}

void ow_evtlog_tidy(ThreadContext*) {
  if (!g_evtlog.installed) return;
  g_evtlog.installed = false;
  if (ow_oserr_hook == ow_evtlog_oserr_hook) ow_oserr_hook = nullptr;
  rt_error_proc_remove(ow_evtlog_error_proc);
}
