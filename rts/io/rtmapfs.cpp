// The mapped-name driver. See rtmapfs.h.
#include "rts/io/rtmapfs.h"

#include <cstring>

#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"

RT_MODULE_VERSION("rtmapfs");

namespace {

constexpr uint16_t kTagHandle = 144;
constexpr uint16_t kTagRedirectedHandle = 145;
constexpr uint16_t kTagList = 146;
constexpr uint16_t kTagInProgress = 416;

constexpr int kPriority = 16;
// The listener's priority: the lists of priorities hold 8 bits, so the last place is 255.
constexpr uint8_t kListenerPriority = 255;

constexpr uint32_t kTraceClassEnv = 0x2000;
constexpr uint32_t kTraceCycle = 0x8000003C;
constexpr uint32_t kTraceCycleLevel = 2;
constexpr uint32_t kTraceCycleNumber = 2;

// The longest variable name and the longest name the switch handles, with room for the NUL.
constexpr size_t kNameSize = 260;

// One listed directory; the array ends with an entry whose directory is null.
struct MapEntry {
  FsHandle driver;        // matched when the list was built; ops null: to be matched when used
  const char* directory;
};

struct MappedNameList {
  MappedNameList* next;   // cache links, both null when not cached
  MappedNameList* previous;
  char* name;             // upper-cased, NUL-terminated
  MapEntry* entries;
  int32_t references;     // handles that use the list
  int32_t name_length;
  // the entries, then the name and the directory texts
};

enum : uint32_t {
  kOwnDriver = 0x1,  // the current driver was matched for this handle and is released with it
};

struct MapHandleData {
  MappedNameList* list;
  MapEntry* current;
  FsHandle driver;  // the current directory's driver; ops null: none
  uint32_t flags;
};

// A name being expanded on this thread.
struct InProgress {
  InProgress* next;
  uint32_t flags;         // kReferredBack
  int32_t length;
  char name[kNameSize];
};
enum : uint32_t {
  kReferredBack = 0x1,  // a nested list referred back to this name, which was cut from it
};

// Guarded by the mutex: the cache (circular, through the head), the generation (raised by every
// change the listener is told of, so that a list built from a value read before it is not cached)
// and the reference counts.
struct MapState {
  RtMutex mutex;
  MappedNameList head;
  uint64_t generation;
  FsDriverNode* node;
};
constinit MapState g{};

struct CacheLock : RtMutexHold {
  CacheLock() : RtMutexHold(&g.mutex) {}
};

[[noreturn]] void unsupported() { rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__); }

bool is_sep(char c) { return c == '/' || c == '\\'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void copy_upper(char* out, const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) out[i] = upper(name[i]);
  out[length] = '\0';
}

bool same_name(const char* upper_name, size_t upper_length, const char* name, size_t length) {
  if (upper_length != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (upper_name[i] != upper(name[i])) return false;
  }
  return true;
}

MapHandleData* data_of(FsHandle* h) { return static_cast<MapHandleData*>(h->data); }

// --- The names being expanded on this thread ------------------------------------------------

RtThreadArea* thread_area() {
  ThreadContext* ctx = rt_thread_context();
  void*& slot = rt_context_slot(ctx, kSlotRt);
  if (!slot) slot = rt_thread_block_get(&rt_area_key, &ctx->owner, ctx);
  return static_cast<RtThreadArea*>(slot);
}

InProgress* in_progress_find(RtThreadArea* area, const char* name, size_t length) {
  for (auto* p = static_cast<InProgress*>(area->map_names); p; p = p->next) {
    if (same_name(p->name, static_cast<size_t>(p->length), name, length)) return p;
  }
  return nullptr;
}

void in_progress_free_all(RtThreadArea* area) {
  while (auto* p = static_cast<InProgress*>(area->map_names)) {
    area->map_names = p->next;
    mm_free(p, nullptr, 0);
  }
}

// One level of expansion on the calling thread. When the outermost level ends, by return or by
// unwind, whatever is left of the thread's names goes.
class Expansion {
 public:
  Expansion() : area_(thread_area()) { ++area_->map_depth; }
  ~Expansion() {
    if (--area_->map_depth == 0) in_progress_free_all(area_);
  }
  Expansion(const Expansion&) = delete;
  Expansion& operator=(const Expansion&) = delete;
  RtThreadArea* area() const { return area_; }

 private:
  RtThreadArea* area_;
};

