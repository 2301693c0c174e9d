// The endpoint's address slots: reading them back refreshed from the socket, and storing into
// them without binding (see netendpt.h for the record).
#include <sys/socket.h>

#include "regdaemon/transport/netendpt.h"

// Datagram endpoints are never connected, so their peer query always fails: the remote slot is
// the sender of the last datagram read, or what was stored there.
int NET_LASTADDRESS(net_endpoint* endpoint, uint32_t* address, uint16_t* port, int which) {
  if (!endpoint) return 0;
  sockaddr_in& slot = which ? endpoint->remote : endpoint->own;
  const bool datagram =
      endpoint->kind == kEndpointDatagram || endpoint->kind == kEndpointDatagramTo;
  if (!(which && datagram) && endpoint->socket != -1) {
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
