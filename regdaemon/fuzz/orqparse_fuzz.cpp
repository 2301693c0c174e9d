// Fuzz target: the daemon's text parsers that the datagram target does not reach. The first byte
// chooses: even, the rest is an allow list (ORQTCP2_REGISTER_FROM), whose rules are then asked
// about a few senders; odd, the rest is a services file rewritten with the daemon's entry, which
// keeps every line it read and names the entry.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "regdaemon/orqguard.h"
#include "regdaemon/transport/netsupp.h"

namespace {

void allow_list(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<AllowRule> rules;
  std::vector<std::string> bad;
  parse_allow_list(text.c_str(), &rules, &bad);
  Daemon d{};
  d.allow = rules;
  for (const char* sender : {"127.0.0.1", "127.0.0.2", "10.1.2.3", "192.0.2.7", "0.0.0.0"})
    (void)sender_allowed(d, inet_addr(sender));
}

void services_file(const uint8_t* data, size_t size) {
  // In memory where there is a file system there: the rewrite syncs what it writes.
  static const std::string path =
      std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/zk_orqparse_fuzz." +
      std::to_string(getpid());
  FILE* old = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!old) return;
  ::unlink(path.c_str());
  const int done = rewrite_services_file(old, path.c_str(), "zkcobol", "86/udp");
  std::fclose(old);
  if (!done) return;
  FILE* written = std::fopen(path.c_str(), "r");
  if (!written) std::abort();
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, written)) > 0) text.append(chunk, n);
  std::fclose(written);
  ::unlink(path.c_str());
  if (text.size() < size || text.find("zkcobol") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    services_file(data + 1, size - 1);
  else
    allow_list(data + 1, size - 1);
  return 0;
}
