// Data-file name mapping. See fhcall.h.
//
// Divisions: the table (build, look-up); the path search; the mapper and the chained mapper; the
// name check; CBL_RESNAME; start-up and tidy.
#include "rts/io/fhcall.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "cobfile.h"
#include "cobinstal.h"
#include "cobos.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldsrch.h"

RT_MODULE_VERSION("fhcall");

FhNameMapperProc fh_name_mapper = nullptr;
FhNameMapperChainedProc fh_name_mapper_chained = nullptr;

namespace {

constexpr uint16_t kTagTable = 181;
constexpr int32_t kErrNoMemory = 105;
// The environment hook lists keep 8-bit priorities: the last place.
constexpr uint8_t kListenerPriority = 255;

// One slot of the mapping table; a slot is empty while its name is null.
struct DdMapEntry {
  uint32_t hash;
  int32_t kind;
  char* name;
  char* value[3];
};
static_assert(sizeof(DdMapEntry) == 40 && offsetof(DdMapEntry, name) == 8 &&
              offsetof(DdMapEntry, value) == 16);

struct BuiltIn {
  const char* name;
  int32_t kind;
};
constexpr BuiltIn kBuiltIns[] = {
    {"stdin", kDdKindStdin}, {"stdout", kDdKindStdout}, {"stderr", kDdKindStderr},
    {":CI:", kDdKindStdin},  {":CO:", kDdKindStdout},   {":CE:", kDdKindStderr},
    {"ERR:", kDdKindStderr}, {"err:", kDdKindStderr},
};
constexpr uint32_t kBuiltInCount = sizeof kBuiltIns / sizeof kBuiltIns[0];

// Guarded by the monitor: the table (one block: the slots, then the strings, the COBDATA copy
// among them), the generation it was built at and the search buffer. stale is moved on by the
// listener without any lock of ours.
struct FhState {
  Monitor* monitor;
  DdMapEntry* table;
  uint32_t slots;
  const char* cobdata;  // null: none
  uint64_t built_at;
  std::atomic<uint64_t> stale;
  char search[kDdNameSize];
  PriorityNode* listener;
};
constinit FhState g{};

class FhHold : public MonitorHold {
 public:
  FhHold() : MonitorHold(g.monitor, true) {}
};

bool is_sep(char c) { return c == '/' || c == '\\'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char key_char(char c) { return c == '.' ? '_' : c; }

// Copies text into out (size bytes); false, with out untouched, when it does not fit.
bool copy_bounded(char* out, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  if (n >= size) return false;
  std::memmove(out, text, n + 1);
  return true;
}

// directory, a separator unless directory is empty or ends in one (or tail is empty), then tail,
// into out (size bytes); false when it does not fit.
bool join_bounded(char* out, size_t size, const char* directory, const char* tail) {
  const size_t d = std::strlen(directory);
  const size_t t = std::strlen(tail);
  const bool sep = d > 0 && t > 0 && !is_sep(directory[d - 1]);
  if (d + sep + t >= size) return false;
  std::memmove(out, directory, d);
  if (sep) out[d] = '/';
  std::memcpy(out + d + sep, tail, t + 1);
  return true;
}

// --- The table (monitor held) -------------------------------------------------------------------

uint32_t key_hash(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p; ++p) h = 3 * h + static_cast<unsigned char>(key_char(*p));
  return h;
}

bool key_equal(const char* stored, const char* name) {
  for (; *stored && *name; ++stored, ++name) {
    if (*stored != key_char(*name)) return false;
  }
  return *stored == *name;
}

// The slot of name, or null when it is absent. With insert the name (a string of the table's
// area) is upper-cased in place and takes the empty slot that ended the probe; otherwise a copy
// is upper-cased. Names keep their case while case_sensitivity is on.
DdMapEntry* table_lookup(char* name, bool insert) {
  char copy[kDdNameSize];
  char* key = name;
  if (!rt_config_block.case_sensitivity) {
    if (!insert) {
      if (!copy_bounded(copy, sizeof copy, name)) return nullptr;  // longer than any key
      key = copy;
    }
    for (char* p = key; *p; ++p) *p = upper(*p);
  }
  const uint32_t hash = key_hash(key);
  for (uint32_t i = (hash & 0x7FFF) % g.slots;; i = (i + 1) % g.slots) {
    DdMapEntry* e = &g.table[i];
    if (e->name == nullptr) {
      if (!insert) return nullptr;
      e->hash = hash;
      e->name = key;
      return e;
    }
    if (e->hash == hash && key_equal(e->name, key)) return e;
  }
}

// The key of an environment entry text that is mapped, with its length; null when it is not.
const char* mapped_key(const char* text, size_t* length) {
  const char* eq = std::strchr(text, '=');
  const size_t name_length = eq ? static_cast<size_t>(eq - text) : std::strlen(text);
  const char* key = nullptr;
  if (name_length >= 3 && upper(text[0]) == 'D' && upper(text[1]) == 'D' && text[2] == '_') {
    key = text + 3;
  } else if (name_length >= 3 && std::strncmp(text, "COB", 3) == 0) {
    key = text;
  } else {
    return nullptr;
  }
  *length = name_length - static_cast<size_t>(key - text);
  return key;
}

// Reads one value into the entry, its pieces written from *area on.
void parse_value(DdMapEntry* e, const char* value, char** area) {
  char* out = *area;
  bool quoted = false;
  if (value[0] == '"' && (value[1] == '<' || value[1] == '>' || value[1] == '|')) {
    quoted = true;
    ++value;
  }
  int32_t kind = kDdKindName;
  if (value[0] == '&') kind = kDdKindPair;
  else if (value[0] == '<' || value[0] == '>' || value[0] == '|') kind = kDdKindRedirect;
  if (e->kind != kind) e->value[0] = e->value[1] = e->value[2] = nullptr;
  e->kind = kind;
  if (kind == kDdKindName) {
    const size_t n = std::strlen(value);
    std::memcpy(out, value, n + 1);
    e->value[0] = out;
    *area = out + n + 1;
    return;
  }
  // Pieces: each starts where its marker stands and runs to the next marker.
  char* piece = nullptr;
  auto start = [&](int slot) {
    if (piece) *out++ = '\0';
    piece = out;
    e->value[slot] = piece;
  };
  if (kind == kDdKindPair) {
    for (const char* p = value; *p; ++p) {
      if (*p == '&') start(p == value ? 0 : 1);
      else *out++ = *p;
    }
  } else {
    for (const char* p = value; *p; ++p) {
      char c = *p;
      if (c == '"') {
        const bool quote_two_on = p[1] != '\0' && p[2] == '"';
        if (quoted && !quote_two_on) {
          quoted = false;
          continue;
        }
        c = '<';
      }
      if (c == '<') start(0);
      else if (c == '>') start(1);
      else if (c == '|') start(2);
      else *out++ = c;
    }
  }
  *out++ = '\0';
  *area = out;
}

// Rebuilds the table from the environment entries and COBDATA. The environment monitor is held
// for the walk, after ours. No memory: fatal run-time error 105.
void table_build() {
  mm_free(g.table, nullptr, 0);
  g.table = nullptr;
  g.cobdata = nullptr;
  cob_env_hold();
  struct Release {
    ~Release() { cob_env_release(); }
  } release;
  // Read before the walk: a change after it moves stale on and the next mapping rebuilds.
  g.built_at = g.stale.load(std::memory_order_acquire);
  // The run time's entries first; then the process environment, for variables set outside the
  // run time that a rescan announced (an entry of the table wins over them).
  char* const* lists[2] = {cob_env_entries(), environ};
  uint32_t mapped = 0;
  size_t text = 0;
  for (char* const* list : lists) {
    for (char* const* e = list; e && *e; ++e) {
      size_t length;
      if (mapped_key(*e, &length) == nullptr) continue;
      ++mapped;
      text += std::strlen(*e) + 4;  // the key and the value's pieces, each with its NUL
    }
  }
  for (const BuiltIn& b : kBuiltIns) text += std::strlen(b.name) + 1;
  const char* cobdata = cob_env_get("COBDATA", 0);
  if (cobdata) text += std::strlen(cobdata) + 1;
  const uint32_t n = kBuiltInCount + mapped;
  g.slots = n + n / 3 + 5;
  const size_t size = g.slots * sizeof(DdMapEntry) + text;
  g.table = static_cast<DdMapEntry*>(mm_alloc(size, nullptr, nullptr, 1, kTagTable));
  if (!g.table) rt_error_runtime(kErrNoMemory, nullptr);
  char* area = reinterpret_cast<char*>(g.table + g.slots);
  if (cobdata && *cobdata) {
    g.cobdata = std::strcpy(area, cobdata);
    area += std::strlen(cobdata) + 1;
  }
  for (const BuiltIn& b : kBuiltIns) {
    char* key = std::strcpy(area, b.name);
    area += std::strlen(b.name) + 1;
    table_lookup(key, true)->kind = b.kind;
  }
  for (char* const* list : lists) {
    const bool process = list == environ;
    for (char* const* e = list; e && *e; ++e) {
      size_t length;
      const char* key = mapped_key(*e, &length);
      if (!key || length == 0 || key[length] != '=' || key[length + 1] == '\0') continue;
      char* stored = area;
      for (size_t i = 0; i < length; ++i) stored[i] = key_char(key[i]);
      stored[length] = '\0';
      if (process && table_lookup(stored, false)) continue;
      area += length + 1;
      parse_value(table_lookup(stored, true), key + length + 1, &area);
    }
  }
}

void table_current() {
  if (!g.table || g.built_at != g.stale.load(std::memory_order_acquire)) table_build();
}

// Told of settings and rescans with the environment monitor held: only marks the table stale, so
// that no lock of ours is taken in the opposite order to a mapping's.
int env_listener(EnvRequest* request, uint32_t) {
  if (request->kind == kEnvRequestSetting || request->kind == kEnvRequestRescan) {
    g.stale.fetch_add(1, std::memory_order_acq_rel);
  }
  return 0;
}

// --- The path search (monitor held) -------------------------------------------------------------

// True when the candidate names something that exists.
bool candidate_exists(const char* candidate) {
  return ow_access(candidate, 0) == 0 || cb_file_exists(candidate, nullptr) != 0;
}

// name, or the first existing candidate of the list's elements joined with rest (else with name),
// or in mode 1 (and when none exists) the first element's candidate, in the search buffer. Null
// when an element or a candidate does not fit.
const char* path_search(const char* name, const char* list, const char* rest, int mode) {
  if ((!rest && is_sep(name[0])) || !list || !*list) return name;
  const char* tail = rest ? rest : name;
  const char* cursor = list;
  uint32_t state = 0;
  char element[kDdNameSize];
  char candidate[kDdNameSize];
  bool first = true;
  for (;;) {
    gp_path_list_next(&cursor, element, sizeof element, &state);
    if (state & kPathListDone) break;
    if ((state & kPathListOverflow) || !join_bounded(candidate, sizeof candidate, element, tail)) {
      return nullptr;
    }
    if (first) std::memcpy(g.search, candidate, sizeof candidate);
    first = false;
    if (mode == 1) break;
    if (candidate_exists(candidate)) {
      std::memcpy(g.search, candidate, sizeof candidate);
      break;
    }
    if (state & kPathListLast) break;
  }
  return first ? name : g.search;
}

// --- The mapper ---------------------------------------------------------------------------------

// Puts text into the request's name i: into the caller's buffer when one was given (false when
// it does not fit); else, for a table value (stable), the pointer itself, and for any other text
// null.
bool put_name(DdMapRequest* request, int i, const char* text, size_t size, bool stable = false) {
  if (!text) {
    request->names[i] = nullptr;
    return true;
  }
  if (!request->names[i]) {
    request->names[i] = stable ? const_cast<char*>(text) : nullptr;
    return true;
  }
  return copy_bounded(request->names[i], size, text);
}

bool put_joined(DdMapRequest* request, int i, const char* directory, const char* rest,
                size_t size) {
  if (!directory) return put_name(request, i, nullptr, size);
  char joined[kDdNameSize];
  return join_bounded(joined, sizeof joined, directory, rest) &&
         put_name(request, i, joined, size);
}

bool has_list(const char* value) {
  return std::strchr(value, ';') != nullptr || std::strchr(value, ':') != nullptr;
}

// The mapping with the monitor held; name has its separator cut at cut (null: none). Returns the
// kind, or -1 when a result does not fit.
int map_locked(char* name, char* first, char* cut, char cut_char, DdMapRequest* request,
               int environment, int search_mode) {
  const bool dollar = name != first;
  const char* rest = cut ? cut + 1 : nullptr;
  auto restore = [&] {
    if (cut) *cut = cut_char;
  };
  table_current();
  if (DdMapEntry* e = table_lookup(first, false)) {
    restore();
    const int32_t kind = e->kind;
    if (rest && (kind == kDdKindRedirect || kind >= kDdKindStdin)) return kDdKindNone;
    bool fits = true;
    if (kind == kDdKindName) {
      const char* value = e->value[0];
      if (has_list(value)) {
        const char* found = path_search("", value, rest, search_mode);
        fits = found && put_name(request, 0, found, kDdNameSize);
      } else if (rest) {
        fits = put_joined(request, 0, value, rest, kDdNameSize);
      } else {
        fits = put_name(request, 0, value, kDdNameSize, true);
      }
      request->names[1] = request->names[2] = nullptr;
    } else if (kind == kDdKindPair && rest) {
      fits = put_joined(request, 0, e->value[0], rest, kDdNameSize) &&
             put_joined(request, 1, e->value[1], rest, kDdName2Size);
      request->names[2] = nullptr;
    } else {
      fits = put_name(request, 0, e->value[0], kDdNameSize, true) &&
             put_name(request, 1, e->value[1], kDdName2Size, true) &&
             put_name(request, 2, e->value[2], kDdNameSize, true);
    }
    if (!fits) return -1;
    request->kind = kind;
    return kind;
  }
  if (dollar && std::strcmp(first, "COBDIR") == 0) {
    restore();
    char directories[kDdNameSize];
    // The list form, which the mapped-name driver walks directory by directory.
    if (!rt_cobdir_get(rest ? rest : "", directories, 0)) return -1;
    if (!put_name(request, 0, directories, kDdNameSize)) return -1;
    request->kind = kDdKindName;
    return kDdKindName;
  }
  if (dollar || environment) {
    const char* value = cob_env_get(first, kEnvGetCopy);
    restore();
    if (value && *value) {
      const char* found = rest ? path_search("", value, rest, search_mode) : value;
      const bool fits = found && put_name(request, 0, found, kDdNameSize);
      cob_env_free(value);
      if (!fits) return -1;
      request->names[1] = request->names[2] = nullptr;
      request->kind = kDdKindName;
      return kDdKindName;
    }
    cob_env_free(value);
  }
  restore();
  const char* found = path_search(name, g.cobdata, nullptr, search_mode);
  if (!found) return -1;
  if (found == name) return kDdKindNone;
  if (!put_name(request, 0, found, kDdNameSize)) return -1;
  request->names[1] = request->names[2] = nullptr;
  request->kind = kDdKindData;
  return kDdKindData;
}

}  // namespace

