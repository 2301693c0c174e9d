// The daemon client against ORQTCP2 on loopback: service_request_fn for a registered name (an
// existence probe and a SERVICE request, two round trips) beside two plain UDP echo round trips
// in the same run. The goal is within twice the echo.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdlib>
#include <thread>

#include "regdaemon/tests/orqtcp2_child.h"
#include "regdaemon/transport/netendpt.h"

namespace {

using namespace orqtest;

// A UDP socket bound to a free port of the loopback; the port (host order) into *port.
int loopback_socket(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

void BM_ServiceRequestFn(benchmark::State& state) {
  uint16_t port = 0;
  close(loopback_socket(&port));
  TempDir dir;
  NotifySocket notify{dir / "notify"};
  Child daemon;
  const std::vector<std::string> env = {"ORQTCP2_PORT=" + std::to_string(port),
                                        "NOTIFY_SOCKET=" + notify.path,
                                        "ZK_EVENTLOG=" + (dir / "events.log"),
                                        "ORQ_INI=" + (dir / "ORQ.INI")};
  if (!start(&daemon, {ORQTCP2_PATH}, env, dir / "out.txt") || notify.next() != "READY=1") {
    state.SkipWithError("the daemon did not start");
    return;
  }
  setenv("ORQTCP2_PORT", std::to_string(port).c_str(), 1);
  setenv("ORQ_INI", (dir / "ORQ.INI").c_str(), 1);
  unsetenv("ORQTCP2");
  NET_INIT();
  net_endpoint* endpoint = NET_CREATEENDPOINT(0);
  unsigned char answer[16];
  if (!endpoint || Namer_init(endpoint) != 0 ||
      register_name_request_fn(endpoint, "BENCHNAME", htons(5000), 0) != 0) {
    state.SkipWithError("no registration");
  } else {
    for (auto _ : state)
      if (service_request_fn(endpoint, "BENCHNAME", nullptr, 0, answer) != 0)
        state.SkipWithError("not found");
    state.SetItemsProcessed(state.iterations());
  }
  NET_CLOSEENDPOINT(endpoint);
  kill(daemon.pid, SIGTERM);
  daemon.wait();
}
BENCHMARK(BM_ServiceRequestFn)->UseRealTime();

void BM_TwoUdpEchoRoundTrips(benchmark::State& state) {
  uint16_t port = 0;
  const int echo = loopback_socket(&port);
  std::thread server([echo] {
    unsigned char bytes[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n =
          recvfrom(echo, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) return;
      sendto(echo, bytes, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  });
  Client client("127.0.0.1", port);
  const std::vector<unsigned char> probe = word(kReqExistence);
  const std::vector<unsigned char> request = service_request("BENCHNAME");
  for (auto _ : state) {
    client.send(probe);
    if (client.receive().empty()) state.SkipWithError("no echo");
    client.send(request);
    if (client.receive().empty()) state.SkipWithError("no echo");
  }
  state.SetItemsProcessed(state.iterations());
  client.send(nullptr, 0);  // an empty datagram ends the echo thread
  server.join();
  close(echo);
}
BENCHMARK(BM_TwoUdpEchoRoundTrips)->UseRealTime();

}  // namespace
