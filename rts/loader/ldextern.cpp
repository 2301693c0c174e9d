// EXTERNAL data. See ldextern.h.
//
// A name is looked up by the program search with the entry-table and loaded-module finders only
// (search flag 0x20000), so a data symbol a native module exports is found too: it is answered by
// its address and never sized, written or freed as an area. Only our own records (those with the
// EXTERNAL operations) carry a size and an owner.
#include "rts/loader/ldextern.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cobserver.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmbcs.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svdynind.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xesubsys.h"

RT_MODULE_VERSION("ldextern");

namespace {

enum : uint16_t { kTagExternal = 322 };

constexpr uint32_t kExternalEntryFlags = kEntryExport | kEntryHasProgram | kEntryFile;  // 0x20202
constexpr uint32_t kSearchExports = kEntryExport;                                      // 0x20000
constexpr uint32_t kSearchTableOnly = kEntryExport | kEntryHasProgram;                 // 0x20200
constexpr uint32_t kRequestFlagsMax = 16;
constexpr uint16_t kLoadStateGlobal = 0x4002;  // a program kept outside subsystems: areas global
constexpr int32_t kSizeAny = -1;
constexpr size_t kNameMax = kLoadNameSize - 1;

// Loader trace events of the EXTERNAL class.
constexpr uint32_t kTraceMade = 26;
constexpr uint32_t kTraceFreed = 27;
constexpr uint32_t kTraceSizeClash = 28;
constexpr uint32_t kTraceClassExternal = 1u << 5;  // class 6

// Guarded by the entry-table lock.
struct ExternalList {
  ExternalArea* head = nullptr;
};
constinit ExternalList g_ext;

int external_release(ThreadContext* ctx, void* entry, int) {
  if (!ctx) ctx = rt_thread_context();
  LdTableLock lock;
  ld_external_free(ctx, reinterpret_cast<ExternalArea*>(entry));
  return 0;
}

// Only the release slot: the entry table's cancel of an EXTERNAL record frees the area.
const EntryOps kExternalOps = {nullptr, nullptr, external_release, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr,          nullptr, nullptr, nullptr,
                               nullptr};

bool is_replaced(char c) {
  return c == '"' || c == '.' || c == ':' || c == '<' || c == '>' || c == '|' || c == '/' ||
         c == '\\';
}

uint16_t crc_step(uint16_t crc, uint8_t byte) {
  crc ^= static_cast<uint16_t>(byte << 8);
  for (int i = 0; i < 8; ++i) {
    crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// The EXTERNAL trace class on at max_level or lower.
bool external_trace(uint32_t max_level) {
  return (rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassExternal) &&
         rt_trace_level.load(std::memory_order_relaxed) <= max_level;
}

size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Holds the entry-table lock until released or the scope ends; errors are raised after release.
class ExternTableHold {
 public:
  ExternTableHold() { zKt_ld_tab_atomic_start(); }
  ~ExternTableHold() { release(); }
  void release() {
    if (held_) zKt_ld_tab_atomic_end();
    held_ = false;
  }
  ExternTableHold(const ExternTableHold&) = delete;
  ExternTableHold& operator=(const ExternTableHold&) = delete;

 private:
  bool held_ = true;
};

void server_deregister(void* area) {
  int32_t saved = 0;
  CBL_ZK_GET_AMODE(&saved);
  int32_t mode = 1;
  CBL_ZK_SET_AMODE(&mode);
  uint32_t mapped = 0;
  if (CBL_ZK_NATIVE_TO_ZK(area, &mapped) == 0) CBL_ZK_DEREGISTER_MEM(&mapped);
  CBL_ZK_SET_AMODE(&saved);
}

// The owner of a new area: in a server run the current subsystem, unless the caller is kept
// outside subsystems; else global.
uint16_t new_owner(ThreadContext* ctx, ProgramHeader* caller) {
  if (!xe_subsys_server_run(ctx)) return 0;
  if (caller && (caller->load_state & kLoadStateGlobal) == kLoadStateGlobal) return 0;
  SvRunUnitBlock* block = xe_subsys_run_block(ctx);
  RT_CHECK(block != nullptr);
  return block->subsystem_id;
}

void store_cell(void** cell, void* value) {
  if (cell) *cell = value;
}

}  // namespace

void ld_extname_fold(char* name) {
  if (!name) return;
  const bool multi = rt_mbcs_double_byte();
  for (auto* p = reinterpret_cast<unsigned char*>(name); *p;) {
    if (multi && *p >= 0x80) {
      int n = rt_mbcs_char_len(p, std::strlen(reinterpret_cast<char*>(p)), nullptr);
      if (n > 1) {
        p += n;
        continue;
      }
    }
    *p = *p == '-' ? '_' : static_cast<unsigned char>(std::tolower(*p));
    ++p;
  }
}

int ld_extname_convert(const char* name, bool no_fold, char* out) {
  size_t length = 0;
  while (name[length] && name[length] != ' ' && name[length] != '@') {
    if (length == kNameMax) return -1;
    ++length;
  }
  std::memcpy(out, name, length);
  out[length] = '\0';
  if (!no_fold) ld_extname_fold(out);
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    if (!is_replaced(out[i])) continue;
    crc = crc_step(crc, out[i] == '/' ? '\\' : static_cast<uint8_t>(out[i]));
    out[i] = '_';
  }
  if (crc != 0xFFFF) {
    char suffix[16];
    int n = std::snprintf(suffix, sizeof suffix, "@zKd%x", crc);
    if (length + static_cast<size_t>(n) > kNameMax) return -1;
    std::memcpy(out + length, suffix, static_cast<size_t>(n) + 1);
    length += static_cast<size_t>(n);
  }
  return static_cast<int>(length);
}

int32_t CBL_REF_EXT_DATA(const char* name, void** area, int32_t size, uint32_t flags) {
  if (flags >= kRequestFlagsMax) rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  CallerContext caller = xe_caller_context();
  ThreadContext* ctx = caller.ctx;
  ProgramHeader* header = caller.header();

  char work[kLoadNameSize];
  int length = name ? ld_extname_convert(name, flags & COB_EXTDATA_NO_FOLD, work) : -1;
  if (length < 0) {
    // A name that does not fit is never cut: no area is given.
    store_cell(area, nullptr);
    return 1;
  }
  uint32_t search = kSearchExports;
  if (flags & COB_EXTDATA_NO_FOLD) {
    if (!rt_config_block.lower_switches['e' - 'a']) {
      search = kSearchTableOnly;
    } else {
      ld_name_fold(work, length);
    }
  }

  ExternTableHold hold;
  LoadStatus status{};
  EntryRecord* found = ld_search(ctx, work, search, &status);
  ExternalArea* rec = nullptr;
  if (found && found->ops != &kExternalOps) {
    // Another loader's export: its address, as it is.
    hold.release();
    store_cell(area, found->address);
    return 0;
  }
  if (found) {
    rec = reinterpret_cast<ExternalArea*>(found);
    if (size != kSizeAny && size != rec->size) {
      if (external_trace(3)) {
        char sizes[32];
        std::snprintf(sizes, sizeof sizes, "%d %lld", size, static_cast<long long>(rec->size));
        rt_trace_loader_emit(kTraceSizeClash, 3, rec->name, 0, sizes, nullptr);
      }
      hold.release();
      zKt_execerr(227);
    }
    if (header && (header->load_state & kLoadStateGlobal) == kLoadStateGlobal) rec->owner = 0;
  } else {
    if ((flags & COB_EXTDATA_FIND_ONLY) || size == kSizeAny) {
      hold.release();
      store_cell(area, nullptr);
      return 1;
    }
    const size_t head = align8(offsetof(ExternalArea, name) + static_cast<size_t>(length) + 1);
    if (size > 0) {
      rec = static_cast<ExternalArea*>(
          mm_alloc(head + static_cast<size_t>(size), nullptr, nullptr, 1, kTagExternal));
    }
    if (!rec) {
      hold.release();
      zKt_execerr(105);
    }
    std::memcpy(rec->name, work, static_cast<size_t>(length) + 1);
    if (!rt_config_block.case_sensitivity) {
      for (char* p = rec->name; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    rec->entry.name = rec->name;
    rec->entry.address = reinterpret_cast<char*>(rec) + head;
    rec->entry.ops = &kExternalOps;
    rec->entry.flags = kExternalEntryFlags;
    rec->entry.name_length = static_cast<uint32_t>(length);
    rec->size = size;
    rec->module_name = kExternalModuleName;
    LoadStatus insert{};
    std::memcpy(insert.name, rec->name, static_cast<size_t>(length) + 1);
    if (!ld_table_insert(ctx, &rec->entry, -1, &insert)) {
      mm_free(rec, nullptr, 0);
      hold.release();
      rt_load_error_raise(&insert);
    }
    rec->next = g_ext.head;
    if (g_ext.head) g_ext.head->prev = rec;
    g_ext.head = rec;
    if (external_trace(1)) {
      rt_trace_loader_emit(kTraceMade, 1, rec->name, static_cast<uint32_t>(size), nullptr,
                           rec->entry.address);
    }
    rec->owner = new_owner(ctx, header);
  }
  void* address = rec->entry.address;
  const int64_t area_size = rec->size;
  SvExternalDataHook server = (flags & COB_EXTDATA_SERVER)
                                  ? sv_hooks.external_data.load(std::memory_order_acquire)
                                  : nullptr;
  if (server) rec->flags |= kExternalServerRegistered;
  hold.release();
  if (!server) {
    store_cell(area, address);
    return 0;
  }
  ProgramFrame* innermost = ctx ? xe_call_state(ctx)->chain_head : nullptr;
  const auto result = static_cast<uint32_t>(
      server(innermost, address, static_cast<uint32_t>(area_size), work));
  if (area) {
    // The cell receives the registered 32-bit address big-endian, the rest of it 0.
    uint8_t cell[sizeof(void*)] = {static_cast<uint8_t>(result >> 24),
                                   static_cast<uint8_t>(result >> 16),
                                   static_cast<uint8_t>(result >> 8), static_cast<uint8_t>(result)};
    std::memcpy(area, cell, sizeof cell);
  }
  return 0;
}

void* EXTERNL(const char* name, const uint8_t* size, void** area) {
  const auto n = static_cast<int32_t>((uint32_t{size[0]} << 24) | (uint32_t{size[1]} << 16) |
                                      (uint32_t{size[2]} << 8) | size[3]);
  CBL_REF_EXT_DATA(name, area, n, 0);
  return *area;
}

void ld_external_free(ThreadContext* ctx, ExternalArea* area) {
  // Registered through the server's hook: its routines are there unless it is gone already.
  if ((area->flags & kExternalServerRegistered) && sv_server_ops()) {
    server_deregister(area->entry.address);
  }
  if (external_trace(1)) rt_trace_loader_emit(kTraceFreed, 1, area->name, 0, nullptr, nullptr);
  ld_table_remove(ctx, &area->entry, -1);
  if (area->prev) area->prev->next = area->next;
  if (area->next) area->next->prev = area->prev;
  if (g_ext.head == area) g_ext.head = area->next;
  mm_free(area, nullptr, 0);
}

ExternalArea* ld_external_first() { return g_ext.head; }

namespace {

int extern_event_hook(ThreadContext*, void*) {
  sv_event_register(ld_extern_subsys_end, 3, 300, 16);
  return 0;
}

}  // namespace

void ld_extern_init() { sv_event_register(extern_event_hook, 0, 0, 17); }

void ld_extern_tidy(ThreadContext* ctx) {
  if (!g_ext.head) return;
  LdTableLock lock;
  while (g_ext.head) ld_external_free(ctx, g_ext.head);
}

int ld_extern_subsys_end(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  // Id 0 is the global owner: areas that outlive every run unit are not the block's to free.
  if (!block || (block->flags & kSvBlockKeepSubsystems) || block->subsystem_id == 0) return 0;
  LdTableLock lock;
  for (ExternalArea* a = g_ext.head; a;) {
    ExternalArea* next = a->next;
    if (a->owner == block->subsystem_id) ld_external_free(ctx, a);
    a = next;
  }
  return 0;
}