int fhdd_map_name(char* name, DdMapRequest* request, int environment, int search_mode) {
  FhHold hold;
  request->kind = kDdKindNone;
  char* first = name[0] == '$' ? name + 1 : name;
  char* cut = first;
  while (*cut && !is_sep(*cut)) ++cut;
  const char cut_char = *cut;
  if (*cut) *cut = '\0';
  else cut = nullptr;
  const int kind = map_locked(name, first, cut, cut_char, request, environment, search_mode);
  if (kind <= 0) request->kind = kDdKindNone;
  return kind;
}

char* fhdd_map_name_chained(char* name, DdMapRequest* request, int environment,
                            int search_mode) {
  FhHold hold;
  const bool dollar = name[0] == '$';
  char* const buffers[3] = {request->names[0], request->names[1], request->names[2]};
  int kind = fhdd_map_name(name, request, environment, search_mode);
  if (kind == kDdKindName && request->names[0] && request->names[0][0] == '$') {
    // The mapped name may lie in the caller's buffer or the table: copy it first.
    char again[kDdNameSize];
    copy_bounded(again, sizeof again, request->names[0]);
    std::strcpy(name, again);
    std::memcpy(request->names, buffers, sizeof buffers);
    kind = fhdd_map_name(name, request, environment, search_mode);
  }
  if (kind < 0) {
    request->kind = -1;
    return name;
  }
  if (!dollar) return name;
  if (search_mode == 1 && kind == kDdKindName && request->names[0]) {
    char found[kDdNameSize];
    uint8_t exist = 0;
    uint8_t path = 0;
    if (cb_locate_file(nullptr, request->names[0], 0, found, sizeof found, &exist, &path) == 0 &&
        exist != 0 && !put_name(request, 0, found, kDdNameSize)) {
      request->kind = -1;
    }
  }
  return kind != kDdKindNone ? name + 1 : name;
}

