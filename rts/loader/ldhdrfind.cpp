// The header of a compiled program not entered yet. See ldhdrfind.h.
//
// The search reads the module's load segments as the system mapped them (readable ones only); the
// words between the headers are the module's data, which its programs may be writing meanwhile.
// They are only compared, never used, so the two search routines are left out of the
// sanitizers' view.
#include "rts/loader/ldhdrfind.h"

#include <link.h>

#include <cstring>
#include <vector>

#include "cobmodule.h"
#include "platform/modaddr.h"
#include "rts/core/rtexport.h"
#include "rts/loader/lddynlnk.h"

RT_MODULE_VERSION("ldhdrfind");

namespace {

// A readable load segment of a module.
struct Segment {
  uintptr_t start;
  uintptr_t end;
  bool writable;
};

struct SegmentQuery {
  const link_map* map;
  std::vector<Segment>* segments;
};

std::vector<Segment> segments_of(const link_map* map) {
  std::vector<Segment> segments;
  SegmentQuery query{map, &segments};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* q = static_cast<SegmentQuery*>(data);
        const char* name = info->dlpi_name ? info->dlpi_name : "";
        const char* wanted = q->map->l_name ? q->map->l_name : "";
        if (info->dlpi_addr != q->map->l_addr || std::strcmp(name, wanted) != 0) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_R)) continue;
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          q->segments->push_back({start, start + ph.p_memsz, (ph.p_flags & PF_W) != 0});
        }
        return 1;
      },
      &query);
  return segments;
}

const Segment* segment_at(const std::vector<Segment>& segments, uintptr_t address) {
  for (const Segment& s : segments) {
    if (address >= s.start && address < s.end) return &s;
  }
  return nullptr;
}

// Whether the name list at names holds name; a list must end inside its segment.
__attribute__((no_sanitize("address", "thread"))) bool names_hold(
    const std::vector<Segment>& segments, const char* names, const char* name) {
  const Segment* s = segment_at(segments, reinterpret_cast<uintptr_t>(names));
  if (!s) return false;
  const char* end = reinterpret_cast<const char*>(s->end);
  const char* p = names;
  while (p < end && *p) {
    const char* q = name;
    bool same = true;
    for (; p < end && *p; ++p) {
      same = same && *p == *q;
      if (*q) ++q;
    }
    if (p == end) return false;
    if (same && !*q) return true;
    ++p;
  }
  return false;
}

// The header in the module's writable segments that points to cell and lists name, or null.
__attribute__((no_sanitize("address", "thread"))) ProgramHeader* header_search(
    const std::vector<Segment>& segments, const void* cell, const char* name) {
  constexpr uintptr_t kAlign = alignof(ProgramHeader);
  for (const Segment& s : segments) {
    if (!s.writable) continue;
    for (uintptr_t a = (s.start + kAlign - 1) & ~(kAlign - 1); a + sizeof(ProgramHeader) <= s.end;
         a += kAlign) {
      auto* h = reinterpret_cast<ProgramHeader*>(a);
      // Only a header that reaches its module through the cell (kind above 1) names it.
      if (static_cast<const void*>(h->module_cell) != cell || h->kind <= 1) continue;
      if (names_hold(segments, h->names, name)) return h;
    }
  }
  return nullptr;
}

}  // namespace

ProgramHeader* ld_unentered_header(const EntryRecord* entry, const char* name) {
  if (!entry || !entry->address || !name || !*name) return nullptr;
  void* handle = nullptr;
  if (ow_module_of_address(0, entry->address, nullptr, &handle) != 0) return nullptr;
  auto* map = static_cast<link_map*>(handle);
  // The module's handle is its link map; only a symbol the module defines itself counts.
  auto* info = static_cast<const DllInfo*>(ow_dll_symbol(map, "_zKdllinfo"));
  if (!info || ld_dllinfo_check(info) != 0 ||
      (info->flags & (DLLINFO_PLAIN_MODULE | DLLINFO_ORDINARY_LIBRARY)) || !info->module_cell) {
    return nullptr;
  }
  return header_search(segments_of(map), info->module_cell, name);
}
