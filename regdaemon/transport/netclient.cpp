// The daemon client: requests from a kind-0 endpoint to the daemon (register, deregister, where
// a service runs), each preceded by an existence probe so that a missing daemon is told apart
// from a lost answer.
//
// Requests run in the calling thread and use only the endpoint given; a send switches the
// endpoint to kind 2 (writes go to the daemon in its remote slot) and back to kind 0 to read.
// Answers are taken from any sender: a daemon on a machine of several addresses may answer from
// another one. No lock of its own; host look-ups take the host look-up lock.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "regdaemon/orqformat.h"
#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netconn.h"
#include "regdaemon/transport/netname.h"

namespace {

constexpr int kExistenceAttempts = 5;
constexpr int kTransactAttempts = 2;
constexpr uint32_t kServiceWindowMs = 4000;
constexpr uint32_t kRoundMs = 1000;
constexpr int kBusy = -1;  // send_request: the socket would block or was interrupted

// Sends data to the daemon: 0, kBusy, or 152 when a different number of bytes went.
int send_request(net_endpoint* endpoint, const void* data, uint32_t length) {
  endpoint->kind = kEndpointDatagramTo;
  endpoint->last_error = 0;
  int32_t status = 1;
  const int32_t sent = NET_WRITE(endpoint, data, length, &status);
  endpoint->kind = kEndpointDatagram;
  if (sent == static_cast<int32_t>(length)) return 0;
  if (sent < 0 && (endpoint->last_error == kWsaWouldBlock ||
                   endpoint->last_error == kWsaInterrupted))
    return kBusy;
  return kConnBroken;
}

// Reads an answer of up to size bytes: the bytes placed; *status the read's status.
uint32_t read_answer(net_endpoint* endpoint, void* buffer, uint32_t size, int32_t* status) {
  endpoint->kind = kEndpointDatagram;
  *status = 0;
  return NET_READ(endpoint, buffer, size, status);
}

// The request text of name: up to its first blank outside double quotes.
std::string request_name(const char* name) {
  return name ? std::string(name, token_length(name)) : std::string();
}

std::vector<unsigned char> register_block(uint32_t type, const char* name, uint16_t port,
                                          uint32_t service_type) {
  const std::string text = request_name(name);
  std::vector<unsigned char> block(register_request_size(text.size()));
  pack_register_request(type, static_cast<uint32_t>(::getpid()), ntohs(port), 0, service_type,
                        text.c_str(), text.size(), block.data());
  return block;
}

// REGISTER_NAME or DEREGISTER_NAME: the daemon's 4-byte answer in *answer, or the failure.
int register_exchange(net_endpoint* endpoint, uint32_t type, const char* name, uint16_t port,
                      uint32_t service_type, uint32_t* answer) {
  const std::vector<unsigned char> block = register_block(type, name, port, service_type);
  if (const int rc = existence_check(endpoint, 1); rc != 0) return rc;
  unsigned char bytes[kStatusSize];
  const int rc = Namer_transact(endpoint, block.data(), static_cast<uint32_t>(block.size()), bytes);
  if (rc == kConnNoTransact) return kNetPending;
  if (rc != 0) return rc;
  *answer = get_be32(bytes);
  return 0;
}

uint32_t elapsed_ms(uint32_t since) { return uptime_milliseconds() - since; }

}  // namespace

void service_answer_take(const unsigned char raw[16], ServiceAnswerBytes* out) {
  std::memcpy(&out->status, raw, 4);
  std::memcpy(&out->address, raw + 4, 4);
  out->protocol = get_be32(raw + 8);
  uint16_t port = 0;
  std::memcpy(&port, raw + 14, 2);  // the last two bytes of the word: the port, network order
  out->port = port;
}

int Namer_init(net_endpoint* endpoint) {
  const bool known = endpoint->daemon.sin_family == AF_INET;
  uint32_t address = endpoint->daemon.sin_addr.s_addr;
  uint16_t port = endpoint->daemon.sin_port;
  if (!known) {
    address = Namer_address();
    if (address == 0xFFFFFFFFu) return kConnNoDaemon;
    int found = NET_COBOLPORT(kEndpointDatagram);
    if (found == -1 && update_services_file() == 0) found = NET_COBOLPORT(kEndpointDatagram);
    if (found == -1) return kConnNoPort;
    port = static_cast<uint16_t>(found);
  }
  if (NET_BIND(endpoint, address, port, 2) != 0) return kNetBadName;
  if (!known) {
    endpoint->daemon = sockaddr_in{};
    endpoint->daemon.sin_family = AF_INET;
    endpoint->daemon.sin_addr.s_addr = address;
    endpoint->daemon.sin_port = port;
  }
  return 0;
}

int Namer_deinit(net_endpoint* endpoint) {
  if (!endpoint) return 0;
  if (!endpoint->borrowed) {
    NET_CLOSEENDPOINT(endpoint);
    return 0;
  }
  // The borrowed datagram socket is closed and the stream client's state comes back.
  endpoint->kind = kEndpointFramed;
  (void)::close(endpoint->socket);
  net_library.sockets_available = 1;
  endpoint->socket = endpoint->saved_stream_socket;
  endpoint->saved_stream_socket = -1;
  endpoint->borrowed = 0;
  endpoint->own = endpoint->saved_own;
  endpoint->remote = endpoint->saved_remote;
  return 0;
}

