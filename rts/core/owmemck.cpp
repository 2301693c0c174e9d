// CBL_MEMCK: whether a range of the process's address space can be used, from the kernel's list
// of the process's mappings (/proc/self/maps). A mapping counts as accessible unless it is mapped
// with no access; mappings that follow without a gap continue the range. Nothing in the range is
// read or written.
//
// Keeps no state and takes no lock; the list is read afresh on every call, into a buffer on the
// stack.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cobmem.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("owmemck");

namespace {

struct Region {
  uintptr_t start;
  uintptr_t end;
  bool accessible;
};

// Parses "start-end perms ..." of one line; false for a line that does not start so.
bool parse_region(const char* line, Region* r) {
  char* end = nullptr;
  r->start = std::strtoull(line, &end, 16);
  if (*end != '-') return false;
  r->end = std::strtoull(end + 1, &end, 16);
  if (*end != ' ' || std::strlen(end) < 5) return false;
  const char* perms = end + 1;
  r->accessible = perms[0] == 'r' || perms[1] == 'w' || perms[2] == 'x';
  return r->end > r->start;
}

// Reads the mappings in address order, calling visit(region) until it answers false. A line longer
// than the buffer is parsed from its start; the rest of it is skipped.
template <class Visit>
bool each_region(Visit visit) {
  int fd;
  do fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char buffer[4096];
  size_t held = 0;
  bool skipping = false;
  bool more = true;
  while (more) {
    ssize_t got = read(fd, buffer + held, sizeof buffer - 1 - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    held += static_cast<size_t>(got);
    buffer[held] = '\0';
    char* line = buffer;
    while (more) {
      char* newline = static_cast<char*>(std::memchr(line, '\n', held - (line - buffer)));
      if (!newline) break;
      *newline = '\0';
      Region r;
      if (!skipping && parse_region(line, &r)) more = visit(r);
      skipping = false;
      line = newline + 1;
    }
    held -= static_cast<size_t>(line - buffer);
    std::memmove(buffer, line, held);
    if (held == sizeof buffer - 1) {  // one line fills the buffer: take its start, skip the rest
      Region r;
      if (!skipping && parse_region(buffer, &r)) more = visit(r);
      skipping = true;
      held = 0;
    }
  }
  close(fd);
  return true;
}

}  // namespace

int CBL_MEMCK(void* const* pointer, unsigned char* length) {
  uintptr_t address = reinterpret_cast<uintptr_t>(*pointer);
  uint32_t wanted = rt_get_be32(length);
  bool found = false;
  uintptr_t reach = 0;  // the end of the accessible part that starts at address
  each_region([&](const Region& r) {
    if (!found) {
      if (r.end <= address) return true;
      if (r.start > address || !r.accessible) return false;
      found = true;
      reach = r.end;
    } else if (r.start != reach || !r.accessible) {
      return false;
    } else {
      reach = r.end;
    }
    return reach - address < wanted;
  });
  if (!found) return 1;
  if (reach - address < wanted) rt_put_be32(length, static_cast<uint32_t>(reach - address));
  return 0;
}
