// Feeds series of datagrams to the daemon's unpacking and handlers: each is a sender byte (which
// of a few senders, some allowed to register and some not), a length byte pair and that many
// bytes. After every datagram the table and the pending list must be sound, and a datagram from a
// sender not allowed to register must leave the table as it was.
#include <arpa/inet.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "regdaemon/orqguard.h"
#include "regdaemon/orqloop.h"
#include "regdaemon/orqnames.h"
#include "regdaemon/tests/daemon_fake.h"

namespace {

using Row = std::tuple<std::string, int32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

std::vector<Row> snapshot(const Daemon& d) {
  std::vector<Row> rows;
  for (const name_entry* head : d.chains)
    for (const name_entry* e = head; e; e = e->next)
      rows.emplace_back(e->name, e->pid, e->port, e->protocol, e->address, e->service_type);
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kSenders[] = {inet_addr("127.0.0.1"), inet_addr("10.0.0.5"),
                                      inet_addr("192.0.2.7"), inet_addr("127.0.0.2"),
                                      inet_addr("198.51.100.1")};
  setenv("ORQTCP2_PORT", "5555", 1);
  setenv("ORQ_INI", "/nonexistent/ORQ.INI", 1);
  unsetenv("ORQTCP2_REGISTER_FROM");
  setenv("ZK_EVENTLOG", "/dev/null", 1);
  FakeIo io;
  io.timeouts_left = 0;
  Daemon d;
  daemon_init(d, io.table());
  d.loopback = kSenders[0];
  unsigned char buffer[kReceiveSize];
  size_t at = 0;
  while (at + 3 <= size) {
    const uint32_t sender = kSenders[data[at] % 5];
    const int source = data[at] & 0x80 ? kWaitBroadcastOnly : kWaitDaemon;
    const uint16_t port = data[at] & 0x40 ? htons(5555) : htons(40000);
    size_t length = (static_cast<size_t>(data[at + 1]) << 8 | data[at + 2]) % (kReceiveSize + 1);
    at += 3;
    length = std::min(length, size - at);
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, data + at, length);
    at += length;
    const bool allowed = sender_allowed(d, sender);
    const auto before = allowed ? std::vector<Row>{} : snapshot(d);
    if (data[at - length - 3] & 0x20) io.now += 7;  // let the pending searches tick
    if (d.pending && (data[at - length - 3] & 0x20)) reply_list_timer(d);
    handle_datagram(d, source, buffer, length, {sender, port});
    if (!daemon_check(d)) __builtin_trap();
    if (!allowed && snapshot(d) != before) __builtin_trap();
  }
  daemon_free(d);
  return 0;
}
