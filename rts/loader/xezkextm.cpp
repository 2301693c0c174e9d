// The external-file map. See xezkextm.h.
#include "rts/loader/xezkextm.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "cobenviron.h"
#include "cobextern.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/ldentmap.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"

// Sets the "NAME value" lines of a map file as environment variables and remembers them on
// g_ext.lines, newest first. ZKEXTMAP or the start-up hook leads to read_once, which fixes the
// path, adds ext_hook and reads the file. After that ext_hook marks lines the program overrides,
// and rereads a changed file on a rescan. The block procedures set the list aside when a run-unit
// block starts and choose which list survives at its end.
RT_MODULE_VERSION("xezkextm");

namespace {

enum : uint16_t { kTagLine = 464 };

constexpr size_t kLineMax = 512;
constexpr uint8_t kHookPriority = 128;
constexpr uint32_t kBlockSaved = 0x20;  // run-unit block flag: the map's state was saved
constexpr int32_t kErrPutenv = 128;

// One allocation holds the struct and its string; text[1] already pays for the final NUL. For
// "DD_IN=/data/in" name_length is 5 and the value starts at text + 6.
struct MapLine {
  MapLine* next;
  bool overridden;
  size_t name_length;
  char text[1];  // "NAME=value"
};

struct ExtMap {
  Monitor* monitor = nullptr;
  bool read = false;
  bool hooked = false;
  bool applying = false;  // our own settings are not the program's
  std::string path;
  uint64_t time = 0;
  MapLine* lines = nullptr;
};
ExtMap g_ext;

// Does nothing while there is no monitor. The destructor tests the pointer again, so the monitor
// must not be created or destroyed during a hold.
struct MapHold {
  MapHold() {
    if (g_ext.monitor) op_monitor_write(g_ext.monitor);
  }
  ~MapHold() {
    if (g_ext.monitor) op_monitor_unwrite(g_ext.monitor);
  }
  MapHold(const MapHold&) = delete;
  MapHold& operator=(const MapHold&) = delete;
};

// Answers 0 when the file cannot be examined, so a file that disappears after a read counts as
// changed.
uint64_t file_time(const char* path) {
  FsStatInfo info{};
  info.request = kFsWantTime;
  if (rt_fsys_stat(path, &info) != 0) return 0;
  return (uint64_t{info.time_high} << 32) | info.time_low;
}

const char* value_of(const MapLine* l) { return l->text + l->name_length + 1; }

bool remember(const char* name, const char* value) {
  size_t n = std::strlen(name), v = std::strlen(value);
  auto* l = static_cast<MapLine*>(
      mm_alloc(sizeof(MapLine) + n + 1 + v, nullptr, nullptr, 1, kTagLine));
  if (!l) return false;
  std::memcpy(l->text, name, n);
  l->text[n] = '=';
  std::memcpy(l->text + n + 1, value, v + 1);
  l->name_length = n;
  l->next = g_ext.lines;
  g_ext.lines = l;
  return true;
}

struct Apply {
  int32_t error = 0;
};

bool apply_line(void* user, const char* name, const char* value) {
  auto* a = static_cast<Apply*>(user);
  if (!remember(name, value)) return false;  // no memory stops reading
  if (cobputenv(g_ext.lines->text) != 0) {
    a->error = kErrPutenv;
    return false;
  }
  return true;
}

// Reads and applies the file. Under the map monitor.
void read_file() {
  std::string text;
  if (!ld_map_file_read(g_ext.path.c_str(), &text)) return;
  g_ext.time = file_time(g_ext.path.c_str());
  Apply a;
  // Setting a variable can bring ext_hook back in; with the flag up it returns before it marks the
  // map's own lines as overridden.
  g_ext.applying = true;
  xe_extmap_parse(text.data(), text.size(), apply_line, &a);
  g_ext.applying = false;
  if (a.error) zKt_execerr(a.error);
}

// Removes the variables the map set that still hold its values and were not overridden; forgets
// every line.
void remove_lines() {
  g_ext.applying = true;
  // With the file lines "A 1" and "A 2" the list holds A=2, then A=1. The first pass finds A still
  // 2 and removes it; the second finds no A and leaves the environment alone.
  while (MapLine* l = g_ext.lines) {
    g_ext.lines = l->next;
    if (!l->overridden) {
      std::string name(l->text, l->name_length);
      const char* now = cob_env_get(name.c_str(), 0);
      if (now && std::strcmp(now, value_of(l)) == 0) cobputenv((name + "=").c_str());
    }
    mm_free(l, nullptr, 0);
  }
  g_ext.applying = false;
}

int ext_hook(EnvRequest* request, uint32_t) {
  if (g_ext.applying) return 0;
  MapHold hold;
  if (request->kind == kEnvRequestSetting) {
    for (MapLine* l = g_ext.lines; l; l = l->next) {
      // The lengths must agree first, so setting DD_IN2 does not mark DD_IN. Case is ignored:
      // setting dd_in does mark it.
      if (l->name_length == request->entry_name_length &&
          strncasecmp(l->text, request->entry, l->name_length) == 0) {
        l->overridden = true;
      }
    }
  } else if (request->kind == kEnvRequestRescan) {
    for (MapLine* l = g_ext.lines; l; l = l->next) {
      std::string name(l->text, l->name_length);
      const char* now = cob_env_get(name.c_str(), 0);
      if (!now || std::strcmp(now, value_of(l)) != 0) l->overridden = true;
    }
    // An older time counts as a change too. The old lines go, with their marks, before the file is
    // applied afresh.
    if (file_time(g_ext.path.c_str()) != g_ext.time) {
      remove_lines();
      read_file();
    }
  }
  return 0;
}

// Once: the file's path, the read, the hook.
void read_once() {
  MapHold hold;
  if (g_ext.read) return;
  // Set before the read, so a later ZKEXTMAP call does not retry a missing file; a rescan can
  // still pick it up.
  g_ext.read = true;
  if (cobgetenv("ZKEXTMAP")) {
    g_ext.path = "$ZKEXTMAP/zkextmap.dat";
  } else {
    const char* dir = cobgetenv("COBDIR");
    // With COBDIR=/opt/cob this sets ZKEXTMAP_ to ";/opt/cob", without COBDIR to ";". The hook is
    // added further down, so it does not see this setting.
    cobputenv((std::string("ZKEXTMAP_=;") + (dir ? dir : "")).c_str());
    g_ext.path = "$ZKEXTMAP_/zkextmap.dat";
  }
  if (!g_ext.hooked) {
    g_ext.hooked = cob_env_hook_add(ext_hook, kHookPriority, kEnvHookTold) != nullptr;
  }
  read_file();
}

// Run-unit blocks: each keeps its own lines; the lines saved at a block's start are kept here,
// by block, until it ends.
struct Saved {
  Saved* next;
  const void* block;
  MapLine* lines;
};
Saved* g_saved = nullptr;

int ext_block_start(ThreadContext*, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || (block->flags & kBlockSaved)) return 0;
  auto* s = static_cast<Saved*>(mm_alloc(sizeof(Saved), nullptr, nullptr, 1, kTagLine));
  // Without memory the flag stays clear: the block shares the current lines, and ext_block_end
  // leaves them alone.
  if (!s) return 0;
  block->flags |= kBlockSaved;
  MapHold hold;
  s->block = block;
  s->lines = std::exchange(g_ext.lines, nullptr);
  s->next = g_saved;
  g_saved = s;
  return 0;
}

