// The loaded-object walk of loaded.h. The path is copied out and opened after the walk: the walk
// holds the loader's list lock, under which no dlopen may run.
#include "platform/loaded.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>

#include <cstring>

namespace {

struct Wanted {
  const char* file;
  char path[PATH_MAX];
  bool found;
};

int match(dl_phdr_info* info, size_t, void* data) {
  auto* wanted = static_cast<Wanted*>(data);
  const char* path = info->dlpi_name;
  if (!path || !path[0]) return 0;
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  const size_t length = std::strlen(path);
  if (std::strcmp(base, wanted->file) != 0 || length >= sizeof wanted->path) return 0;
  std::memcpy(wanted->path, path, length + 1);
  wanted->found = true;
  return 1;
}

}  // namespace

void* plat_loaded_library(const char* file, int flags) {
  Wanted wanted{file, {}, false};
  dl_iterate_phdr(match, &wanted);
  return wanted.found ? dlopen(wanted.path, flags | RTLD_NOLOAD) : nullptr;
}