// Enters an upper-cased name for the time of one build. Names stay only while they are being
// built: a name whose build ended is no cycle for a later sibling that refers to it.
class InProgressName {
 public:
  InProgressName(RtThreadArea* area, const char* name, size_t length) : area_(area) {
    node_ = in_progress_find(area, name, length);
    if (node_) return;
    node_ = static_cast<InProgress*>(mm_alloc(sizeof(InProgress), nullptr, nullptr, 0,
                                              kTagInProgress));
    if (!node_) return;
    node_->next = static_cast<InProgress*>(area->map_names);
    node_->flags = 0;
    node_->length = static_cast<int32_t>(length);
    std::memcpy(node_->name, name, length + 1);
    area->map_names = node_;
    added_ = true;
  }
  ~InProgressName() {
    if (!added_) return;
    for (auto** link = reinterpret_cast<InProgress**>(&area_->map_names); *link;
         link = &(*link)->next) {
      if (*link == node_) {
        *link = node_->next;
        break;
      }
    }
    mm_free(node_, nullptr, 0);
  }
  InProgressName(const InProgressName&) = delete;
  InProgressName& operator=(const InProgressName&) = delete;
  bool ok() const { return node_ != nullptr; }
  bool referred_back() const { return node_->flags & kReferredBack; }

 private:
  RtThreadArea* area_;
  InProgress* node_ = nullptr;
  bool added_ = false;
};

void trace_cycle(const char* outer, const char* inner) {
  if ((rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassEnv) &&
      rt_trace_level.load(std::memory_order_relaxed) <= kTraceCycleLevel) {
    rt_trace_api(kTraceCycle, kTraceCycleLevel, kTraceCycleNumber,
                 reinterpret_cast<uintptr_t>(outer), reinterpret_cast<uintptr_t>(inner));
  }
}

// --- Lists ------------------------------------------------------------------------------------

// Releases the pre-matched drivers and frees the list. Called without the mutex.
void list_free(MappedNameList* list) {
  for (MapEntry* e = list->entries; e->directory; ++e) {
    if (e->driver.ops) rt_fsys_release(&e->driver);
  }
  mm_free(list, nullptr, 0);
}

bool cached(const MappedNameList* list) { return list->next != nullptr; }

void cache_unlink(MappedNameList* list) {
  list->previous->next = list->next;
  list->next->previous = list->previous;
  list->next = list->previous = nullptr;
}

// Called with the mutex held.
MappedNameList* cache_find(const char* upper_name, size_t length) {
  for (MappedNameList* l = g.head.next; l != &g.head; l = l->next) {
    if (same_name(l->name, static_cast<size_t>(l->name_length), upper_name, length)) return l;
  }
  return nullptr;
}

// Drops one handle's use of the list; the last use of an uncached list frees it.
void list_unref(MappedNameList* list) {
  bool last;
  {
    CacheLock lock;
    last = --list->references == 0 && !cached(list);
  }
  if (last) list_free(list);
}

// Counts the elements: one more than the separators that are not the last character.
size_t element_bound(const char* value) {
  size_t n = 1;
  for (const char* p = value; *p; ++p) {
    if ((*p == ';' || *p == ':') && p[1] != '\0') ++n;
  }
  return n;
}

// Puts one element in its final form in place (it has room for the rest): trailing separators
// removed (not of a one-character element, nor after ":"), then the rest joined with one
// separator. Returns its length.
size_t element_finish(char* element, const char* rest) {
  size_t n = std::strlen(element);
  while (n > 1 && is_sep(element[n - 1]) && element[n - 2] != ':') element[--n] = '\0';
  if (rest == nullptr) return n;
  if (n > 0 && (is_sep(element[n - 1]) || element[n - 1] == ':')) {
    while (is_sep(*rest)) ++rest;
  } else {
    element[n++] = '/';
  }
  const size_t r = std::strlen(rest);
  std::memcpy(element + n, rest, r + 1);
  return n + r;
}

