// Feeds arbitrary bytes to the parsers of the name-map files: the entry-name map (every record
// made is checked to fit its fields) and the external-file map (names and values only read).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rts/loader/ldentmap.h"
#include "rts/loader/xezkextm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  ld_entmap_parse(text, size, [](void*, const EntMapRecord& r) {
    if (strnlen(r.entry, sizeof r.entry) > 30 || strnlen(r.program, sizeof r.program) > 30 ||
        strnlen(r.alias, sizeof r.alias) > 30 || strnlen(r.subprogram, sizeof r.subprogram) > 259 ||
        !r.entry[0] || !r.program[0] || !r.subprogram[0]) {
      std::abort();
    }
  }, nullptr);
  xe_extmap_parse(text, size, [](void*, const char* name, const char* value) {
    if (!name[0] || !value[0] || std::strchr(name, ' ') || std::strchr(value, ' ')) std::abort();
    return true;
  }, nullptr);
  return 0;
}
