// The daemon endpoint made again by the loop: a daemon bound to one address shares its port with
// its wildcard socket, and the new endpoint must share it the same way or its bind fails.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "regdaemon/orqloop.h"
#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netendpt.h"
#include "regdaemon/transport/orqnet.h"
#include "testing/netns.h"

namespace {

constexpr uint16_t kPort = 4187;

int bound_socket(uint32_t address) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_port = htons(kPort);
  own.sin_addr.s_addr = address;
  return bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 ? s : -1;
}

TEST(RecreateEndpoint, ADaemonBoundToOneAddressBindsAgainBesideItsWildcardSocket) {
  NETNS_OR_SKIP(netns::enter());
  setenv("ORQTCP2_PORT", std::to_string(kPort).c_str(), 1);
  EXPECT_EXIT(
      {
        if (NET_INIT() != 0) _exit(2);
        const uint32_t loopback = inet_addr("127.0.0.1");
        daemon_settings.bind_address = loopback;
        // As the program opens them: the daemon endpoint bound, then allowed to share; the
        // wildcard socket beside it.
        net_endpoint* old = NET_CREATEENDPOINT(kEndpointDatagram);
        if (!old || NET_BIND(old, loopback, htons(kPort), 1) != 0) _exit(3);
        const int on = 1;
        setsockopt(old->socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        if (bound_socket(INADDR_ANY) < 0) _exit(4);
        net_endpoint* fresh = recreate_endpoint(old);  // ends the process on failure
        sockaddr_in own{};
        socklen_t size = sizeof own;
        if (getsockname(fresh->socket, reinterpret_cast<sockaddr*>(&own), &size) != 0 ||
            own.sin_addr.s_addr != loopback || own.sin_port != htons(kPort))
          _exit(5);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("ORQTCP2_PORT");
}

}  // namespace
