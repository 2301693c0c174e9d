// The endpoint's address slots: reading them back refreshed from the socket, storing into them
// without binding, their socket-address and text forms, binding, and the byte-order helpers (see
// netendpt.h for the record).
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netendpt.h"
#include "regdaemon/transport/netname.h"

namespace {

bool is_datagram(const net_endpoint* endpoint) {
  return endpoint->kind == kEndpointDatagram || endpoint->kind == kEndpointDatagramTo;
}

// The slot in form 0 (the 16-byte socket address) or 1 (its text); other forms write nothing.
void slot_form(const sockaddr_in& slot, void* output, int32_t* length, int form) {
  int32_t written = 0;
  if (form == 0 && output) {
    std::memcpy(output, &slot, sizeof slot);
    written = sizeof slot;
  } else if (form == 1 && output) {
    written = std::snprintf(static_cast<char*>(output), kNetAddressTextSize,
                            "ZKNODE:%s,ZKPORT:%u", net_dotted_text(slot.sin_addr.s_addr),
                            static_cast<unsigned>(ntohs(slot.sin_port)));
  }
  if (length) *length = written;
}

int bind_result(uint32_t error) {
  switch (error) {
    case 10013: return 160;
    case 10048: return 135;
    case 10050: return 152;
    case 10055: return 133;
    default: return 136;
  }
}

}  // namespace

// Datagram endpoints are never connected, so their peer query always fails: the remote slot is
// the sender of the last datagram read, or what was stored there.
int NET_LASTADDRESS(net_endpoint* endpoint, uint32_t* address, uint16_t* port, int which) {
  if (!endpoint) return 0;
  sockaddr_in& slot = which ? endpoint->remote : endpoint->own;
  if (!(which && is_datagram(endpoint)) && endpoint->socket != -1) {
    sockaddr_in answer{};
    socklen_t length = sizeof answer;
    auto* name = reinterpret_cast<sockaddr*>(&answer);
    const int rc = which ? ::getpeername(endpoint->socket, name, &length)
                         : ::getsockname(endpoint->socket, name, &length);
    if (rc == 0 && answer.sin_family == AF_INET) {
      if (answer.sin_addr.s_addr != 0) slot.sin_addr = answer.sin_addr;
      if (answer.sin_port != 0) slot.sin_port = answer.sin_port;
      if (answer.sin_addr.s_addr != 0 || answer.sin_port != 0) slot.sin_family = AF_INET;
    }
  }
  if (address) *address = slot.sin_addr.s_addr;
  if (port) *port = slot.sin_port;
  return 0;
}

void NET_STOREADDRESS(net_endpoint* endpoint, uint32_t address, uint16_t port, int which) {
  if (!endpoint) return;
  sockaddr_in& slot = which ? endpoint->remote : endpoint->own;
  slot = sockaddr_in{};
  slot.sin_family = AF_INET;
  slot.sin_port = port;
  slot.sin_addr.s_addr = address;
}

void NET_PEERADDRESS(net_endpoint* endpoint, void* output, int32_t* length, int form) {
  if (!endpoint) return;
  if (endpoint->kind != kEndpointDatagram && endpoint->remote.sin_addr.s_addr == 0) {
    sockaddr_in answer{};
    socklen_t size = sizeof answer;
    if (::getpeername(endpoint->socket, reinterpret_cast<sockaddr*>(&answer), &size) != 0 ||
        answer.sin_family != AF_INET)
      return;
    endpoint->remote = answer;
  }
  slot_form(endpoint->remote, output, length, form);
}

void NET_BOUNDADDRESS(net_endpoint* endpoint, void* output, int32_t* length, int form) {
  if (endpoint) slot_form(endpoint->own, output, length, form);
}

// SO_REUSEADDR lets a stream server listen again at once over connections still closing; a
// datagram endpoint must not share its port, or two daemons would split the requests.
int NET_BIND(net_endpoint* endpoint, uint32_t address, uint16_t port, int bind_type) {
  if (!endpoint) return 136;
  const int reuse = endpoint->kind == kEndpointFramed || endpoint->kind == kEndpointRaw;
  (void)::setsockopt(endpoint->socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (address == 0xFFFFFFFFu) address = 0;
  endpoint->own.sin_family = AF_INET;
  if (bind_type == 2) {
    endpoint->own.sin_addr.s_addr = 0;
    endpoint->own.sin_port = 0;
    NET_STOREADDRESS(endpoint, address, port, 1);
  } else {
    endpoint->own.sin_addr.s_addr = address;
    endpoint->own.sin_port = port;
  }
  if (bind_type != 1 && bind_type != 2) return 0;

  const bool debug = daemon_settings.debug_mode.load();
  const unsigned long own = endpoint->own.sin_addr.s_addr;
  if (debug && address != 0)
    trace_print(nullptr, "Binding on 0x%lx [%s]\n", own, net_dotted_text(address));
  else if (debug)
    trace_print(nullptr, "Binding to any network adapter...\n");

  const sockaddr_in target = endpoint->own;
  for (;;) {
    if (::bind(endpoint->socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
      break;
    const uint32_t error = orqnet_errno(errno);
    if (error == kWsaInterrupted || error == 10036) continue;
    endpoint->last_error = error;
    return bind_result(error);
  }

  NET_LASTADDRESS(endpoint, nullptr, nullptr, 0);
  // With no address of another interface the slot stays 0: all ones would make a kind-0
  // endpoint's writes broadcasts.
  if (endpoint->own.sin_addr.s_addr == 0) {
    const uint32_t mine = NET_MYADDRESS();
    if (mine != 0xFFFFFFFFu) endpoint->own.sin_addr.s_addr = mine;
  }
  if (debug) {
    const char* protocol = is_datagram(endpoint) ? "udp" : "tcp";
    const int asked = ntohs(port);
    if (address != 0)
      trace_print(nullptr, "...bound on 0x%lx [%s] on port %d/%s\n",
                  static_cast<unsigned long>(endpoint->own.sin_addr.s_addr),
                  net_dotted_text(endpoint->own.sin_addr.s_addr), asked, protocol);
    else
      trace_print(nullptr, "...bound on any adapter on port %d/%s\n", asked, protocol);
  }
  return 0;
}

uint32_t NET_COBOL_ORDER(uint32_t* value) {
  *value = htonl(*value);
  return *value;
}

uint32_t NET_MACHINE_ORDER(uint32_t* value) {
  *value = ntohl(*value);
  return *value;
}

uint32_t net_network_order(uint32_t value) { return htonl(value); }

const char* net_dotted_text(uint32_t address) {
  static thread_local char text[INET_ADDRSTRLEN];
  in_addr in{};
  in.s_addr = address;
  if (!::inet_ntop(AF_INET, &in, text, sizeof text)) text[0] = '\0';
  return text;
}
