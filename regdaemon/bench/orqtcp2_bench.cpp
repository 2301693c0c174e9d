// ORQTCP2 on loopback: a SERVICE look-up round trip of a registered name beside a plain UDP echo
// round trip (a thread doing recvfrom/sendto) in the same run, and registrations per second into
// an empty table and into one holding 60 000 names. Only names the daemon holds are asked for, so
// it never broadcasts.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "regdaemon/tests/orqtcp2_child.h"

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

uint16_t free_port() {
  uint16_t port = 0;
  close(loopback_socket(&port));
  return port;
}

// A daemon of the benchmark's own, stopped at the end.
struct Daemon {
  TempDir dir;
  NotifySocket notify{dir / "notify"};
  Child child;
  uint16_t port = free_port();
  bool ready = false;
  Daemon() {
    const std::vector<std::string> env = {"ORQTCP2_PORT=" + std::to_string(port),
                                          "NOTIFY_SOCKET=" + notify.path,
                                          "ZK_EVENTLOG=" + (dir / "events.log"),
                                          "ORQ_INI=" + (dir / "ORQ.INI")};
    ready = start(&child, {ORQTCP2_PATH}, env, dir / "out.txt") && notify.next() == "READY=1";
  }
  ~Daemon() {
    kill(child.pid, SIGTERM);
    child.wait();
  }
};

bool register_name(const Client& client, const std::string& name) {
  client.send(register_request(kReqRegister, name, 42, 5000));
  return client.status() == 0;
}

void BM_ServiceLookupRoundTrip(benchmark::State& state) {
  Daemon daemon;
  Client client("127.0.0.1", daemon.port);
  if (!daemon.ready || !register_name(client, "BENCHNAME")) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  const std::vector<unsigned char> request = service_request("BENCHNAME");
  for (auto _ : state) {
    client.send(request);
    if (client.receive().size() != kServiceAnswerSize) state.SkipWithError("no answer");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceLookupRoundTrip)->UseRealTime();

void BM_UdpEchoRoundTrip(benchmark::State& state) {
  uint16_t port = 0;
  const int echo = loopback_socket(&port);
  std::thread server([echo] {
    unsigned char bytes[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = recvfrom(echo, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) return;
      sendto(echo, bytes, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  });
  Client client("127.0.0.1", port);
  const std::vector<unsigned char> request = service_request("BENCHNAME");
  for (auto _ : state) {
    client.send(request);
    if (client.receive().empty()) state.SkipWithError("no echo");
  }
  state.SetItemsProcessed(state.iterations());
  client.send(nullptr, 0);  // an empty datagram ends the echo thread
  server.join();
  close(echo);
}
BENCHMARK(BM_UdpEchoRoundTrip)->UseRealTime();

// Registrations of new names, one round trip each, into a table already holding held names.
void BM_Registrations(benchmark::State& state) {
  const int64_t held = state.range(0);
  Daemon daemon;
  Client client("127.0.0.1", daemon.port);
  if (!daemon.ready) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  for (int64_t i = 0; i < held; ++i) register_name(client, "HELD" + std::to_string(i));
  int64_t next = 0;
  for (auto _ : state) {
    if (!register_name(client, "NEW" + std::to_string(next++))) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Registrations)->Arg(0)->Arg(60000)->Iterations(5000)->UseRealTime();

}  // namespace
