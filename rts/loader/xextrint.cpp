// The diagnostic line writer zK_xtrint (cobproginf.h).
//
// Owns the name of the process's diagnostic file, made once under g_xtrint.lock. The file is
// created exclusively and owner-only when the name is made, so every later open refuses to follow
// a link and never creates: another user cannot redirect the lines by planting a link or a file
// under the name.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "cobproginf.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/io/rtfname.h"

RT_MODULE_VERSION("xextrint");

namespace {

struct XtrintState {
  std::mutex lock;                  // guards name
  char name[kOwTempNameSize] = {};  // the file's native name; empty until made
};

XtrintState g_xtrint;

[[noreturn]] void fail(int line) { rt_internal_error(200, 0, rt_module_version, __FILE__, line); }

// The diagnostic file's native name, made on first use.
const char* file_name() {
  std::lock_guard<std::mutex> hold(g_xtrint.lock);
  if (g_xtrint.name[0] == '\0') {
    char field[kOwTempNameSize];
    char name[kOwTempNameSize];
    if (ow_tmpname_build(field, "_xi", -1) != 0 ||
        gp_cobol_to_cname(field, static_cast<int>(sizeof field), name, static_cast<int>(sizeof name),
                          0) == 0 ||
        !ow_path_native(name, g_xtrint.name, sizeof g_xtrint.name)) {
      g_xtrint.name[0] = '\0';
      fail(__LINE__);
    }
  }
  return g_xtrint.name;
}

}  // namespace

void zK_xtrint(const char* text) {
  std::string line(text, std::strcspn(text, " "));
  line += '\n';
  const int fd = ::open(file_name(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(__LINE__);
  const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) fail(__LINE__);
}
