// DISPLAY of 80-byte lines with no screen (standard output on /dev/null) against the C library
// writing the same lines to the same stream: buffered, and flushed after each line as the
// character-stream terminal does. A DISPLAY made of two writes (the text, then its line end)
// shows what joining them into one saves.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cobgenacc.h"
#include "cobkrnm.h"

namespace {

// Standard output goes to /dev/null while a benchmark runs; the report is written after it.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

std::string& line() {
  static std::string text = [] {
    cobinit();
    std::string t(80, ' ');
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('A' + i % 26);
    return t;
  }();
  return text;
}

void BM_Display(benchmark::State& state) {
  std::string& text = line();
  QuietStdout quiet;
  for (auto _ : state) _zKgF805(text.data(), static_cast<int32_t>(text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 81);
}

void BM_DisplayAsTwoWrites(benchmark::State& state) {
  std::string& text = line();
  char line_end[] = "\n";
  QuietStdout quiet;
  for (auto _ : state) {
    _zKgF806(text.data(), static_cast<int32_t>(text.size()));
    _zKgF806(line_end, 1);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 81);
}

void BM_Fwrite(benchmark::State& state) {
  const std::string text = line() + "\n";
  QuietStdout quiet;
  for (auto _ : state) std::fwrite(text.data(), 1, text.size(), stdout);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 81);
}

void BM_FwriteFlushed(benchmark::State& state) {
  const std::string text = line() + "\n";
  QuietStdout quiet;
  for (auto _ : state) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 81);
}

BENCHMARK(BM_Display);
BENCHMARK(BM_DisplayAsTwoWrites);
BENCHMARK(BM_Fwrite);
BENCHMARK(BM_FwriteFlushed);

}  // namespace
