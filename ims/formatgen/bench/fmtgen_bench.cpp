// fmtgen's speed: both phases in this process, through the driver's calls by name, over a
// generated format set of 20 members of 500 lines each (input and output message fields, device
// fields with literals, PF keys, a cursor), beside the time DBX42SEQ alone takes to deliver the
// same lines, measured in the same run. The goal: at most 20 times the reader's time per line;
// the ratio is printed after the benchmarks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cobcall.h"
#include "cobinit.h"
#include "ims/formatgen/fmtdrive.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMembers = 20;
constexpr int kFields = 122;  // 4 x 122 + 12 = 500 lines a member

struct Set {
  std::string dir;
  std::vector<std::string> sources;
  uint64_t lines = 0;
};

std::string member_text(uint64_t* lines) {
  std::string s;
  auto line = [&](const std::string& l) {
    s += l + "\n";
    ++*lines;
  };
  char buf[80];
  line("* generated member of the fmtgen benchmark");
  line("MSGI     MSG   TYPE=INPUT");
  line("         SEG");
  line("         MFLD  PFKIN,LTH=2");
  for (int i = 1; i <= kFields; ++i) {
    std::snprintf(buf, sizeof buf, "         MFLD  F%03d,LTH=6", i);
    line(buf);
  }
  line("         MSGEND");
  line("MSGO     MSG   TYPE=OUTPUT,NXT=MSGI");
  line("         SEG");
  for (int i = 1; i <= kFields; ++i) {
    std::snprintf(buf, sizeof buf, "         MFLD  F%03d,LTH=6", i);
    line(buf);
  }
  line("         MSGEND");
  line("FMTB     FMT");
  line("         DEV   TYPE=(3270,2),PFK=(PFKIN,'01',NEXTPP,'03')");
  line("PAGE1    DPAGE CURSOR=((1,2))");
  // Six pairs of a literal (4) and a field (6) a line, from line 2, each behind the attribute
  // byte of the one before.
  for (int i = 0; i < kFields; ++i) {
    const int row = i / 6 + 2, column = (i % 6) * 12 + 2;
    std::snprintf(buf, sizeof buf, "         DFLD  'L%03d',POS=(%d,%d)", i + 1, row, column);
    line(buf);
    std::snprintf(buf, sizeof buf, "F%03d     DFLD  POS=(%d,%d),LTH=6", i + 1, row, column + 5);
    line(buf);
  }
  line("         FMTEND");
  return s;
}

Set& format_set() {
  static Set set = [] {
    Set s;
    char dir[] = "/tmp/fmtgen_bench_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    s.dir = dir;
    fs::create_directory(s.dir + "/out");
    for (int m = 1; m <= kMembers; ++m) {
      const std::string name = s.dir + "/page" + std::to_string(m) + ".mfs";
      std::ofstream(name) << member_text(&s.lines);
      s.sources.push_back(name);
    }
    setenv("COBPATH", FMTGEN_LAYOUT_DIR, 1);
    setenv("dd_ZKS370_MSG", FMTGEN_LAYOUT_DIR "/ZKS370.MSG", 1);
    setenv("MFS_TESTING", "Y", 1);
    cobinit();
    return s;
  }();
  return set;
}

// The phases' console lines go to /dev/null while a run is timed.
struct Quiet {
  int saved;
  Quiet() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

double g_generate_ns = 0, g_read_ns = 0;  // per line, of the last run of each

double per_line(std::chrono::steady_clock::duration d, uint64_t runs, uint64_t lines) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) /
         static_cast<double>(runs * lines);
}

void BM_FmtgenFormatSet(benchmark::State& state) {
  Set& set = format_set();
  mfs::FmtDriveOptions options;
  options.sources = set.sources;
  options.member = "BENCH";
  options.outdir = set.dir + "/out";
  std::chrono::steady_clock::duration total{};
  uint64_t runs = 0;
  int rc = 0;
  for (auto _ : state) {
    Quiet quiet;
    const auto start = std::chrono::steady_clock::now();
    rc = mfs::fmt_drive_run(options);
    total += std::chrono::steady_clock::now() - start;
    ++runs;
  }
  if (rc > 4) state.SkipWithError("the format set did not generate");
  g_generate_ns = per_line(total, runs, set.lines);
  state.counters["ns_per_line"] = g_generate_ns;
  state.counters["exit"] = rc;
  state.SetItemsProcessed(static_cast<int64_t>(runs * set.lines));
}

void BM_ReaderAlone(benchmark::State& state) {
  Set& set = format_set();
  unsigned char unit[8] = {1}, function[8], status[2], line[142], name[79], length[8] = {72};
  auto call = [&](const char* f, unsigned char* item) {
    std::memset(function, ' ', sizeof function);
    std::memcpy(function, f, std::strlen(f));
    void* argv[] = {unit, function, status, item, length};
    cobcall("DBX42SEQ", 5, argv);
  };
  std::chrono::steady_clock::duration total{};
  uint64_t runs = 0, read = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& s : set.sources) {
      std::memset(name, ' ', sizeof name);
      std::memcpy(name, s.data(), s.size());
      call("OPEN", name);
      for (;;) {
        call("READ", line);
        if (status[0] != '0' || status[1] != '0') break;
        ++read;
      }
      call("CLOS", name);
    }
    total += std::chrono::steady_clock::now() - start;
    ++runs;
  }
  if (read != runs * set.lines) state.SkipWithError("the reader did not deliver every line");
  g_read_ns = per_line(total, runs, set.lines);
  state.counters["ns_per_line"] = g_read_ns;
  state.SetItemsProcessed(static_cast<int64_t>(runs * set.lines));
}

BENCHMARK(BM_FmtgenFormatSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_generate_ns > 0 && g_read_ns > 0) {
    std::printf("fmtgen %.0f ns per source line, DBX42SEQ alone %.0f ns: ratio %.1f (goal: 20 at most)\n",
                g_generate_ns, g_read_ns, g_generate_ns / g_read_ns);
  }
  fs::remove_all(format_set().dir);
  return 0;
}
