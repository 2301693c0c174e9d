// The ledger example as a whole process (`ledger 100 250 -75`, its modules found along COBPATH)
// against a C program that returns at once: each round starts one of each in turn and waits for
// it, so that both see the same machine. The counters give the mean wall time of each start in
// milliseconds, their ratio and the ledger's excess over the floor. STARTUP_LEDGER_DIR names
// another build's examples/ledger folder (its ledger and modules/) to time instead, so that two
// builds can be compared against the same floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The folder of the ledger executable and of its modules.
std::string ledger_dir() {
  const char* other = std::getenv("STARTUP_LEDGER_DIR");
  return other && other[0] ? other : LEDGER_DIR;
}

// The environment of the parent with COBPATH and COBCONFIG_ naming the example's own.
std::vector<std::string> ledger_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("COBPATH=", 0) == 0 || entry.rfind("COBCONFIG_=", 0) == 0 ||
        entry.rfind("COBSW=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("COBPATH=" + ledger_dir() + "/modules");
  env.push_back(std::string("COBCONFIG_=") + LEDGER_CONFIG);
  return env;
}

// Starts argv with its output to /dev/null and waits for it: the wall time in seconds, or a
// negative value when it could not be started or ended other than with expected_code.
double run_once(char* const argv[], char* const envp[], int expected_code) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_code) return -1;
  return std::chrono::duration<double>(end - start).count();
}

void BM_LedgerStartAgainstTrivial(benchmark::State& state) {
  std::vector<std::string> env_text = ledger_environment();
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string ledger = ledger_dir() + "/ledger", a1 = "100", a2 = "250", a3 = "-75", trivial = TRIVIAL_EXE;
  char* const ledger_argv[] = {ledger.data(), a1.data(), a2.data(), a3.data(), nullptr};
  char* const trivial_argv[] = {trivial.data(), nullptr};
  double ledger_total = 0, trivial_total = 0;
  for (auto _ : state) {
    const double t = run_once(trivial_argv, envp.data(), 0);
    const double l = run_once(ledger_argv, envp.data(), 3);  // three postings
    if (t < 0 || l < 0) {
      state.SkipWithError("a program failed to start or ended unexpectedly");
      return;
    }
    trivial_total += t;
    ledger_total += l;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ledger_ms"] = 1e3 * ledger_total / n;
  state.counters["trivial_ms"] = 1e3 * trivial_total / n;
  state.counters["ratio"] = ledger_total / trivial_total;
  state.counters["excess_ms"] = 1e3 * (ledger_total - trivial_total) / n;
}
BENCHMARK(BM_LedgerStartAgainstTrivial)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