// Builds the list of a name (as written, and upper-cased in key) from the variable's value, rest
// (or null) appended to every directory. Null when the variable is unset or empty, or no memory. *referred_back is set
// when a nested list referred back to the name. Matches each directory through the switch; takes
// the environment monitor; allocates.
MappedNameList* rtmapfs_build(RtThreadArea* area, const char* name, const char* key,
                              size_t name_length, const char* rest, bool* referred_back) {
  *referred_back = false;
  const char* value = cob_env_get(name, kEnvGetCopy);
  if (value == nullptr || value[0] == '\0') {
    cob_env_free(value);
    return nullptr;
  }
  const size_t value_length = std::strlen(value);
  const size_t count = element_bound(value);
  const size_t rest_length = rest ? std::strlen(rest) : 0;
  const size_t size = sizeof(MappedNameList) + (count + 1) * sizeof(MapEntry) + name_length + 1 +
                      value_length + 1 + count * (rest_length + 2);
  auto* list = static_cast<MappedNameList*>(mm_alloc(size, nullptr, nullptr, 1, kTagList));
  InProgressName self(area, key, name_length);
  if (list == nullptr || !self.ok()) {
    if (list) mm_free(list, nullptr, 0);
    cob_env_free(value);
    return nullptr;
  }
  list->entries = reinterpret_cast<MapEntry*>(list + 1);
  list->name = reinterpret_cast<char*>(list->entries + count + 1);
  list->name_length = static_cast<int32_t>(name_length);
  std::memcpy(list->name, key, name_length + 1);

  char* text = list->name + name_length + 1;
  size_t n = 0;
  const char* cursor = value;
  uint32_t state = 0;
  for (;;) {
    gp_path_list_next(&cursor, text, -1, &state);
    if (state & kPathListDone) break;
    // An empty element names no directory (as in the program search list).
    if (text[0] == '\0' || n == count) continue;
    if (text[0] == '$') {
      const size_t inner_length = std::strcspn(text + 1, "/\\");
      if (InProgress* p = in_progress_find(area, text + 1, inner_length)) {
        p->flags |= kReferredBack;
        char inner[kNameSize];
        copy_upper(inner, text + 1, inner_length < kNameSize ? inner_length : kNameSize - 1);
        trace_cycle(list->name, inner);
        continue;
      }
    }
    const size_t length = element_finish(text, rest);
    MapEntry& e = list->entries[n++];
    e.directory = text;
    text += length + 1;
    if (rt_fsys_find(&e.driver, e.directory) != nullptr &&
        (e.driver.ops->flags & kFsDriverNoKeep)) {
      rt_fsys_release(&e.driver);
    }
  }
  list->entries[n].directory = nullptr;
  cob_env_free(value);
  *referred_back = self.referred_back();
  return list;
}

// The cached list of the name, else a new one put in the cache (unless the environment changed
// while it was built: it then serves this handle alone). A list that a nested list referred back to
// is built once more, the nested lists now being in the cache. Returns the list with a reference
// taken for the handle, or null when it has no directory or cannot be had.
MappedNameList* list_for_name(RtThreadArea* area, const char* name, const char* key,
                              size_t length) {
  uint64_t generation;
  {
    CacheLock lock;
    if (MappedNameList* l = cache_find(key, length)) {
      if (l->entries[0].directory == nullptr) return nullptr;
      ++l->references;
      return l;
    }
    generation = g.generation;
  }
  bool referred_back;
  MappedNameList* built = rtmapfs_build(area, name, key, length, nullptr, &referred_back);
  if (built && referred_back) {
    list_free(built);
    built = rtmapfs_build(area, name, key, length, nullptr, &referred_back);
  }
  if (built == nullptr) return nullptr;
  MappedNameList* unused = nullptr;
  MappedNameList* list;
  {
    CacheLock lock;
    list = cache_find(key, length);
    if (list != nullptr) {
      unused = built;  // another thread's list went in first
    } else {
      list = built;
      if (generation == g.generation) {
        list->next = g.head.next;
        list->previous = &g.head;
        g.head.next->previous = list;
        g.head.next = list;
      }
    }
    if (list->entries[0].directory != nullptr) {
      ++list->references;
    } else {
      if (!cached(list)) unused = list;
      list = nullptr;
    }
  }
  if (unused) list_free(unused);
  return list;
}

// A fresh list for the name with the rest, never cached: null when it has no directory or a nested
// list referred back to the name.
MappedNameList* list_for_rest(RtThreadArea* area, const char* name, const char* key,
                              size_t length, const char* rest) {
  bool referred_back;
  MappedNameList* list = rtmapfs_build(area, name, key, length, rest, &referred_back);
  if (list && (referred_back || list->entries[0].directory == nullptr)) {
    list_free(list);
    return nullptr;
  }
  if (list) list->references = 1;
  return list;
}

