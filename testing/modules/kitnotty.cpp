// KITNOTTY: a plain library whose program KITNOTTY says where it runs and what it was handed, for
// the launchers. It appends one line to the file ZK_NOTTY_LOG names:
// "session own|shared streams null|other tty none|some mode <the run time's ow_gui_mode>
// line [<the command-line buffer it gets as its parameter>] args <the argument count>
// arg1 [<argument 1>] tail [<the windowed command tail>]", then answers 9. It reaches the run time
// through the process's symbols, as a plain library links none of it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cobcmdln.h"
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

// The run time's entry of that name, or null.
template <typename F>
F entry(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

ZK_KIT_ENTRY int32_t KITNOTTY(unsigned char* line) {
  const char* log = std::getenv("ZK_NOTTY_LOG");
  if (FILE* f = log ? std::fopen(log, "a") : nullptr) {
    const auto* mode = static_cast<const int32_t*>(dlsym(RTLD_DEFAULT, "ow_gui_mode"));
    std::fprintf(f, "session %s streams %s tty %s mode %d",
                 getsid(0) == getpid() ? "own" : "shared", streams_null() ? "null" : "other",
                 has_terminal() ? "some" : "none", mode ? *mode : -1);
    const int length = line ? line[0] << 8 | line[1] : 0;
    std::fprintf(f, " line [%.*s]", length, line ? reinterpret_cast<const char*>(line + 2) : "");
    unsigned char count[4] = {};
    if (auto get_count = entry<void (*)(unsigned char*)>("zK_get_num_arg")) get_count(count);
    std::fprintf(f, " args %d", count[0] << 24 | count[1] << 16 | count[2] << 8 | count[3]);
    char first[20];
    ArgValueBlock block{};
    block.index[3] = 1;
    block.field = first;
    block.length[3] = sizeof first;
    block.status = 128;
    if (auto get_value = entry<void (*)(ArgValueBlock*)>("zK_get_arg_val")) get_value(&block);
    int used = block.status == 0 ? static_cast<int>(sizeof first) : 0;
    while (used > 0 && first[used - 1] == ' ') --used;
    std::fprintf(f, " arg1 [%.*s]", used, first);
    void* instance = nullptr;
    void* previous = nullptr;
    char* tail = nullptr;
    int32_t show = 0;
    if (auto init = entry<int32_t (*)(void**, void**, char**, int32_t*)>("PC_WIN_INIT")) {
      init(&instance, &previous, &tail, &show);
    }
    std::fprintf(f, " tail [%s]\n", tail ? tail : "");
    std::fclose(f);
  }
  return 9;
}
