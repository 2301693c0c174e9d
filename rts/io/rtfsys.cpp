// Text streams over plain POSIX files, standing in for the file-system switch's drivers.
#include "rts/io/rtfsys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

RT_MODULE_VERSION("rtfsys");

struct FsTextStream {
  FILE* file;
  bool binary;
};

namespace {

constexpr int kCtrlZ = 26;

struct ModeParts {
  bool ok;
  bool write;
  bool binary;
  bool update;
};

ModeParts parse_mode(const char* mode) {
  ModeParts m{false, false, false, false};
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) return m;
  m.write = mode[0] == 'w';
  if (mode[1] == 'b') {
    m.binary = true;
  } else if (mode[1] == '+') {
    m.update = true;
  } else if (mode[1] != '\0') {
    return m;
  }
  m.ok = mode[1] == '\0' || mode[2] == '\0';
  return m;
}

}  // namespace

int rt_fsys_stat(const char* name, struct stat* info) {
  struct stat st;
  if (name == nullptr || ::stat(name, &st) != 0) return 19;
  if (info != nullptr) *info = st;
  return 0;
}

FsTextStream* rt_fsys_fopen(const char* name, const char* mode) {
  const ModeParts m = parse_mode(mode);
  if (!m.ok || name == nullptr) return nullptr;
  int flags = O_CLOEXEC;
  if (m.write) {
    // Created owner-only; a planted link is not followed.
    flags |= O_CREAT | O_TRUNC | O_NOFOLLOW | (m.update ? O_RDWR : O_WRONLY);
  } else {
    flags |= m.update ? O_RDWR : O_RDONLY;
  }
  const int fd = ::open(name, flags, 0600);
  if (fd < 0) return nullptr;
  const char* stdio_mode = m.write ? (m.update ? "w+" : "w") : (m.update ? "r+" : "r");
  FILE* file = ::fdopen(fd, stdio_mode);
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  auto* stream = new (std::nothrow) FsTextStream{file, m.binary};
  if (stream == nullptr) std::fclose(file);
  return stream;
}

char* rt_fsys_fgets(FsTextStream* stream, char* buffer, int size) {
  if (stream == nullptr || buffer == nullptr || size < 1) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = std::getc(stream->file);
    if (c == EOF) break;
    if (c == '\r' && !stream->binary) continue;
    if (c == kCtrlZ) {
      const int next = std::getc(stream->file);
      if (next == EOF) break;
      std::ungetc(next, stream->file);
    }
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  // Dropped carriage returns never end a line, so nothing stored means the end of the file.
  return n == 0 && size > 1 ? nullptr : buffer;
}

size_t rt_fsys_fread(void* buffer, size_t size, size_t count, FsTextStream* stream) {
  if (stream == nullptr || buffer == nullptr) return 0;
  return std::fread(buffer, size, count, stream->file);
}

void rt_fsys_fclose(FsTextStream* stream) {
  if (stream == nullptr) return;
  std::fclose(stream->file);
  delete stream;
}
