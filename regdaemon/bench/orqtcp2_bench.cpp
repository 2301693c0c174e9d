// ORQTCP2 on loopback: a SERVICE look-up round trip of a registered name beside a plain UDP echo
// round trip (a thread doing recvfrom/sendto) in the same run, and registrations per second into
// an empty table and into one holding 60 000 names. Only names the daemon holds are asked for, so
// it never broadcasts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "regdaemon/bench/bench_daemon.h"

namespace {

using namespace orqtest;

bool register_name(const Client& client, const std::string& name) {
  client.send(register_request(kReqRegister, name, 42, 5000));
  return client.status() == 0;
}

void BM_ServiceLookupRoundTrip(benchmark::State& state) {
  BenchDaemon daemon;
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
  EchoServer echo;
  Client client("127.0.0.1", echo.port);
  const std::vector<unsigned char> request = service_request("BENCHNAME");
  for (auto _ : state) {
    client.send(request);
    if (client.receive().empty()) state.SkipWithError("no echo");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpEchoRoundTrip)->UseRealTime();

// Registrations of new names, one round trip each, into a table already holding held names.
void BM_Registrations(benchmark::State& state) {
  const int64_t held = state.range(0);
  BenchDaemon daemon;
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
