/* The transport's interface as a C99 program sees it: the entries link by their C names. */
#include <stdio.h>

#include "regdaemon/transport/orqnet.h"
#include "regdaemon/transport/orqnet.h"

/* Takes one endpoint from creation through storing an address, binding and byte-order conversion
   to its close, and stops at the first wrong result with an exit status of its own, 1 to 6. */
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
  {
    char text[NET_ADDRESS_TEXT_SIZE];
    int32_t length = 0;
    uint32_t value = 1;
    if (NET_BIND(endpoint, 0x0100007Fu, 0, 0) != 0) return 4;
    NET_BOUNDADDRESS(endpoint, text, &length, 1);
    if (length != 25 || NET_ADDRESS("127.0.0.1") != 0x0100007Fu) return 5;
    if (NET_MACHINE_ORDER(&value) != 0x01000000u || NET_COBOL_ORDER(&value) != 1u) return 6;
  }
  NET_CLOSEENDPOINT(endpoint);
  puts("orqnet from C: ok");
  return 0;
}