// --- Handles ----------------------------------------------------------------------------------

// Makes a directory current when none is: from the current entry on, the first with a pre-matched
// driver, or whose directory a driver claims now. False, back at the first entry, when none is.
bool rtmapfs_current(MapHandleData* d) {
  if (d->driver.ops) return true;
  for (MapEntry* e = d->current; e->directory; ++e) {
    if (e->driver.ops) {
      d->current = e;
      d->driver = e->driver;
      d->flags &= ~kOwnDriver;
      return true;
    }
    FsHandle h{};
    if (rt_fsys_find(&h, e->directory)) {
      d->current = e;
      d->driver = h;
      d->flags |= kOwnDriver;
      return true;
    }
  }
  d->current = d->list->entries;
  d->driver = FsHandle{};
  return false;
}

void drop_driver(MapHandleData* d) {
  if (d->flags & kOwnDriver) rt_fsys_release(&d->driver);
  d->driver = FsHandle{};
  d->flags &= ~kOwnDriver;
}

FsHandle* map_match(FsHandle* handle, const char* directory) {
  // The expansion needs the thread's run-time area: none while no context can be had.
  if (directory == nullptr || directory[0] != '$' || !rt_thread_context_usable()) return nullptr;
  const char* name = directory + 1;
  const size_t length = std::strcspn(name, "/\\");
  if (length == 0 || length >= kNameSize) return nullptr;
  const char* rest = name[length] != '\0' && name[length + 1] != '\0' ? name + length + 1 : nullptr;
  char written[kNameSize];
  std::memcpy(written, name, length);
  written[length] = '\0';
  char key[kNameSize];
  copy_upper(key, name, length);
  MappedNameList* list;
  {
    Expansion expansion;
    list = rest ? list_for_rest(expansion.area(), written, key, length, rest)
                : list_for_name(expansion.area(), written, key, length);
  }
  if (list == nullptr) return nullptr;
  auto* d = static_cast<MapHandleData*>(mm_alloc(sizeof(MapHandleData), nullptr, nullptr, 1,
                                                 kTagHandle));
  if (d == nullptr) {
    list_unref(list);
    return nullptr;
  }
  d->list = list;
  d->current = list->entries;
  handle->ops = &rtmapfs_ops;
  handle->data = d;
  return handle;
}

int map_release(FsHandle* handle) {
  if (MapHandleData* d = data_of(handle)) {
    drop_driver(d);
    list_unref(d->list);
    mm_free(d, nullptr, 0);
  }
  handle->ops = nullptr;
  handle->data = nullptr;
  return 0;
}

FsHandle* map_redirect(FsHandle* handle, FsHandle* out) {
  MapHandleData* d = data_of(handle);
  const bool in_place = out == nullptr || out == handle;
  auto fail = [&]() -> FsHandle* {
    if (in_place) map_release(handle);
    return nullptr;
  };
  if (!d->driver.ops) return fail();
  // Another driver of the current directory, else the next directory that has one.
  MapEntry* entry = d->current;
  FsHandle next{};
  bool matched_now = rt_fsys_next(&d->driver, &next, entry->directory) != nullptr;
  bool found = matched_now;
  for (MapEntry* e = entry + 1; !found && e->directory; ++e) {
    entry = e;
    if (e->driver.ops) {
      next = e->driver;
      found = true;
    } else if (rt_fsys_find(&next, e->directory)) {
      found = matched_now = true;
    }
  }
  if (!found) return fail();
  MapHandleData* target = d;
  if (!in_place) {
    target = static_cast<MapHandleData*>(mm_alloc(sizeof(MapHandleData), nullptr, nullptr, 1,
                                                  kTagRedirectedHandle));
    if (target == nullptr) {
      if (matched_now) rt_fsys_release(&next);
      return nullptr;
    }
    {
      CacheLock lock;
      ++d->list->references;
    }
    target->list = d->list;
    target->flags = d->flags & ~kOwnDriver;
  } else {
    drop_driver(d);
  }
  target->current = entry;
  target->driver = next;
  if (matched_now) target->flags |= kOwnDriver;
  FsHandle* result = in_place ? handle : out;
  result->ops = &rtmapfs_ops;
  result->data = target;
  return result;
}

uint32_t map_flags(FsHandle* handle) {
  MapHandleData* d = data_of(handle);
  if (!rtmapfs_current(d)) return 0;
  const FsDriverOps* ops = d->driver.ops;
  return ops->flags_of ? ops->flags_of(&d->driver) : ops->flags;
}

