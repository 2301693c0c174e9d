// Installation information. See owinstal.h.
//
// Divisions: full paths; the handle list; registry helpers; CBL_GET_INSTALL_DIR;
// CBL_GET_INSTALL_VER; CBL_UPDATE_INSTALL_INFO; support modules, directories and the hooks.
#include "rts/core/owinstal.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/owattach.h"
#include "rts/core/rtsymon.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"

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

// ---- The handle list ----------------------------------------------------------------------------

namespace {

constexpr uint16_t kTagHandle = 10007;
constexpr uint16_t kTagLibraryDir = 10008;
constexpr uint16_t kTagModulePath = 10010;

constexpr char kProductKey[] = "Software\\Veltranique\\Corvane";
constexpr char kDefaultVersion[] = "5.0";
constexpr size_t kKeyPathMax = 260;
constexpr size_t kNameMax = 260;
constexpr uint32_t kBlockSize = 20;
constexpr uint32_t kUpdateBlockSize = 8;

enum : int {
  kDone = 0,
  kTooSmall = 2,
  kBadBlock = 3,
  kNoKey = 4,
  kNoValue = 5,
  kNoVersion = 10,
  kVersionExists = 11,
  kNoComponent = 12,
  kComponentExists = 13,
  kBadHandle = 100,
  kFailed = 255,
  kNoMore = 500,
};

// One open handle. The read routines hold keys (snapshots of the hive taken at their open); the
// update routine holds names, because each of its writes reads the hive afresh.
struct InstallHandle {
  InstallHandle* next;
  InstallHandle* prev;
  uint32_t number;
  RegKey* product;
  RegKey* version;
  RegKey* component;
  RegKey* install;            // the current "Install" key
  RegKey* component_version;  // the selected component version
  uint32_t version_pos;       // next version (CBL_GET_INSTALL_VER 2, 3)
  uint32_t component_pos;     // next component
  uint32_t pair_pos;          // next component version of the current component
  uint32_t value_pos;         // next value of the current "Install" key
  uint32_t last_type;         // type of the last value read
  char version_name[kNameMax + 1];   // update: the version opened
  char selected[kKeyPathMax + 1];    // update: "component\version" selected, or empty
};

struct InstallState {
  Monitor* monitor;          // guards everything below
  InstallHandle* handles;    // the open handles
  uint32_t last_number;      // the number handed out last
  char* library_dir;         // tag 10008, made by the init hook
  char* module_path;         // tag 10010
  size_t module_path_size;
};

InstallState g_install;

InstallHandle* handle_find(uint32_t number) {
  if (number == 0) return nullptr;
  for (InstallHandle* h = g_install.handles; h; h = h->next) {
    if (h->number == number) return h;
  }
  return nullptr;
}

// A new handle in the list, its number not that of a live one. Null when no memory.
InstallHandle* handle_new() {
  auto* h = static_cast<InstallHandle*>(
      mm_alloc(sizeof(InstallHandle), nullptr, nullptr, 1, kTagHandle));
  if (h == nullptr) return nullptr;
  do {
    ++g_install.last_number;
  } while (g_install.last_number == 0 || handle_find(g_install.last_number) != nullptr);
  h->number = g_install.last_number;
  h->next = g_install.handles;
  if (h->next) h->next->prev = h;
  g_install.handles = h;
  return h;
}

void close_key(RegKey*& key) {
  if (key) reg_close_key(key);
  key = nullptr;
}

// Closes the keys of the current pair or component.
void drop_component(InstallHandle* h) {
  close_key(h->install);
  close_key(h->component_version);
  close_key(h->component);
}

void handle_close(InstallHandle* h) {
  drop_component(h);
  close_key(h->version);
  close_key(h->product);
  if (h->prev) h->prev->next = h->next;
  else g_install.handles = h->next;
  if (h->next) h->next->prev = h->prev;
  mm_free(h, nullptr, 0);
}

// ---- Registry helpers ---------------------------------------------------------------------------

// True for a name that names no key of its own: null, empty or separators only (the key path
// would end at the key above).
bool empty(const char* text) { return text == nullptr || text[std::strspn(text, "\\")] == '\0'; }

// The version in use: ZKCVVER when set and not empty (an empty name would name the product key
// itself), else the library's own.
std::string version_in_use() {
  const char* v = cob_env_get("ZKCVVER", kEnvGetCopy);
  std::string text = empty(v) ? kDefaultVersion : v;
  cob_env_free(v);
  return text;
}

std::string product_path(const std::string& below) {
  return below.empty() ? kProductKey : std::string(kProductKey) + "\\" + below;
}

bool key_exists(const std::string& path) {
  RegKey* key = nullptr;
  if (reg_open_key(kRegLocalMachine, path.c_str(), &key) != kRegOk) return false;
  reg_close_key(key);
  return true;
}

// The name of subkey index: 0, or kNoMore.
int subkey_name(RegKey* key, uint32_t index, std::string* name) {
  char buffer[kNameMax + 1];
  size_t size = sizeof buffer;
  int rc = reg_enum_key(key, index, buffer, &size);
  if (rc == kRegMoreData) {
    name->assign(size + 1, '\0');
    size = name->size();
    rc = reg_enum_key(key, index, name->data(), &size);
  } else if (rc == kRegOk) {
    name->assign(buffer);
  }
  if (rc != kRegOk) return kNoMore;
  name->resize(std::strlen(name->c_str()));
  return kDone;
}

// Trailing separators and list separators go: a directory comes back without them.
void strip_separators(std::string* text) {
  while (!text->empty() && std::strchr("/;\\", text->back()) != nullptr) text->pop_back();
}

// A stored string as callers get it: an expandable one expanded against the environment, then
// without trailing separators. False for a value of another type.
bool value_text(uint32_t type, const std::string& data, std::string* out) {
  if (type != kRegSz && type != kRegExpandSz) return false;
  std::string raw(data.c_str());
  if (type == kRegExpandSz) {
    out->clear();
    cob_env_expand(raw.c_str(), out);
  } else {
    *out = raw;
  }
  strip_separators(out);
  return true;
}

// The value of that name: 0 with its text, or kNoValue.
int query_text(RegKey* key, const char* name, std::string* out, uint32_t* type) {
  size_t size = 0;
  if (reg_query_value(key, name, type, nullptr, &size) != kRegOk) return kNoValue;
  std::string data(size, '\0');
  if (size && reg_query_value(key, name, type, reinterpret_cast<unsigned char*>(data.data()),
                              &size) != kRegOk) {
    return kNoValue;
  }
  return value_text(*type, data, out) ? kDone : kNoValue;
}

// Value number index: 0 with its name and text, kNoValue for one that is not text, or kNoMore.
int value_at(RegKey* key, uint32_t index, std::string* name, std::string* text, uint32_t* type) {
  size_t name_size = 0, data_size = 0;
  char probe[1];
  int rc = reg_enum_value(key, index, probe, &name_size, type, nullptr, &data_size);
  if (rc == kRegNoMoreItems) return kNoMore;
  name->assign(name_size + 1, '\0');
  std::string data(data_size + 1, '\0');
  name_size = name->size();
  data_size = data.size();
  if (reg_enum_value(key, index, name->data(), &name_size, type,
                     reinterpret_cast<unsigned char*>(data.data()), &data_size) != kRegOk) {
    return kNoValue;
  }
  name->resize(name_size);
  data.resize(data_size);
  return value_text(*type, data, text) ? kDone : kNoValue;
}

// Hands text to a caller's buffer of *size bytes: a size of 0 (or no buffer) asks only for the
// length; 2 when text and NUL do not fit. *size gets the text's length.
int give(const std::string& text, char* buffer, uint32_t* size) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  if (*size == 0 || buffer == nullptr) {
    *size = length;
    return kDone;
  }
  const bool fits = text.size() + 1 <= *size;
  *size = length;
  if (!fits) return kTooSmall;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return kDone;
}

