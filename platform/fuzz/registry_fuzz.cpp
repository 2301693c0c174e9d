// Feeds arbitrary bytes to the registry as a hive file and walks what it reads. An input that
// starts with a 0 byte is written as a UTF-16LE file instead: a byte-order mark, then each further
// byte as one code unit, so mutations of plain text reach the parser through the UTF-16 reader.
// Raw UTF-16 (lone surrogates, odd sizes) comes from inputs that start with FF FE themselves.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

namespace {

void walk(RegKey* key, int depth) {
  char name[300];
  unsigned char value[2048];
  for (uint32_t i = 0; i < 64; ++i) {
    size_t name_size = sizeof name, size = sizeof value;
    uint32_t type = 0;
    if (reg_enum_value(key, i, name, &name_size, &type, value, &size) == kRegNoMoreItems) break;
  }
  for (uint32_t i = 0; depth < 8 && i < 64; ++i) {
    size_t name_size = sizeof name;
    if (reg_enum_key(key, i, name, &name_size) != kRegOk) break;
    RegKey* sub = nullptr;
    if (reg_open_subkey(key, name, &sub) == kRegOk) {
      walk(sub, depth + 1);
      reg_close_key(sub);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir = [] {
    char templ[] = "/tmp/zkreg-fuzz.XXXXXX";
    std::string d = mkdtemp(templ);
    setenv("ZK_REGISTRY_DIR", d.c_str(), 1);
    return d;
  }();
  std::string file(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == 0) {
    file = "\xFF\xFE";
    for (size_t i = 1; i < size; ++i) file += {static_cast<char>(data[i]), '\0'};
  }
  FILE* f = std::fopen((dir + "/HKLM.reg").c_str(), "wb");
  if (!f) return 0;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  // The reader names a malformed hive on the error stream; that is expected here.
  RegKey* root = nullptr;
  if (reg_open_key(kRegLocalMachine, "", &root) == kRegOk) {
    walk(root, 0);
    reg_close_key(root);
  }
  return 0;
}
