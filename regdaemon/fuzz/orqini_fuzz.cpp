// Feeds arbitrary bytes to the ORQ.INI reader as the file's contents; the first byte picks one of
// a few section and key names so that both found and missing look-ups are walked.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "regdaemon/orqutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kSections[] = {"orqtcp-base", "orqtcp-servers", "", "["};
  static const char* const kKeys[] = {"close_negotiate", "name", "", "="};
  if (size < 2) return 0;
  const unsigned pick = data[0];
  FILE* file = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "r");
  if (!file) return 0;
  char value[64];
  ini_find_in_stream(file, kSections[pick & 3], kKeys[(pick >> 2) & 3], value,
                     (pick >> 4) + 1 <= sizeof value ? (pick >> 4) + 1 : sizeof value);
  std::fclose(file);
  return 0;
}
