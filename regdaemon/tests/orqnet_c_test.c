/* The transport's interface as a C99 program sees it: the entries link by their C names. */
#include <stdio.h>

#include "regdaemon/transport/orqnet.h"
#include "regdaemon/transport/orqnet.h"

int main(void) {
  net_endpoint* endpoint;
  uint32_t address = 1;
  uint16_t port = 1;
  if (NET_INIT() != 0) return 1;
  endpoint = NET_CREATEENDPOINT(0);
  if (!endpoint) return 2;
  NET_STOREADDRESS(endpoint, 0x0100007Fu, 0x1234u, 1);
  if (NET_LASTADDRESS(endpoint, &address, &port, 1) != 0 || address != 0x0100007Fu ||
      port != 0x1234u)
    return 3;
  NET_CLOSEENDPOINT(endpoint);
  puts("orqnet from C: ok");
  return 0;
}
