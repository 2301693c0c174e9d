// Locating, checking and binding the run-time library; the binding-failure reporter; releasing the
// library when the module alone is unloaded.
//
// The library is looked for, in order: already in the process (libcodkrnm.so, libcobkrnm.so,
// libcodkrns.so, libcobkrns.so, then a main program that carries the run time itself), else the
// installation recorded in the registry with the absolute elements of its PATH, else the system's
// own library search by bare name. Nothing is ever loaded from the current directory. Each
// candidate must meet the module's requirement record: version (from the library's
// identification data zK_ZKid) and the two letters of its name.
//
// Locks: bind_lock (a spin word) serialises the search and the load of the object library; no
// entry runs under it. A cell is published with one atomic store; threads that bind the same cell
// at once compute and store the same target.
#include <dlfcn.h>
#include <link.h>
#include <sched.h>

#include <atomic>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modglue/glue.h"
#include "platform/loaded.h"
#include "platform/modaddr.h"
#include "platform/registry.h"

namespace modglue {

namespace {

// "COBKRN", the threading letter (index 6: M, S or NUL while not chosen) and a NUL; index 2 is
// the variant letter (D, or B for the standard variant).
char rts_name_buffer[8] = {'C', 'O', 'B', 'K', 'R', 'N', 0, 0};
// "KOBJ", the threading letter (index 4) and a NUL.
char oop_name_buffer[8] = {'K', 'O', 'B', 'J', 0, 0, 0, 0};
char rts_version_text[21];

std::atomic<void*> rts_handle{nullptr};
std::atomic<void*> oop_handle{nullptr};
std::atomic<int> bind_lock{0};
std::atomic<bool> bind_box_shown{false};
std::atomic<const char*> bind_entry_name{nullptr};

constexpr size_t kElementMax = 252;
constexpr size_t kFileNameMax = 260;
constexpr size_t kRegTextMax = 20;

class BindLock {
 public:
  BindLock() {
    while (bind_lock.exchange(1, std::memory_order_acquire)) sched_yield();
  }
  ~BindLock() { bind_lock.store(0, std::memory_order_release); }
  BindLock(const BindLock&) = delete;
  BindLock& operator=(const BindLock&) = delete;
};

// The file of a library name: "lib", the name in lower case, ".so".
std::string so_name(const char* name) {
  std::string file = "lib";
  for (const char* p = name; *p; ++p) file += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return file + ".so";
}

bool starts_oop(const char* name) {
  return name && std::toupper(static_cast<unsigned char>(name[0])) == 'O' &&
         std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
         std::toupper(static_cast<unsigned char>(name[2])) == 'P';
}

void version_text(int major, int minor) {
  std::snprintf(rts_version_text, sizeof rts_version_text, "%d.%d", major, minor);
}

bool version_tested() { return requirement.version_mode > 1; }

// The library if it meets the requirement, else null (the caller frees what it loaded).
void* ow_rts_check(const char* name, void* handle) {
  if (version_tested()) {
    int major = 1, minor = 0;
    if (auto* id = static_cast<const unsigned char*>(dlsym(handle, "zK_ZKid"))) {
      major = id[0x58];
      minor = id[0x59];
    }
    version_text(major, minor);
    int have = major * 256 + minor;
    int want = requirement.major * 256 + requirement.minor;
    if (have > want && !(requirement.version_mode & 0x04)) return nullptr;
    if (have < want && !(requirement.version_mode & 0x08)) return nullptr;
  }
  if (requirement.letter_flags & 0x04) {
    char want = (requirement.letter_flags & 0x01) ? 'M' : 'S';
    if (std::toupper(static_cast<unsigned char>(name[6])) != want) return nullptr;
  }
  if (requirement.letter_flags & 0x08) {
    char want = (requirement.letter_flags & 0x02) ? 'D' : 'B';
    if (std::toupper(static_cast<unsigned char>(name[2])) != want) return nullptr;
  }
  return handle;
}

// Loads the library named by the name buffer along a path list (null: none) or by the system's
// search, and tests it.
void* ow_rts_search(const char* path, char* name) {
  const char chosen = name[6];
  const char either[] = {'S', 'M'};
  const char* letters = chosen ? &chosen : either;
  size_t count = chosen ? 1 : 2;
  for (size_t i = 0; i < count; ++i) {
    name[6] = letters[i];
    name[7] = '\0';
    std::string file = so_name(name);
    void* h = nullptr;
    if (path) {
      const char* cursor = path;
      int state = 0;
      char element[kElementMax + 1];
      while (!h && ow_path_next(&cursor, element, sizeof element, &state)) {
        if (element[0] == '%') continue;  // an environment reference left unexpanded
        if (element[0] && element[0] != '/') continue;  // relative: never the current directory
        std::string candidate = element;
        if (!candidate.empty() && candidate.back() != '/') candidate += '/';
        candidate += file;
        if (candidate.size() >= kFileNameMax) continue;
        h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      }
    }
    if (!h) h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) continue;
    if (ow_rts_check(name, h)) return h;
    dlclose(h);
  }
  return nullptr;
}

// A registry text value of at most 20 bytes (with its NUL); false when missing or longer.
bool reg_text(RegKey* key, const char* value, char* out) {
  uint32_t type = 0;
  size_t size = kRegTextMax;
  unsigned char data[kRegTextMax];
  if (!key || reg_query_value(key, value, &type, data, &size) != kRegOk) return false;
  if (type != kRegSz || size == 0) return false;
  std::memcpy(out, data, size);
  out[size - 1] = '\0';
  return true;
}

// The PATH value of the installation's environment key as text.
bool reg_path(RegKey* env, std::string* path) {
  uint32_t type = 0;
  size_t size = 0;
  int rc = reg_query_value(env, "PATH", &type, nullptr, &size);
  if ((rc != kRegOk && rc != kRegMoreData) || size == 0) return false;
  std::string data(size, '\0');
  if (reg_query_value(env, "PATH", &type, reinterpret_cast<unsigned char*>(data.data()), &size) != kRegOk) {
    return false;
  }
  // The registry gives both string types as UTF-8 text.
  if (type != kRegSz && type != kRegExpandSz) return false;
  data.resize(size);
  *path = data.c_str();
  return true;
}

// The installation's PATH by the registry walk; false when a key or value on the way is
// missing. The walk may choose the letters (Selector) and sets the version text.
bool registry_path(std::string* path) {
  struct Keys {
    RegKey* k[6] = {};
    ~Keys() {
      for (RegKey* key : k) {
        if (key) reg_close_key(key);
      }
    }
  } keys;
  RegKey*& vendor = keys.k[0];
  RegKey*& product = keys.k[1];
  RegKey*& version = keys.k[2];
  RegKey*& cobol = keys.k[3];
  RegKey*& installed = keys.k[4];
  RegKey*& env = keys.k[5];
  if (reg_open_key(kRegLocalMachine, "Software\\Veltranique", &vendor) != kRegOk &&
      reg_open_key(kRegCurrentUser, "Software\\Veltranique", &vendor) != kRegOk) {
    return false;
  }
  if (reg_open_subkey(vendor, "Corvane", &product) != kRegOk) return false;
  char wanted[kRegTextMax + 1];
  std::snprintf(wanted, sizeof wanted, "%d.%d", requirement.major, requirement.minor);
  if (reg_open_subkey(product, wanted, &version) != kRegOk) {
    char fallback[kRegTextMax];
    if (!reg_text(product, "DefaultVersion", fallback)) return false;
    if (reg_open_subkey(product, fallback, &version) != kRegOk) return false;
    std::snprintf(rts_version_text, sizeof rts_version_text, "%s", fallback);
  }
  if (reg_open_subkey(version, "COBOL", &cobol) != kRegOk) return false;
  if (rts_version_text[0] && reg_open_subkey(cobol, rts_version_text, &installed) != kRegOk) {
    installed = nullptr;
  }
  if (!installed) {
    char value[kRegTextMax];
    if (reg_text(cobol, "Version", value)) {
      std::snprintf(rts_version_text, sizeof rts_version_text, "%s", value);
      if (reg_open_subkey(cobol, value, &installed) != kRegOk) {
        installed = nullptr;
        rts_version_text[0] = '\0';
      }
    }
  }
  if (!installed) return false;
  if (reg_open_subkey(installed, "Environment", &env) != kRegOk) return false;
  char* name = rts_name_buffer;
  if (!name[6] || !(requirement.letter_flags & 0x08)) {
    char selector[kRegTextMax];
    if (reg_text(cobol, "Selector", selector) || reg_text(installed, "Selector", selector)) {
      const char* s = selector;
      if (std::toupper(static_cast<unsigned char>(*s)) == 'D') {
        ++s;
        if (!(requirement.letter_flags & 0x08)) name[2] = 'D';
      }
      if (!name[6] && (std::toupper(static_cast<unsigned char>(*s)) == 'S' ||
                       std::toupper(static_cast<unsigned char>(*s)) == 'M')) {
        name[6] = *s;
      }
    }
  }
  return reg_path(env, path);
}

// Whether address lies in the main program itself (not in a library it uses).
bool in_main_program(void* address) {
  void* handle = nullptr;
  if (!address || ow_module_of_address(0, address, nullptr, &handle) != 0) return false;
  const auto* map = static_cast<const link_map*>(handle);
  return map->l_name && map->l_name[0] == '\0';
}

// Finds the run-time library once; the answer (or null) goes to rts_handle.
void discover() {
  BindLock lock;
  if (rts_handle.load(std::memory_order_acquire)) return;
  rts_version_text[0] = '\0';
  char* name = rts_name_buffer;
  // Already in the process: the first found is tested, and its answer stands. The names are
  // looked for among the loaded objects only: a probe by dlopen would search the file system for
  // each name that is not loaded.
  for (char threading : {'M', 'S'}) {
    for (char variant : {'D', 'B'}) {
      name[6] = threading;
      name[2] = variant;
      if (void* h = plat_loaded_library(so_name(name).c_str(), RTLD_NOW)) {
        void* ok = ow_rts_check(name, h);
        if (!ok) dlclose(h);
        rts_handle.store(ok, std::memory_order_release);
        return;
      }
    }
  }
  // A main program that carries the run time itself.
  name[6] = 'M';
  name[2] = 'B';
  if (void* main = dlopen(nullptr, RTLD_NOW)) {
    if (in_main_program(dlsym(main, "zK_ZKid"))) {
      rts_handle.store(ow_rts_check(name, main), std::memory_order_release);
      return;
    }
  }
  name[6] = '\0';
  if (requirement.letter_flags & 0x01) {
    name[6] = 'M';
  } else if (requirement.letter_flags & 0x04) {
    name[6] = 'S';
  }
  name[2] = (requirement.letter_flags & 0x02) ? 'D' : 'B';
  if (version_tested()) version_text(requirement.major, requirement.minor);
  std::string path;
  bool with_path = registry_path(&path);
  rts_handle.store(ow_rts_search(with_path ? path.c_str() : nullptr, name),
                   std::memory_order_release);
}

// The object library, loaded on first need; null when it cannot be had (a later binding tries
// again).
void* oop_library() {
  if (void* h = oop_handle.load(std::memory_order_acquire)) return h;
  BindLock lock;
  void* h = oop_handle.load(std::memory_order_acquire);
  if (!h) {
    oop_name_buffer[4] = rts_name_buffer[6];
    std::string file = so_name(oop_name_buffer);
    h = plat_loaded_library(file.c_str(), RTLD_NOW);
    if (!h) h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    oop_handle.store(h, std::memory_order_release);
  }
  return h;
}

}  // namespace

