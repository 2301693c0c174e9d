// fmtgen's speed: both phases in this process, through the driver's calls by name, over a
// generated format set of 20 members of 500 lines each (input and output message fields, device
// fields and literals, PF keys, a cursor), beside the time DBX42SEQ alone takes to deliver the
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
constexpr int kLines = 500;
// What each member holds fits the format set's limits across 20 members (the DOF's 1,024 control
// strings, the blocks' 1,024 literals): 24 device fields mapped to an input and an output field,
// 24 device literals, 24 input and 26 output literal fields, PF keys, a cursor. Statements run
// over three lines as continued source does; comment lines make up the 500.
constexpr int kFields = 24, kInputLiterals = 24, kOutputLiterals = 26;

struct Set {
  std::string dir;
  std::vector<std::string> sources;
  uint64_t lines = 0;
};

std::string member_text(int member, uint64_t* lines) {
  std::vector<std::string> body;
  char buf[96];
  // A statement over several lines: column 72 marks the continuation, the next line goes on in
  // column 16.
  auto statement = [&](std::initializer_list<std::string> parts) {
    size_t i = 0;
    for (const std::string& p : parts) {
      std::string text = i == 0 ? p : std::string(15, ' ') + p;
      if (++i < parts.size()) {
        text.resize(71, ' ');
        text += 'X';
      }
      body.push_back(text);
    }
  };
  body.push_back("MSGI     MSG   TYPE=INPUT");
  body.push_back("         SEG");
  body.push_back("         MFLD  PFKIN,LTH=2");
  for (int i = 1; i <= kFields; ++i) {
    std::snprintf(buf, sizeof buf, "         MFLD  F%03d,", i);
    statement({buf, "LTH=6,", "JUST=L"});
  }
  for (int i = 1; i <= kInputLiterals; ++i) {
    std::snprintf(buf, sizeof buf, "         MFLD  'I%d',", i % 10);
    statement({buf, "LTH=2,", "JUST=L"});
  }
  body.push_back("         MSGEND");
  body.push_back("MSGO     MSG   TYPE=OUTPUT,NXT=MSGI");
  body.push_back("         SEG");
  for (int i = 1; i <= kFields; ++i) {
    std::snprintf(buf, sizeof buf, "         MFLD  F%03d,", i);
    statement({buf, "LTH=6,", "JUST=L"});
  }
  for (int i = 1; i <= kOutputLiterals; ++i) {
    std::snprintf(buf, sizeof buf, "         MFLD  'MEMBER%02d L%02d',", member, i);
    statement({buf, "LTH=12,", "JUST=L"});
  }
  body.push_back("         MSGEND");
  body.push_back("FMTB     FMT");
  statement({"         DEV   TYPE=(3270,2),", "PFK=(PFKIN,'01',NEXTPP,'03')"});
  body.push_back("PAGE1    DPAGE CURSOR=((1,2))");
  // Six pairs of a literal (4) and a field (6) a line, from line 2, each behind the attribute
  // byte of the one before.
  for (int i = 0; i < kFields; ++i) {
    const int row = i / 6 + 2, column = (i % 6) * 12 + 2;
    std::snprintf(buf, sizeof buf, "         DFLD  'L%03d',", i + 1);
    const std::string literal = buf;
    std::snprintf(buf, sizeof buf, "POS=(%d,%d),", row, column);
    statement({literal, buf, "ATTR=(PROT,HI)"});
    std::snprintf(buf, sizeof buf, "F%03d     DFLD  POS=(%d,%d),", i + 1, row, column + 5);
    statement({buf, "LTH=6,", "ATTR=(MOD)"});
  }
  body.push_back("         FMTEND");
  std::string s;
  for (size_t i = body.size(); i < kLines; ++i) {
    std::snprintf(buf, sizeof buf, "*  member %d of the fmtgen benchmark, comment %zu\n", member, i);
    s += buf;
  }
  for (const std::string& l : body) s += l + "\n";
  *lines += kLines > body.size() ? kLines : body.size();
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
      std::ofstream(name) << member_text(m, &s.lines);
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
