// Feeds arbitrary bytes to the text configuration reader, as a file, applied to a private block.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "rts/core/rtcfread.h"
#include "rts/core/rttune.h"

namespace {

int ignore_setenv(void*, const char*, const char*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("cfread-fuzz", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  static RtsConfigBlock block;
  block = kRtsConfigDefaults;
  char name[kConfigNameSize];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  int line = 0;
  rt_config_read(&block, rt_config_set_value, ignore_setenv, name, &line);
  return 0;
}