int ow_path_next(const char** cursor, char* out, size_t out_size, int* state) {
  const char* p = *cursor;
  if (!p) return 0;
  bool quoting = *state != 0;
  if (!quoting) {
    while (*p == ' ') ++p;
  }
  size_t limit = std::min(out_size - 1, kElementMax);
  size_t n = 0;
  bool too_long = false;
  auto put = [&](char c) {
    if (n < limit) {
      out[n++] = c;
    } else {
      too_long = true;
    }
  };
  for (;;) {
    char c = *p;
    if (c == '\0') {
      p = nullptr;
      break;
    }
    if (c == '"') {
      if (quoting && p[1] == '"') {
        put('"');
        p += 2;
      } else {
        quoting = !quoting;
        ++p;
      }
      continue;
    }
    if (c == ';') {
      ++p;
      break;
    }
    put(c);
    ++p;
  }
  out[too_long ? 0 : n] = '\0';
  *cursor = p;
  *state = quoting ? 1 : 0;
  return 1;
}

extern "C" void* ow_rts_bind(ZkBindCell* cell) {
  const char* name = cell->name;
  bind_entry_name.store(name, std::memory_order_relaxed);
  void* library;
  if (!rts_handle.load(std::memory_order_acquire)) {
    discover();
    library = rts_handle.load(std::memory_order_acquire);
  } else if (starts_oop(name)) {
    library = oop_library();
  } else {
    library = rts_handle.load(std::memory_order_acquire);
  }
  void* target = nullptr;
  void* rts = rts_handle.load(std::memory_order_acquire);
  if (!library) {
    target = reinterpret_cast<void*>(&ow_rts_bind_failed);
  } else if (void* found = dlsym(library, name)) {
    target = found;
  } else if (library == rts && !dlsym(rts, "_zKfindp")) {
    target = reinterpret_cast<void*>(&ow_rts_bind_noop);  // not a run-time library at all
  } else if (library == rts) {
    void* oop = oop_library();
    target = oop ? dlsym(oop, name) : nullptr;
    if (!target) target = reinterpret_cast<void*>(&ow_rts_bind_failed);
  } else {
    target = reinterpret_cast<void*>(&ow_rts_bind_failed);
  }
  __atomic_store_n(&cell->target, target, __ATOMIC_RELEASE);
  return target;
}

