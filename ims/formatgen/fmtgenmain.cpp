// fmtgen, the MFS generation command (fmtdrive.h): reads its arguments, points the message
// services at the message file beside it when dd_ZKS370_MSG is unset, runs the driver and ends
// the run unit with the driver's exit code. The modules it calls are found beside it by the
// run time's program search.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cobexit.h"
#include "ims/formatgen/fmtdrive.h"

namespace {

// The message file beside the executable, for a run from any directory.
void message_file() {
  if (std::getenv("dd_ZKS370_MSG")) return;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return;
  path.resize(slash + 1);
  path += "ZKS370.MSG";
  setenv("dd_ZKS370_MSG", path.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  mfs::FmtDriveOptions options;
  std::string error;
  const int rc = mfs::fmt_drive_args(argc, argv, options, error);
  if (rc == mfs::kDriveHelp) {
    std::fputs(mfs::fmt_drive_help(), stdout);
    return 0;
  }
  if (rc != 0) {
    std::fprintf(stderr, "fmtgen: %s\n", error.c_str());
    return rc;
  }
  message_file();
  std::fflush(stdout);
  cobexit(mfs::fmt_drive_run(options));
}
