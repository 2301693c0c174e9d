// Feeds arbitrary bytes to the language-file reader as ORQ01.LNG along COBDIR and fetches one
// message with a short, typed insert list: the file's placeholders must never read past the
// inserts, whatever the lines hold.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "regdaemon/orqmsg.h"

namespace {

std::string& language_file() {
  static std::string path = [] {
    char dir[] = "/tmp/orqlng_fuzz.XXXXXX";
    if (!mkdtemp(dir)) abort();
    setenv("COBDIR", dir, 1);
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    return std::string(dir) + "/ORQ01.LNG";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FILE* file = std::fopen(language_file().c_str(), "w");
  if (!file) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  char text[64];
  message_get(data[0], text, sizeof text, nullptr, "ORQTCP2", data[0] & 3,
              {msg_number(7), msg_text("insert")});
  char args[64] = "%a% and %b%";
  const char* const inserts[] = {text, "y"};
  message_insert_args(args, sizeof args, nullptr, 2, inserts);
  return 0;
}