int ow_rts_bind_noop() { return 0; }

void ow_rts_bind_failed() {
  if (!bind_box_shown.exchange(true)) {
    const char* entry = bind_entry_name.load(std::memory_order_relaxed);
    if (!entry) entry = "";
    char* library = starts_oop(entry) ? oop_name_buffer : rts_name_buffer;
    char text[640];
    int n = std::snprintf(text, sizeof text, "Runtime DLL '%s', %s%s, entry point %s\n", library,
                          rts_version_text[0] ? "version " : "default version",
                          rts_version_text[0] ? rts_version_text : "", entry);
    auto add = [&](const char* format, auto... args) {
      if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
        n += std::snprintf(text + n, sizeof text - n, format, args...);
      }
    };
    add("%s", "not recorded in registry, not found or incompatible ");
    add("%s", "with requirements\n");
    add("%s", "of dynamically bound COBOL program.  ");
    add("%s", "Dynamic binding of RTS requires:\n");
    uint8_t letters = requirement.letter_flags;
    if (letters & 0x0C) {
      if (letters & 0x04) library[library == oop_name_buffer ? 4 : 6] = (letters & 0x01) ? 'M' : 'S';
      if (letters & 0x08) rts_name_buffer[2] = (letters & 0x02) ? 'D' : 'B';
      add("Runtime DLL '%s', ", library);
    } else {
      add("%s", "Any Runtime DLL, ");
    }
    if (version_tested()) {
      const char* bound = (requirement.version_mode & 0x04)   ? "at least "
                          : (requirement.version_mode & 0x08) ? "at most "
                                                              : "";
      add("%sVersion %d.%d\n", bound, requirement.major, requirement.minor);
    } else {
      add("%s", "any Version\n");
    }
    std::fprintf(stderr, "Dynamically Bound RTS\n%s", text);
    std::fflush(stderr);
  }
  if (in_dll_entry) longjmp(dll_entry_jmpbuf, -1);
  std::exit(255);
}

void ow_rts_release() {
  void* h = rts_handle.load(std::memory_order_acquire);
  if (!h) return;
  auto active = reinterpret_cast<int (*)()>(dlsym(h, "zK_ld_dynlnk_check_active"));
  if (active && active() == 0) {
    dlclose(h);
    rts_handle.store(nullptr, std::memory_order_release);
  }
}

void* rts_handle_get() { return rts_handle.load(std::memory_order_acquire); }

}  // namespace modglue
