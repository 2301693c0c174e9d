// envshell: prints the environment settings kept in the registry as POSIX shell commands, so that
// `eval "$(envshell)"` gives the current shell the environment the run time expects.
//
// Output: one `export NAME='value'` line per setting and, on a first run, the marker line
// `export COBREG_PARSED=True`. Registry names and values are outside input: only names of the form
// [A-Za-z_][A-Za-z0-9_]* are printed and every value is single-quoted, so evaluating the output
// never runs a command. The program reads nothing but the registry, changes nothing, ignores its
// arguments and always exits with 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace {

// The program's own version; it names the version key of the development product.
constexpr int kVersionMajor = 5;
constexpr int kVersionMinor = 0;

// The marker variable: set to "True" once the registry environment has been applied in this shell.
constexpr const char* kMarkerName = "COBREG_PARSED";

constexpr const char* kMakerPath = "Software\\Veltranique";
constexpr const char* kEnvironmentKey = "Environment";
constexpr const char* kDevelopmentProduct = "Corvane";
constexpr const char* kRuntimeProduct = "COBOL";
constexpr const char* kVersionValue = "Version";

// Buffer sizes of the walk: a value or key name of this many characters (with its NUL) fits, a
// longer one ends the listing; the same for a value's data.
constexpr size_t kNameBufferSize = 260;
constexpr size_t kDataBufferSize = 1024;
constexpr size_t kVersionBufferSize = 30;

// Closes a key when the holder goes out of scope.
class KeyHolder {
 public:
  KeyHolder() = default;
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  ~KeyHolder() {
    if (key_ != nullptr) reg_close_key(key_);
  }
  RegKey** out() { return &key_; }
  RegKey* get() const { return key_; }

 private:
  RegKey* key_ = nullptr;
};

bool open_subkey(RegKey* parent, const char* path, KeyHolder& key) {
  return reg_open_subkey(parent, path, key.out()) == kRegOk && key.get() != nullptr;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A name the shell takes as a variable name: [A-Za-z_][A-Za-z0-9_]*.
bool is_shell_name(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!letter(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!letter(c) && !digit(c)) return false;
  }
  return true;
}

// Whether the process environment already holds the variable: looked up as written, then in
// upper case, as the run time looks names up.
bool is_set_in_environment(const std::string& name) {
  if (std::getenv(name.c_str()) != nullptr) return true;
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper != name && std::getenv(upper.c_str()) != nullptr;
}

void print_export(std::string_view name, std::string_view value) {
  std::string line = "export ";
  line.append(name);
  line += "='";
  for (char c : value) {
    if (c == '\'') {
      line += "'\\''";
    } else {
      line += c;
    }
  }
  line += "'\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Prints the values of one key, in enumeration order, until the first value that cannot be read.
void print_key_values(RegKey* key, bool only_unset) {
  for (uint32_t index = 0;; ++index) {
    char name[kNameBufferSize];
    unsigned char data[kDataBufferSize];
    size_t name_size = sizeof name;
    size_t data_size = sizeof data;
    uint32_t type = kRegNone;
    if (reg_enum_value(key, index, name, &name_size, &type, data, &data_size) != kRegOk) return;
    if (name_size >= sizeof name || data_size > sizeof data) return;  // a layer outside its contract
    const std::string value_name(name, name_size);
    if (value_name.empty()) continue;
    if (type != kRegSz && type != kRegExpandSz) continue;
    if (!is_shell_name(value_name)) continue;
    if (only_unset && is_set_in_environment(value_name)) continue;
    // The stored text, up to its NUL; an expandable string is printed unexpanded.
    const char* text = reinterpret_cast<const char*>(data);
    print_export(value_name, std::string_view(text, strnlen(text, data_size)));
  }
}

void print_subkey_values(RegKey* parent, const char* path, bool only_unset) {
  KeyHolder key;
  if (open_subkey(parent, path, key)) print_key_values(key.get(), only_unset);
}

// The product's version from its Version value; empty when it has none that fits.
std::string product_version(RegKey* product) {
  char data[kVersionBufferSize];
  size_t data_size = sizeof data;
  uint32_t type = kRegNone;
  if (reg_query_value(product, kVersionValue, &type, reinterpret_cast<unsigned char*>(data),
                      &data_size) != kRegOk) {
    return {};
  }
  if (type != kRegSz && type != kRegExpandSz) return {};
  if (data_size > sizeof data) return {};
  return std::string(data, strnlen(data, data_size));
}

// Prints one product's settings: those of its version, then its own.
void print_product(RegKey* product, const std::string& version) {
  if (!version.empty()) {
    KeyHolder version_key;
    if (open_subkey(product, version.c_str(), version_key)) {
      print_subkey_values(version_key.get(), kEnvironmentKey, false);
    }
  }
  print_subkey_values(product, kEnvironmentKey, false);
}

bool parsed_mode() {
  const char* marker = std::getenv(kMarkerName);
  return marker != nullptr && std::strcmp(marker, "True") == 0;
}

void print_registry_environment() {
  const bool parsed = parsed_mode();

  // The maker key below the machine-wide hive, else below the current user's; neither: no output.
  KeyHolder maker;
  if (reg_open_key(kRegLocalMachine, kMakerPath, maker.out()) != kRegOk &&
      reg_open_key(kRegCurrentUser, kMakerPath, maker.out()) != kRegOk) {
    return;
  }
  if (maker.get() == nullptr) return;

  // Settings for all products: only those the environment does not hold yet, in parsed mode too.
  print_subkey_values(maker.get(), kEnvironmentKey, true);
  // Once applied, the products' settings are in the environment already: nothing more is printed.
  if (parsed) return;

  char own_version[16];
  std::snprintf(own_version, sizeof own_version, "%d.%d", kVersionMajor, kVersionMinor);
  KeyHolder development;
  if (!open_subkey(maker.get(), kDevelopmentProduct, development)) return;
  KeyHolder products;
  if (!open_subkey(development.get(), own_version, products)) return;

  // The run-time product first, with the program's own version.
  {
    KeyHolder runtime;
    if (open_subkey(products.get(), kRuntimeProduct, runtime)) print_product(runtime.get(), own_version);
  }

  // Then every other product, in enumeration order, until the first index that cannot be read.
  for (uint32_t index = 0;; ++index) {
    char name[kNameBufferSize];
    size_t name_size = sizeof name;
    if (reg_enum_key(products.get(), index, name, &name_size) != kRegOk) break;
    if (name_size >= sizeof name) break;
    const std::string_view product_name(name, name_size);
    if (equals_ignoring_case(product_name, kRuntimeProduct) ||
        equals_ignoring_case(product_name, kEnvironmentKey)) {
      continue;
    }
    KeyHolder product;
    const std::string product_path(product_name);
    if (!open_subkey(products.get(), product_path.c_str(), product)) continue;
    print_product(product.get(), product_version(product.get()));
  }

  std::printf("export %s=True\n", kMarkerName);
}

}  // namespace

int main() {
  print_registry_environment();
  std::fflush(stdout);
  return 0;
}