int fh_name_check(const char* name) {
  const size_t length = std::strlen(name);
  if (length == 0 || length >= static_cast<size_t>(kDdNameSize)) return 0;
  const char* cursor = name;
  const int cls = gp_fname_classify(&cursor, static_cast<int>(length));
  if (cls == 3) return 0;
  if (cls == 2) return 1;  // devices and pipes are taken as they are
  if (!gp_fname_check(cls, name, static_cast<int>(length))) return 0;
  const char* part = name;
  for (const char* p = name; *p; ++p) {
    if (is_sep(*p)) part = p + 1;
  }
  const size_t part_length = std::strlen(part);
  if (part_length >= 256) return 0;
  if (rt_config_block.long_filenames) return 1;
  const char* dot = std::strrchr(part, '.');
  const size_t base = dot ? static_cast<size_t>(dot - part) : part_length;
  const size_t extension = dot ? part_length - base - 1 : 0;
  return base <= 8 && extension <= 3;
}

// --- CBL_RESNAME ----------------------------------------------------------------------------------

namespace {

constexpr int kStatusUnmapped = 0x3904;
constexpr int kStatusIllegal = 0x394B;
constexpr int kStatusWrongWay = 0x39B6;
constexpr int kStatusUnusable = 0x39BC;

enum : uint8_t {
  kDeviceDevice = 1,
  kDeviceStdin = 2,
  kDeviceFile = 9,
  kDeviceName = 10,
};

// The start of the base name: after the last separator or ":".
char* base_of(char* name) {
  char* base = name;
  for (char* p = name; *p; ++p) {
    if (is_sep(*p) || *p == ':') base = p + 1;
  }
  return base;
}

// Cuts an over-long base to 251 characters (keeping the extension), and when the result fails
// the name check, to 8 characters with extension appended. name holds kDdNameSize bytes.
void fit_base(char* name, const char* extension) {
  char* base = base_of(name);
  char* dot = std::strrchr(base, '.');
  const size_t base_length = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
  if (base_length <= 8) return;
  char ext[kDdNameSize];
  copy_bounded(ext, sizeof ext, dot ? dot : "");
  if (base_length > 251) {
    std::memmove(base + 251, ext, std::strlen(ext) + 1);
  }
  if (fh_name_check(name)) return;
  base[8] = '\0';
  std::strcat(base, extension);
}

int is_device(const char* name) {
  const char* cursor = name;
  return gp_fname_classify(&cursor, static_cast<int>(std::strlen(name))) == 2;
}

}  // namespace