int existence_check(net_endpoint* endpoint, int send) {
  unsigned char request[kExistenceSize];
  put_be32(request, kReqExistence);
  bool busy = false;
  for (int attempt = 0; attempt < kExistenceAttempts; ++attempt) {
    if (send == 1) {
      if (NET_TESTWRITE(endpoint, 100) != 1) {
        busy = true;
        continue;
      }
      const int rc = send_request(endpoint, request, sizeof request);
      if (rc == kBusy) {
        busy = true;
        continue;
      }
      if (rc != 0) return rc;
    }
    if (NET_TESTREAD(endpoint, 20) != 1) continue;
    unsigned char answer[kStatusSize];
    int32_t status = 0;
    if (read_answer(endpoint, answer, sizeof answer, &status) > 0) return 0;
    if (status == kNetClosed) return kConnBroken;
  }
  return busy ? kConnDaemonBusy : kConnNoDaemon;
}

int Namer_transact(net_endpoint* endpoint, const void* block, uint32_t length, void* answer) {
  for (int attempt = 0; attempt < kTransactAttempts; ++attempt) {
    if (NET_TESTWRITE(endpoint, 10) != 1) continue;
    endpoint->last_request_time = uptime_seconds();
    const int rc = send_request(endpoint, block, length);
    if (rc == kBusy) continue;
    if (rc != 0) return rc;
    if (NET_TESTREAD(endpoint, 10) != 1) continue;
    int32_t status = 0;
    return read_answer(endpoint, answer, kStatusSize, &status) == kStatusSize ? 0 : kConnBroken;
  }
  return kConnNoTransact;
}

int register_name_request_fn(net_endpoint* endpoint, const char* name, uint16_t port,
                             uint32_t service_type) {
  uint32_t answer = 0;
  const int rc = register_exchange(endpoint, kReqRegister, name, port, service_type, &answer);
  if (rc != 0) return rc;
  switch (answer) {
    case 0:
    case 1: return 0;
    case 2: return kConnNameTaken;
    default: return kConnDaemonRefused;
  }
}

int deregister_name_request_fn(net_endpoint* endpoint, const char* name, uint16_t port,
                               uint32_t service_type) {
  uint32_t answer = 0;
  const int rc = register_exchange(endpoint, kReqDeregister, name, port, service_type, &answer);
  if (rc != 0) return rc;
  return answer == 0 ? 0 : kConnDaemonRefused;
}

int service_request_fn(net_endpoint* endpoint, const char* name, const char* node,
                       uint32_t service_type, void* answer) {
  uint32_t machine = kAnyMachine;
  if (node && node[0] != '\0' && node[0] != ' ') {
    const std::string text(node, token_length(node));
    machine = NET_ADDRESS(text.c_str());
    if (machine == 0xFFFFFFFFu) return kNetBadName;
  }
  const std::string text = request_name(name);
  std::vector<unsigned char> block(service_request_size(text.size()));
  pack_service_request(static_cast<uint32_t>(::getpid()), machine, service_type, text.c_str(),
                       text.size(), block.data());
  if (const int rc = existence_check(endpoint, 1); rc != 0) return rc;

  const uint32_t start = uptime_milliseconds();
  while (elapsed_ms(start) < kServiceWindowMs) {
    const uint32_t round = uptime_milliseconds();
    bool sent = false;
    while (!sent && elapsed_ms(round) < kRoundMs) {
      const int32_t tenths = static_cast<int32_t>((kRoundMs - elapsed_ms(round) + 99) / 100);
      if (NET_TESTWRITE(endpoint, tenths) != 1) continue;
      endpoint->last_request_time = uptime_seconds();
      const int rc = send_request(endpoint, block.data(), static_cast<uint32_t>(block.size()));
      if (rc == kBusy) continue;
      if (rc != 0) return rc;
      sent = true;
    }
    if (!sent || NET_TESTREAD(endpoint, 10) != 1) continue;
    unsigned char raw[kServiceAnswerSize] = {};
    int32_t status = 0;
    const uint32_t got = read_answer(endpoint, raw, sizeof raw, &status);
    if (got < kStatusSize) return kConnBroken;
    if (got != kServiceAnswerSize || get_be32(raw) != 0) continue;  // not found: ask again
    if (answer) service_answer_take(raw, static_cast<ServiceAnswerBytes*>(answer));
    return 0;
  }
  return kNetPending;
}

int Namer_request(net_endpoint* endpoint, const char* name, const char* node, uint16_t port,
                  uint32_t service_type, void* answer, uint32_t /*deadline*/, int kind) {
  switch (kind) {
    case kReqRegister: return register_name_request_fn(endpoint, name, port, service_type);
    case kReqDeregister: return deregister_name_request_fn(endpoint, name, port, service_type);
    case kReqService: return service_request_fn(endpoint, name, node, service_type, answer);
    default: return kConnRefused;
  }
}