// The current "Install" key of a component key, through its value "Version": 0 with the
// component version and its "Install" key open, else kNoKey.
int open_install(RegKey* component, RegKey** component_version, RegKey** install) {
  std::string version;
  uint32_t type = 0;
  if (query_text(component, "Version", &version, &type) != kDone || version.empty()) return kNoKey;
  if (reg_open_subkey(component, version.c_str(), component_version) != kRegOk) return kNoKey;
  if (reg_open_subkey(*component_version, "Install", install) != kRegOk) {
    close_key(*component_version);
    return kNoKey;
  }
  return kDone;
}

// The version key in use and the named component's "Install" key, all opened into h's slots.
int open_component(InstallHandle* h, const char* component) {
  if (empty(component)) return kNoKey;
  if (!h->version &&
      reg_open_key(kRegLocalMachine, product_path(version_in_use()).c_str(), &h->version) != kRegOk) {
    return kNoKey;
  }
  drop_component(h);
  if (reg_open_subkey(h->version, component, &h->component) != kRegOk) return kNoKey;
  const int rc = open_install(h->component, &h->component_version, &h->install);
  if (rc != kDone) close_key(h->component);
  h->value_pos = 0;
  return rc;
}

// ---- CBL_GET_INSTALL_DIR ----------------------------------------------------------------------