int ext_block_end(ThreadContext*, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || !(block->flags & kBlockSaved)) return 0;
  MapHold hold;
  for (Saved** p = &g_saved; *p; p = &(*p)->next) {
    Saved* s = *p;
    if (s->block != block) continue;
    *p = s->next;
    MapLine* restore = s->lines;
    // Normally the block's lines are freed and the saved ones come back. With the keep flag the
    // swap reverses this: the loop frees the saved lines and the block's own list is put back.
    if (block->flags & kSvBlockKeepSubsystems) std::swap(restore, g_ext.lines);
    while (MapLine* l = g_ext.lines) {
      g_ext.lines = l->next;
      mm_free(l, nullptr, 0);
    }
    g_ext.lines = restore;
    mm_free(s, nullptr, 0);
    break;
  }
  return 0;
}

int ext_event_hook(ThreadContext*, void*) {
  sv_event_register(ext_block_start, 2, 120, 47);
  sv_event_register(ext_block_end, 3, 390, 48);
  return 0;
}

}  // namespace

bool xe_extmap_parse(const char* data, size_t size,
                     bool (*set)(void* user, const char* name, const char* value), void* user) {
  struct Parse {
    bool (*set)(void*, const char*, const char*);
    void* user;
    bool stopped = false;
  } p{set, user};
  // Fields are split on spaces and text after the value is ignored: "  DD_IN  /data/in  old" gives
  // DD_IN and /data/in. A '#' starts a comment line only in the first column.
  ld_map_lines(data, size, kLineMax, [](void* u, char* text, size_t length) {
    auto* p = static_cast<Parse*>(u);
    if (p->stopped || text[0] == '#') return;
    size_t i = 0;
    while (i < length && text[i] == ' ') ++i;
    if (i == length) return;
    size_t name_end = i;
    while (name_end < length && text[name_end] != ' ') ++name_end;
    size_t v = name_end;
    while (v < length && text[v] == ' ') ++v;
    size_t v_end = v;
    while (v_end < length && text[v_end] != ' ') ++v_end;
    // The callback cannot stop ld_map_lines, so later lines still arrive and are skipped by the
    // stopped test. Lines already set stay set.
    if (v == v_end) {
      p->stopped = true;
      return;
    }
    text[name_end] = '\0';
    // A value that reaches the end of the line puts its NUL at text[length], so the buffer must
    // have a writable byte there.
    text[v_end] = '\0';
    if (!p->set(p->user, text + i, text + v)) p->stopped = true;
  }, &p);
  return !p.stopped;
}

bool xe_extmap_remembered(const char* name, bool* overridden) {
  MapHold hold;
  for (MapLine* l = g_ext.lines; l; l = l->next) {
    if (l->name_length == std::strlen(name) && std::strncmp(l->text, name, l->name_length) == 0) {
      *overridden = l->overridden;
      return true;
    }
  }
  return false;
}

int32_t ZKEXTMAP() {
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
  rt_config_block.environment_mapper = 1;
  read_once();
  return 255;
}

void xe_extmap_init() {
  rt_monitor_create(&g_ext.monitor, kMonNoError);
  sv_event_register(ext_event_hook, 0, 0, 49);
}

void xe_extmap_startup() {
  if (rt_config_block.environment_mapper) read_once();
}

void xe_extmap_tidy(ThreadContext*) {
  {
    MapHold hold;
    // The hook is still installed here; the applying flag keeps it from acting on these removals.
    remove_lines();
    while (Saved* s = g_saved) {
      g_saved = s->next;
      while (MapLine* l = s->lines) {
        s->lines = l->next;
        mm_free(l, nullptr, 0);
      }
      mm_free(s, nullptr, 0);
    }
  }
  if (g_ext.hooked) cob_env_hook_remove_proc(ext_hook);
  g_ext.hooked = false;
  g_ext.read = false;
  rt_monitor_destroy(&g_ext.monitor, kMonNoError);
}
