// Fuzz target: the terminal key decoder over arbitrary typed bytes, with the built-in xterm key
// strings and with key strings taken from the input (as an odd terminfo entry would give). Each
// answer must consume bytes that were there, and a prefix asked again as final must not stay a
// prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "concaps.h"
#include "conkeys.h"

namespace {

void decode_all(const conm::KeyStrings& keys, const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    conm::KeyResult r = conm::key_decode(keys, data + at, size - at, false);
    if (r.status == conm::KeyStatus::kMore) r = conm::key_decode(keys, data + at, size - at, true);
    if (r.status == conm::KeyStatus::kMore || r.status == conm::KeyStatus::kEmpty) std::abort();
    if (r.used == 0 || r.used > size - at) std::abort();
    at += r.used;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const conm::KeyStrings xterm = [] {
    conm::TermCaps caps;
    conm::caps_load("zk-no-such-terminal", -1, &caps);  // the built-in xterm table
    return caps.keys;
  }();
  decode_all(xterm, data, size);
  // The first byte's count of key strings, each a length byte and its bytes, from the input.
  if (size == 0) return 0;
  conm::KeyStrings keys;
  size_t at = 1;
  for (int n = data[0] % 8; n > 0 && at < size; --n) {
    const size_t length = 1 + data[at++] % 6;  // an entry has no empty key string
    if (length > size - at) break;
    keys.emplace_back(std::string(reinterpret_cast<const char*>(data + at), length),
                      static_cast<int32_t>(0x100 + n));
    at += length;
  }
  decode_all(keys, data + at, size - at);
  return 0;
}