// Function 0: one value, with no handle.
int install_value(CblInstallBlock* block, const char* component, const char* name, char* value) {
  InstallHandle scratch{};
  int rc = open_component(&scratch, component);
  if (rc == kDone) {
    std::string text;
    rc = query_text(scratch.install, name ? name : "", &text, &scratch.last_type);
    if (rc == kDone) rc = give(text, value, &block->value_size);
  }
  drop_component(&scratch);
  close_key(scratch.version);
  return rc;
}

// From component_pos on, the first component with an "Install" key becomes current and its name
// goes to the caller; the position moves past it only when the name was delivered.
int next_component(InstallHandle* h, CblInstallBlock* block, char* name) {
  if (!h->version) return kNoKey;
  for (uint32_t i = h->component_pos;; ++i) {
    std::string component;
    if (subkey_name(h->version, i, &component) != kDone) return kNoMore;
    drop_component(h);
    if (reg_open_subkey(h->version, component.c_str(), &h->component) != kRegOk) continue;
    if (open_install(h->component, &h->component_version, &h->install) != kDone) {
      close_key(h->component);
      continue;
    }
    h->value_pos = 0;
    const int rc = give(component, name, &block->component_size);
    h->component_pos = rc == kDone ? i + 1 : i;
    return rc;
  }
}

int next_value(InstallHandle* h, CblInstallBlock* block, char* name, char* value) {
  if (!h->install) return kNoKey;
  std::string value_name, text;
  int rc = value_at(h->install, h->value_pos, &value_name, &text, &h->last_type);
  if (rc == kNoMore) return rc;
  if (rc == kNoValue) {
    ++h->value_pos;  // a value that is not text is passed over by the next call
    return rc;
  }
  const int rc_name = give(value_name, name, &block->name_size);
  const int rc_value = give(text, value, &block->value_size);
  if (rc_name != kDone || rc_value != kDone) return kTooSmall;
  ++h->value_pos;
  return kDone;
}

// Holds the monitor for writing and finds the block's handle.
class HandleScope {
 public:
  explicit HandleScope(uint32_t number) : hold_(g_install.monitor, true), h_(handle_find(number)) {}
  InstallHandle* get() const { return h_; }

 private:
  MonitorHold hold_;
  InstallHandle* h_;
};

}  // namespace

int CBL_GET_INSTALL_DIR(int32_t function, CblInstallBlock* block, char* component, char* name,
                        char* value) {
  if (block == nullptr || block->block_size != kBlockSize) return kBadBlock;
  if (function == 0) {
    MonitorHold hold(g_install.monitor, false);
    return install_value(block, component, name, value);
  }
  if (function < 0 || function > 7) return kFailed;
  HandleScope scope(block->handle);
  InstallHandle* h = scope.get();
  if (function == 1 || (function == 2 && block->handle == 0)) {
    h = handle_new();
    if (h == nullptr) return kFailed;
    if (function == 1) {
      const int rc = open_component(h, component);
      if (rc != kDone) {
        handle_close(h);
        return rc;
      }
    } else if (reg_open_key(kRegLocalMachine, product_path(version_in_use()).c_str(),
                            &h->version) != kRegOk) {
      handle_close(h);
      return kNoKey;
    }
    block->handle = h->number;
    if (function == 1) return kDone;
  }
  if (h == nullptr) return kBadHandle;
  switch (function) {
    case 2:
      h->component_pos = 0;
      return next_component(h, block, component);
    case 3:
      return next_component(h, block, component);
    case 4:
      handle_close(h);
      return kDone;
    case 5:
      h->value_pos = 0;
      return next_value(h, block, name, value);
    case 6:
      return next_value(h, block, name, value);
    default:  // 7
      close_key(h->install);
      h->value_pos = 0;
      return kDone;
  }
}

