// The mapping of system error numbers to internal error codes. See owerrno.h.
#include "rts/core/owerrno.h"

#include <cerrno>
#include <cstring>

#include "rts/core/rttrace.h"

// Translates errno values into the internal codes through one switch, in which several numbers may
// share a code. Known numbers return at once, without side effects. The rest fall through to an
// optional trace and then to the installed hook, and give kOsUnmapped whatever the hook does.
RT_MODULE_VERSION("owerrno");

OsErrorHook ow_oserr_hook = nullptr;

namespace {

constexpr uint32_t kTraceOsError = 0x80000036u;
constexpr uint32_t kTraceOsErrorNumber = 4;

}  // namespace

int32_t ow_oserr_map(int error) {
  switch (error) {
    case 0: return kOsOk;
    case EINVAL: case EBADF: case ENOSYS: return kOsBadArgument;
    case ENOENT: return kOsNotFound;
    case ENOTDIR: return kOsPathNotFound;
    case EMFILE: case ENFILE: return kOsTooManyFiles;
    // A link that an open refuses to follow, or a loop of links, is treated as access denied.
    case EACCES: case EPERM: case ELOOP: return kOsAccessDenied;
    case ENOMEM: return kOsNoMemory;
    case EROFS: return kOsWriteProtected;
    case EIO: case ENOMEDIUM: return kOsIoError;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so it is covered here and a case of its
    // own would not compile.
    case EAGAIN: case EBUSY: case ETXTBSY: return kOsShareViolation;
    case ENXIO: case ENODEV: case ENETUNREACH: case EHOSTUNREACH: case ENETDOWN:
      return kOsNoDevice;
    case ETIMEDOUT: case ECONNRESET: return kOsTimeout;
    case EPIPE: return kOsBrokenPipe;
    case ERANGE: return kOsBufferOverflow;
    case ENOSPC: case EDQUOT: return kOsDiskFull;
    case ENAMETOOLONG: case EILSEQ: return kOsBadName;
    case EEXIST: return kOsExists;
    case EISDIR: return kOsIsDirectory;
    case EFBIG: case EOVERFLOW: return kOsTooLarge;
    default: break;
  }
  if ((rt_trace_flags.load(std::memory_order_relaxed) & (kTraceClassFsys | kTraceClassApi)) &&
      rt_trace_level.load(std::memory_order_relaxed) <= 2) {
    char text[128];
    const char* message = strerror_r(error, text, sizeof text);  // GNU form: may return a constant
    int32_t code = kOsUnmapped;
    rt_trace_api(kTraceOsError | kTraceApiArgs, 2, kTraceOsErrorNumber,
                 reinterpret_cast<uintptr_t>(&error), reinterpret_cast<uintptr_t>(&code),
                 reinterpret_cast<uintptr_t>(message ? message : ""));
  }
  // The cell is copied once, so the null test and the call use the same pointer even if
  // ow_evtlog_tidy clears the cell in between. The hook gets the system number, not the internal
  // code.
  if (OsErrorHook hook = ow_oserr_hook) hook(error);
  return kOsUnmapped;
}