int CBL_RESNAME(const uint8_t* flags, const uint8_t* mode, uint8_t* device, const char* name,
                char* data_name, char* index_name, uint8_t* extra) {
  char given[kDdNameSize];
  if (!gp_cobol_to_cname(name, -1, given, sizeof given, 0)) {
    // A name longer than 259 characters is refused as a name that does not fit: mapped cut, it
    // would resolve to another file.
    if (std::strlen(given) >= sizeof given - 1) return kStatusUnmapped;
    given[0] = '\0';
  }
  *device = kDeviceName;
  char first[kDdNameSize] = {};
  char second[kDdName2Size] = {};
  DdMapRequest request{0, {first, second, nullptr}};
  const int environment = (*flags & 0x80) != 0;
  const int search_mode = *mode == 1 ? 1 : 0;
  const char* resolved = fhdd_map_name_chained(given, &request, environment, search_mode);
  if (request.kind < 0) return kStatusUnmapped;
  const int kind = request.kind;
  const bool mapped_name = kind == kDdKindName || kind == kDdKindData;
  char data[kDdNameSize];
  const uint8_t request_flags = *flags & 0x7F;
  if (request_flags != 0) {
    char index[kDdNameSize];
    if (kind == kDdKindPair) {
      if (!copy_bounded(data, sizeof data, request.names[0] ? request.names[0] : "") ||
          !copy_bounded(index, sizeof index, request.names[1] ? request.names[1] : "")) {
        return kStatusUnmapped;
      }
    } else if (kind == kDdKindNone || mapped_name) {
      if (!copy_bounded(data, sizeof data, mapped_name ? request.names[0] : resolved)) {
        return kStatusUnmapped;
      }
      if (request_flags == 2 && !std::strchr(base_of(data), '.')) {
        if (std::strlen(data) + 4 >= sizeof data) return kStatusUnmapped;
        std::strcat(data, ".dat");
      }
      std::memcpy(index, data, sizeof index);
      char* base = base_of(index);
      if (char* dot = std::strrchr(base, '.')) *dot = '\0';
      if (std::strlen(index) + 4 >= sizeof index) return kStatusUnmapped;
      std::strcat(index, ".idx");
      const char* dot = std::strrchr(base_of(data), '.');
      char extension[kDdNameSize];
      copy_bounded(extension, sizeof extension, dot ? dot : "");
      fit_base(data, extension);
      fit_base(index, ".idx");
    } else {
      return kStatusUnmapped;
    }
    *extra = 0;
    extra[1] = 0;
    if (is_device(data) || is_device(index)) return kStatusUnmapped;
    if (!fh_name_check(data) || !fh_name_check(index)) return kStatusIllegal;
    if (gp_cname_to_cobol(data, -1, data_name, kDdNameSize) < 0 ||
        gp_cname_to_cobol(index, -1, index_name, kDdNameSize) < 0) {
      return kStatusUnmapped;
    }
    return 0;
  }
  const int direction = *mode & 0x0F;
  if (kind == kDdKindNone || kind == kDdKindRedirect) {
    copy_bounded(data, sizeof data, resolved);
  } else if (mapped_name) {
    if (!copy_bounded(data, sizeof data, request.names[0])) return kStatusUnmapped;
  } else if (kind >= kDdKindStdin && kind <= kDdKindStderr) {
    if (direction != (kind == kDdKindStdin ? 0 : 1)) return kStatusWrongWay;
    *device = static_cast<uint8_t>(kDeviceStdin + kind - kDdKindStdin);
    copy_bounded(data, sizeof data, resolved);
  } else {
    return kStatusUnmapped;
  }
  if (*device == kDeviceName) {
    if (direction == 0 && ow_access(data, 0) == 0) {
      *device = kDeviceFile;
    } else if (!fh_name_check(data)) {
      return kStatusUnusable;
    } else if (is_device(data)) {
      *device = kDeviceDevice;
    }
  }
  if (gp_cname_to_cobol(data, -1, data_name, kDdNameSize) < 0) return kStatusUnmapped;
  return 0;
}