// ---- CBL_GET_INSTALL_VER ----------------------------------------------------------------------

namespace {

int next_version(InstallHandle* h, CblInstallBlock* block, char* name) {
  if (!h->product) return kNoKey;
  std::string version;
  if (subkey_name(h->product, h->version_pos, &version) != kDone) return kNoMore;
  const int rc = give(version, name, &block->name_size);
  if (rc != kDone) return rc;
  ++h->version_pos;
  drop_component(h);
  close_key(h->version);
  reg_open_subkey(h->product, version.c_str(), &h->version);
  h->component_pos = h->pair_pos = 0;
  return kDone;
}

// The next (component, component version) pair of the handle's version: every version of one
// component, then the next component. The pair's "Install" key (when it has one) becomes current.
int next_pair(InstallHandle* h, CblInstallBlock* block, char* name, char* value) {
  if (!h->version) return kNoKey;
  for (;;) {
    std::string component;
    if (subkey_name(h->version, h->component_pos, &component) != kDone) return kNoMore;
    if (!h->component &&
        reg_open_subkey(h->version, component.c_str(), &h->component) != kRegOk) {
      ++h->component_pos;
      continue;
    }
    std::string version;
    if (subkey_name(h->component, h->pair_pos, &version) != kDone) {
      drop_component(h);
      ++h->component_pos;
      h->pair_pos = 0;
      continue;
    }
    const int rc_name = give(component, name, &block->name_size);
    const int rc_value = give(version, value, &block->value_size);
    if (rc_name != kDone || rc_value != kDone) return kTooSmall;
    close_key(h->install);
    close_key(h->component_version);
    if (reg_open_subkey(h->component, version.c_str(), &h->component_version) == kRegOk) {
      reg_open_subkey(h->component_version, "Install", &h->install);
    }
    h->value_pos = 0;
    ++h->pair_pos;
    return kDone;
  }
}

void reset_pairs(InstallHandle* h) {
  drop_component(h);
  h->component_pos = h->pair_pos = h->value_pos = 0;
}

}  // namespace

int CBL_GET_INSTALL_VER(int32_t function, CblInstallBlock* block, char* name, char* value) {
  if (block == nullptr || block->block_size != kBlockSize) return kBadBlock;
  if (function == 0) {
    MonitorHold hold(g_install.monitor, false);
    if (!key_exists(kProductKey)) return kNoKey;
    return give(version_in_use(), name, &block->name_size);
  }
  if (function < 0 || function > 7) return kFailed;
  HandleScope scope(block->handle);
  InstallHandle* h = scope.get();
  if (function == 1 || function == 2) {
    if (function == 1 && empty(name)) return kNoKey;
    h = handle_new();
    if (h == nullptr) return kFailed;
    RegKey** slot = function == 1 ? &h->version : &h->product;
    const std::string path = function == 1 ? product_path(name) : std::string(kProductKey);
    if (reg_open_key(kRegLocalMachine, path.c_str(), slot) != kRegOk) {
      handle_close(h);
      return kNoKey;
    }
    block->handle = h->number;
    return function == 1 ? kDone : next_version(h, block, name);
  }
  if (h == nullptr) return kBadHandle;
  switch (function) {
    case 3:
      return next_version(h, block, name);
    case 4:
      handle_close(h);
      return kDone;
    case 5:
      reset_pairs(h);
      return next_pair(h, block, name, value);
    case 6:
      return next_pair(h, block, name, value);
    default:  // 7
      reset_pairs(h);
      return kDone;
  }
}

// ---- CBL_UPDATE_INSTALL_INFO ------------------------------------------------------------------

