/*
 * Gathers /proc/self/cmdline chunk by chunk, appending by length so that the NULs between words
 * are kept.
 */
#include "platform/procargs.h"

#include <fcntl.h>
#include <unistd.h>

std::string plat_process_arguments() {
  std::string data;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) data.append(chunk, static_cast<size_t>(n));
  close(fd);
  return data;
}
