// The daemon client against ORQTCP2 on loopback: service_request_fn for a registered name (an
// existence probe and a SERVICE request, two round trips) beside two plain UDP echo round trips
// in the same run. The goal is within twice the echo.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "regdaemon/bench/bench_daemon.h"
#include "regdaemon/transport/netendpt.h"

namespace {

using namespace orqtest;

void BM_ServiceRequestFn(benchmark::State& state) {
  BenchDaemon daemon;
  if (!daemon.ready) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  setenv("ORQTCP2_PORT", std::to_string(daemon.port).c_str(), 1);
  setenv("ORQ_INI", (daemon.dir / "ORQ.INI").c_str(), 1);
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
}
BENCHMARK(BM_ServiceRequestFn)->UseRealTime();

void BM_TwoUdpEchoRoundTrips(benchmark::State& state) {
  EchoServer echo;
  Client client("127.0.0.1", echo.port);
  const std::vector<unsigned char> probe = word(kReqExistence);
  const std::vector<unsigned char> request = service_request("BENCHNAME");
  for (auto _ : state) {
    client.send(probe);
    if (client.receive().empty()) state.SkipWithError("no echo");
    client.send(request);
    if (client.receive().empty()) state.SkipWithError("no echo");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoUdpEchoRoundTrips)->UseRealTime();

}  // namespace