namespace {

int write_result(int rc) { return rc == kRegOk ? kDone : kFailed; }

// The key of the handle's version, and below it.
std::string version_path(const InstallHandle* h, const std::string& below = "") {
  std::string path = product_path(h->version_name);
  return below.empty() ? path : path + "\\" + below;
}

// True when a deleted key path covers the selected component version.
bool covers(const std::string& deleted, const char* selected) {
  const size_t n = deleted.size();
  return std::strlen(selected) >= n && strncasecmp(selected, deleted.c_str(), n) == 0 &&
         (selected[n] == '\0' || selected[n] == '\\');
}

int set_selected_value(InstallHandle* h, const char* key, const char* name, const char* text,
                       uint32_t type) {
  if (h->selected[0] == '\0' || !key_exists(version_path(h, h->selected))) return kNoComponent;
  const std::string path = version_path(h, std::string(h->selected) + "\\" + key);
  if (text == nullptr || text[0] == '\0') {
    const int rc = reg_delete_value(kRegLocalMachine, path.c_str(), name ? name : "");
    return rc == kRegNotFound ? kDone : write_result(rc);  // nothing left to delete
  }
  return write_result(
      reg_set_value(kRegLocalMachine, path.c_str(), name ? name : "", type, text, std::strlen(text)));
}

int update_with_handle(int32_t function, InstallHandle* h, const char* first, const char* second) {
  switch (function) {
    case 4:
      handle_close(h);
      return kDone;
    case 5: {
      if (empty(first) || empty(second)) return kNoComponent;
      if (!key_exists(version_path(h, std::string(first) + "\\" + second))) return kNoComponent;
      return write_result(reg_set_value(kRegLocalMachine, version_path(h, first).c_str(),
                                        "Version", kRegSz, second, std::strlen(second)));
    }
    case 6:
    case 7: {
      if (empty(first) || empty(second)) return kNoComponent;
      const std::string below = std::string(first) + "\\" + second;
      const std::string path = version_path(h, below);
      if (function == 6) {
        if (path.size() > kKeyPathMax) return kFailed;
        if (key_exists(path)) return kComponentExists;
        if (reg_create_key(kRegLocalMachine, path.c_str()) != kRegOk) return kFailed;
      } else if (!key_exists(path)) {
        return kNoComponent;
      }
      if (below.size() > kKeyPathMax) return kFailed;
      std::memcpy(h->selected, below.c_str(), below.size() + 1);
      return kDone;
    }
    case 8: {
      // An empty component would name the version key itself: everything of the version would go.
      if (empty(first)) return kNoComponent;
      const std::string below = empty(second) ? std::string(first) : std::string(first) + "\\" + second;
      const int rc = reg_delete_key(kRegLocalMachine, version_path(h, below).c_str());
      if (rc == kRegNotFound) return kNoComponent;
      if (rc == kRegOk && covers(below, h->selected)) h->selected[0] = '\0';
      return write_result(rc);
    }
    case 9:
      return set_selected_value(h, "Install", first, second, kRegSz);
    case 10:
      return set_selected_value(h, "Environment", first, second, kRegExpandSz);
    default:  // 11
      h->selected[0] = '\0';
      return kDone;
  }
}

}  // namespace

int CBL_UPDATE_INSTALL_INFO(int32_t function, CblInstallUpdateBlock* block, const char* first,
                            const char* second) {
  if (block == nullptr || block->block_size != kUpdateBlockSize) return kBadBlock;
  if (function < 0 || function > 11) return kFailed;
  HandleScope scope(block->handle);
  if (function >= 4) {
    if (scope.get() == nullptr) return kBadHandle;
    return update_with_handle(function, scope.get(), first, second);
  }
  // Functions 0 to 3 name a version; an empty name would name the product key itself (and 3 would
  // delete every version).
  if (empty(first)) return kNoVersion;
  const std::string path = product_path(first);
  switch (function) {
    case 0:
      if (!key_exists(path)) return kNoVersion;
      return write_result(
          reg_set_value(kRegLocalMachine, kProductKey, "Version", kRegSz, first, std::strlen(first)));
    case 3: {
      const int rc = reg_delete_key(kRegLocalMachine, path.c_str());
      return rc == kRegNotFound ? kNoVersion : write_result(rc);
    }
    default:
      break;
  }
  if (function == 1) {
    if (path.size() > kKeyPathMax) return kFailed;
    if (key_exists(path)) return kVersionExists;
    if (reg_create_key(kRegLocalMachine, path.c_str()) != kRegOk) return kFailed;
  } else if (!key_exists(path)) {
    return kNoVersion;
  }
  if (std::strlen(first) > kNameMax) return kFailed;
  InstallHandle* h = handle_new();
  if (h == nullptr) return kFailed;
  std::memcpy(h->version_name, first, std::strlen(first) + 1);
  block->handle = h->number;
  return kDone;
}

