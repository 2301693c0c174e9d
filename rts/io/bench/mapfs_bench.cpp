// Opening and closing a file through a mapped directory whose list is cached ("$ZKBENCH/f", the
// file in the list's second directory) against opening the same file by its path.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cobkrnm.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"

namespace {

// A started run time and a two-directory list, the file in the second.
struct Fixture {
  std::string root, file;
  Fixture() {
    char pattern[] = "/tmp/zkbench_XXXXXX";
    root = mkdtemp(pattern);
    mkdir((root + "/one").c_str(), 0700);
    mkdir((root + "/two").c_str(), 0700);
    file = root + "/two/f";
    std::fclose(std::fopen(file.c_str(), "wb"));
    cobinit();
    cobputenv(("ZKBENCH=" + root + "/one:" + root + "/two").c_str());
  }
  ~Fixture() {
    std::remove(file.c_str());
    rmdir((root + "/one").c_str());
    rmdir((root + "/two").c_str());
    rmdir(root.c_str());
  }
};
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void open_close(benchmark::State& state, const std::string& name) {
  fixture();
  int error = 0;
  FileNameRecord* record = rt_fname_parse(name.c_str(), -1, &error, kParseCopy);
  for (auto _ : state) {
    int32_t open_error = 0;
    FsHandle* h = rt_fsys_open(nullptr, record, kFsRead, &open_error);
    if (h == nullptr) {
      state.SkipWithError("open failed");
      break;
    }
    h->ops->close(h);
  }
  rt_fname_free(record);
}

void BM_OpenCloseMapped(benchmark::State& state) { open_close(state, "$ZKBENCH/f"); }
void BM_OpenCloseByPath(benchmark::State& state) { open_close(state, fixture().file); }

BENCHMARK(BM_OpenCloseMapped);
BENCHMARK(BM_OpenCloseByPath);

}  // namespace