// --- Start-up and tidy ----------------------------------------------------------------------------

namespace {

// The "$" finder's form: (name, {260-byte buffer, 0, 0}, 0, 0) -> -1, 0 or the kind with the
// name in the buffer; the kinds that leave no name there answer 0.
int ddname_map(const char* name, void* result, int, int) {
  auto* out = static_cast<DdnameMapResult*>(result);
  char copy[kDdNameSize];
  if (!copy_bounded(copy, sizeof copy, name)) return -1;
  DdMapRequest request{0, {out->buffer, nullptr, nullptr}};
  const int kind = fhdd_map_name(copy, &request, 0, 0);
  if (kind == kDdKindName || kind == kDdKindData || kind == kDdKindPair) return kind;
  return kind < 0 ? -1 : 0;
}

}  // namespace

void fhcall_init() {
  rt_monitor_create(&g.monitor, kMonNoError);
  fh_name_mapper = fhdd_map_name;
  fh_name_mapper_chained = fhdd_map_name_chained;
  fh_ddname_map_hook = ddname_map;
  g.listener = cob_env_hook_add(env_listener, kListenerPriority, kEnvHookTold);
}

void fhcall_tidy(ThreadContext*) {
  // By procedure: a tidy of the environment table may have freed the hook already.
  cob_env_hook_remove_proc(env_listener);
  g.listener = nullptr;
  fh_ddname_map_hook = nullptr;
  fh_name_mapper = nullptr;
  fh_name_mapper_chained = nullptr;
  mm_free(g.table, nullptr, 0);
  g.table = nullptr;
  g.cobdata = nullptr;
  rt_monitor_destroy(&g.monitor, kMonNoError);
}