// ---- Support modules, directories and the hooks -----------------------------------------------

const char* ow_install_module_path(const char* name) {
  const char* dir = rt_library_dir();
  if (dir == nullptr || name == nullptr || std::strlen(name) >= kNameMax) return name;
  char parts[kNameMax + 3];
  char* base;
  char* extension;
  if (gp_fname_split(name, parts, nullptr, &base, &extension) == nullptr) return name;
  if (extension[0] == '\0') extension = const_cast<char*>("so");
  // Joining a result of 260 bytes or more would be a fatal error: such a file is not there.
  if (std::strlen(dir) + std::strlen(base) + std::strlen(extension) + 2 >= kNameMax) return name;
  char joined[kNameMax];
  if (gp_fname_join(joined, dir, base, extension) != 0) return name;
  FsStatInfo info{};
  if (rt_fsys_stat(joined, &info) != 0) return name;
  MonitorHold hold(g_install.monitor, true);
  const size_t need = std::strlen(joined) + 1;
  if (need > g_install.module_path_size) {
    void* grown = g_install.module_path
                      ? mm_realloc(g_install.module_path, need, 0)
                      : mm_alloc(need, nullptr, nullptr, 0, kTagModulePath);
    if (grown == nullptr) return name;
    g_install.module_path = static_cast<char*>(grown);
    g_install.module_path_size = need;
  }
  std::memcpy(g_install.module_path, joined, need);
  return g_install.module_path;
}

int ow_make_dirs(const char* path) {
  if (path == nullptr) return ENOENT;
  std::string p = path;
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.empty()) return ENOENT;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return 0;
  if (errno != ENOENT && errno != ENOTDIR) return errno;
  size_t start = 1;
  if (p.size() > 2 && p[0] == '/' && p[1] == '/') {
    // A server name is no directory to make.
    const size_t end = p.find('/', 2);
    start = end == std::string::npos ? p.size() : end + 1;
  }
  for (size_t i = p.find('/', start); i != std::string::npos; i = p.find('/', i + 1)) {
    if (i == 0 || p[i - 1] == '/') continue;
    if (::mkdir(p.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

void ow_install_monitor_init() { rt_monitor_create(&g_install.monitor, kMonReaderPref); }

void ow_install_monitor_tidy(ThreadContext*) {
  while (g_install.handles) handle_close(g_install.handles);
  g_install.last_number = 0;
  rt_monitor_destroy(&g_install.monitor, kMonNoError);
}

void ow_install_init() {
  const char* dir = rt_library_dir();
  std::string copy = dir ? dir : "";
  if (!copy.empty() && copy.back() == '/' && copy.size() > 1) copy.pop_back();
  if (copy.empty()) copy = ".";
  mm_free(g_install.library_dir, nullptr, 0);
  g_install.library_dir =
      static_cast<char*>(mm_alloc(copy.size() + 1, nullptr, nullptr, 0, kTagLibraryDir));
  if (g_install.library_dir) std::memcpy(g_install.library_dir, copy.c_str(), copy.size() + 1);

  CblInstallBlock block{};
  block.block_size = kBlockSize;
  char work[kKeyPathMax];
  block.value_size = sizeof work;
  if (CBL_GET_INSTALL_DIR(0, &block, const_cast<char*>("COBOL"), const_cast<char*>("WORK"),
                          work) == kDone) {
    ow_make_dirs(work);
  }
}

void ow_install_tidy(ThreadContext*) {
  mm_free(g_install.module_path, nullptr, 0);
  g_install.module_path = nullptr;
  g_install.module_path_size = 0;
  mm_free(g_install.library_dir, nullptr, 0);
  g_install.library_dir = nullptr;
}

const char* ow_install_library_dir() { return g_install.library_dir; }
