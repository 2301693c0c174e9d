// The module of an address. See modaddr.h.
#include "platform/modaddr.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

// length leaves out the NUL, and text need not have one, as with readlink's result. A name of 300
// bytes keeps its first 259.
void copy_cut(char* buffer, const char* text, size_t length) {
  if (length >= kOwModuleNameSize) length = kOwModuleNameSize - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

struct BaseQuery {
  const link_map* map;
  uintptr_t base;
  bool found;
};

// Load address and name must both match the link map. A nonzero answer ends the walk of
// dl_iterate_phdr, 0 goes on to the next object.
int base_of(dl_phdr_info* info, size_t, void* data) {
  auto* q = static_cast<BaseQuery*>(data);
  if (info->dlpi_addr != q->map->l_addr) return 0;
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  const char* wanted = q->map->l_name ? q->map->l_name : "";
  if (std::strcmp(name, wanted) != 0) return 0;
  uintptr_t lowest = UINTPTR_MAX;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest) {
      lowest = info->dlpi_phdr[i].p_vaddr;
    }
  }
  if (lowest == UINTPTR_MAX) return 0;
  // dlpi_addr is only the offset added to the addresses in the file. An executable linked at
  // 0x400000 has offset 0, so its base comes from the lowest PT_LOAD segment.
  q->base = info->dlpi_addr + lowest;
  q->found = true;
  return 1;
}

}  // namespace

int ow_module_of_address(int flag, const void* address, char* buffer, void** handle) {
  if (flag != 0) return 181;
  Dl_info info{};
  link_map* map = nullptr;
  // RTLD_DL_LINKMAP makes dladdr1 store the link map through its third argument.
  if (!address ||
      !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
    if (buffer) buffer[0] = '\0';
    if (handle) *handle = nullptr;
    return -1;
  }
  if (buffer) {
    if (map->l_name && map->l_name[0]) {
      copy_cut(buffer, map->l_name, std::strlen(map->l_name));
    } else {
      // The main program's link map has no name: its file is the executable.
      char exe[4096];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
      // A result that fills exe may have been cut short, so the loader's own name for the file is
      // used instead.
      if (n > 0 && static_cast<size_t>(n) < sizeof exe) {
        copy_cut(buffer, exe, static_cast<size_t>(n));
      } else {
        const char* name = info.dli_fname ? info.dli_fname : "";
        copy_cut(buffer, name, std::strlen(name));
      }
    }
  }
  if (handle) *handle = map;
  return 0;
}

void* plat_module_base(void* handle) {
  if (!handle) return nullptr;
  BaseQuery q{static_cast<const link_map*>(handle), 0, false};
  dl_iterate_phdr(base_of, &q);
  return q.found ? reinterpret_cast<void*>(q.base) : nullptr;
}