const char* map_translate(FsHandle* handle, const char* directory) {
  MapHandleData* d = data_of(handle);
  if (!rtmapfs_current(d)) return directory;
  const FsDriverOps* ops = d->driver.ops;
  const char* text = d->current->directory;
  return ops->translate ? ops->translate(&d->driver, text) : text;
}

// The name's base and extension in the current directory; false when there is no current
// directory or the joined name would be too long for a name (it cannot be in that directory).
bool name_in_current(MapHandleData* d, const char* name, char* joined) {
  if (!rtmapfs_current(d)) return false;
  char parts[kNameSize + 3];
  char* base;
  char* extension;
  if (std::strlen(name) >= kNameSize ||
      gp_fname_split(name, parts, nullptr, &base, &extension) == nullptr) {
    return false;
  }
  const char* directory = d->current->directory;
  if (std::strlen(directory) + std::strlen(base) + std::strlen(extension) + 2 >= kNameSize) {
    return false;
  }
  return gp_fname_join(joined, directory, base, extension) == 0;
}

FsHandle* map_open(FsHandle* handle, const char* name, uint32_t mode, int32_t* error) {
  *error = kOsNotFound;
  MapHandleData* d = data_of(handle);
  char joined[kNameSize];
  if (!name_in_current(d, name, joined)) return nullptr;
  return d->driver.ops->open(&d->driver, joined, mode, error);
}

int map_stat(FsHandle* handle, const char* name, FsStatInfo* info) {
  MapHandleData* d = data_of(handle);
  char joined[kNameSize];
  if (!name_in_current(d, name, joined)) return kOsNotFound;
  return d->driver.ops->stat(&d->driver, joined, info);
}

int map_dir_scan(FsHandle*, FsScan**, FileNameRecord*, uint32_t, char*, FsStatInfo*) { return 2; }

// Told of every setting and rescan: the lists of the changed names leave the cache, and those no
// handle uses are freed. Runs with the environment monitor held; takes only the cache mutex.
int rtmapfs_env_listener(EnvRequest* request, uint32_t) {
  if (request->kind != kEnvRequestSetting && request->kind != kEnvRequestRescan) return 1;
  MappedNameList* unused = nullptr;  // chained through next
  {
    CacheLock lock;
    ++g.generation;
    MappedNameList* l = g.head.next;
    while (l != &g.head) {
      MappedNameList* following = l->next;
      if (request->kind == kEnvRequestRescan ||
          same_name(l->name, static_cast<size_t>(l->name_length), request->entry,
                    request->entry_name_length)) {
        cache_unlink(l);
        if (l->references == 0) {
          l->next = unused;
          unused = l;
        }
      }
      l = following;
    }
  }
  while (unused) {
    MappedNameList* l = unused;
    unused = l->next;
    l->next = nullptr;
    list_free(l);
  }
  return 1;
}

}  // namespace

constinit const FsDriverOps rtmapfs_ops = fs_naming_driver<unsupported>([] {
  FsDriverOps ops{};
  ops.match = map_match;
  ops.release = map_release;
  ops.redirect = map_redirect;
  ops.flags_of = map_flags;
  ops.translate = map_translate;
  ops.stat = map_stat;
  ops.open = map_open;
  ops.dir_scan = map_dir_scan;
  ops.flags = kFsDriverCarried | kFsDriverAlternatives | kFsDriverNoKeep | kFsDriverNoFallThrough;
  return ops;
}());

void rtmapfs_init() {
  rt_mutex_init(&g.mutex);
  g.head.next = g.head.previous = &g.head;
  g.generation = 0;
  g.node = rt_fsys_register(&rtmapfs_ops, kPriority);
  cob_env_hook_add(rtmapfs_env_listener, kListenerPriority, kEnvHookTold);
}

void rtmapfs_tidy(ThreadContext*) {
  if (g.head.next == nullptr) return;  // never set up
  // By procedure: a tidy of the environment table may have freed the hook already.
  cob_env_hook_remove_proc(rtmapfs_env_listener);
  rt_fsys_deregister(g.node);
  g.node = nullptr;
  while (g.head.next != &g.head) {
    MappedNameList* l = g.head.next;
    cache_unlink(l);
    list_free(l);
  }
  g.head.next = g.head.previous = nullptr;
  rt_mutex_delete(&g.mutex);
}
