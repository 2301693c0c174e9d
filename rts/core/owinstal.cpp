// Installation information: full paths. See owinstal.h.
#include "rts/core/owinstal.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "rts/core/mmkey.h"

RT_MODULE_VERSION("owinstal");

namespace {

constexpr uint16_t kTagFullPath = 10000;
constexpr size_t kFullPathRoom = 261;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Appends the components of text to out (which holds an absolute path of length *n, at least
// "/"), resolving "." and "..". False when the result would not fit in size bytes.
bool append_components(char* out, size_t* n, size_t size, const char* text) {
  const char* p = text;
  while (*p != '\0') {
    while (is_sep(*p)) ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && !is_sep(*p)) ++p;
    const size_t len = static_cast<size_t>(p - start);
    if (len == 1 && start[0] == '.') continue;
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      while (*n > 1 && out[*n - 1] != '/') --*n;
      if (*n > 1) --*n;  // the separator before the dropped component
      out[*n] = '\0';
      continue;
    }
    const size_t sep = *n > 1 ? 1 : 0;
    if (*n + sep + len + 1 > size) return false;
    if (sep) out[(*n)++] = '/';
    std::memcpy(out + *n, start, len);
    *n += len;
    out[*n] = '\0';
  }
  return true;
}

}  // namespace

char* ow_full_path(const char* name) {
  if (name == nullptr || name[0] == '\0') name = ".";
  const size_t size = std::strlen(name) + kFullPathRoom;
  auto* out = static_cast<char*>(mm_alloc(size, nullptr, nullptr, 0, kTagFullPath));
  if (out == nullptr) return nullptr;
  size_t n = 1;
  out[0] = '/';
  out[1] = '\0';
  bool ok = true;
  if (!is_sep(name[0])) {
    char cwd[PATH_MAX];
    ok = ::getcwd(cwd, sizeof cwd) != nullptr && append_components(out, &n, size, cwd);
  }
  if (ok) ok = append_components(out, &n, size, name);
  if (!ok) std::memcpy(out, name, std::strlen(name) + 1);
  return out;
}
