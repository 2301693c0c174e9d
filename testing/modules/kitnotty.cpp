// KITNOTTY: a plain library whose program KITNOTTY says where it runs, for the launcher that
// takes a program away from the terminal. It appends one line to the file ZK_NOTTY_LOG names:
// "session own|shared streams null|other tty none|some mode <the run time's ow_gui_mode>", then
// answers 9.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cobkit.h"

namespace {

// Whether all three standard streams are the null device.
bool streams_null() {
  struct stat null_device;
  if (stat("/dev/null", &null_device) != 0) return false;
  for (int fd = 0; fd < 3; ++fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != null_device.st_rdev) {
      return false;
    }
  }
  return true;
}

// Whether the process has a controlling terminal.
bool has_terminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

ZK_KIT_ENTRY int32_t KITNOTTY(unsigned char*) {
  const char* log = std::getenv("ZK_NOTTY_LOG");
  if (FILE* f = log ? std::fopen(log, "a") : nullptr) {
    const auto* mode = static_cast<const int32_t*>(dlsym(RTLD_DEFAULT, "ow_gui_mode"));
    std::fprintf(f, "session %s streams %s tty %s mode %d\n",
                 getsid(0) == getpid() ? "own" : "shared", streams_null() ? "null" : "other",
                 has_terminal() ? "some" : "none", mode ? *mode : -1);
    std::fclose(f);
  }
  return 9;
}
