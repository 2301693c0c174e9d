// The services-file update: the entry's place, the disabled entry behind its warning, backups,
// whole long lines, the replaced file's mode and owner, and the cases that change nothing.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/tests/orqtcp2_child.h"
#include "regdaemon/transport/netsupp.h"

namespace {

using orqtest::read_file;
using orqtest::write_file;

const std::string kWarning =
    "# The following socket entry is the registered port of the ORQ network transport.\n"
    "# The ORQ network transport does not work unless the following line is enabled.\n"
    "# zkcobol        86/udp\n"
    "# \n";

class ServicesFileTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "services";
    setenv("ORQ_SERVICES_FILE", file_.c_str(), 1);
  }
  void TearDown() override { unsetenv("ORQ_SERVICES_FILE"); }
  bool exists(const std::string& name) const { return access((dir_ / name).c_str(), F_OK) == 0; }
  // The names in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.path.c_str());
    while (const dirent* e = d ? readdir(d) : nullptr)
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    if (d) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  orqtest::TempDir dir_;
  std::string file_;
};

std::string long_alias_line() {
  // With the line read in 255-character pieces, the piece starting at "x 999/udp" would be
  // taken for a line of port 999 and the entry written into the middle of this one.
  std::string line = "ssh\t\t22/tcp\t";
  while (line.size() < 255) line += 'a';
  line += " x 999/udp";
  while (line.size() < 400) line += 'b';
  return line + "\n";
}

// Standard output of the process read back through a pipe: a file would be held to the size
// limit the failure cases set. The texts are short enough for the pipe's buffer.
class StdoutPipe {
 public:
  StdoutPipe() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (pipe(pipe_) == 0) dup2(pipe_[1], STDOUT_FILENO);
  }
  ~StdoutPipe() { text(); }
  // What was written since the start; standard output is put back.
  std::string text() {
    if (saved_ < 0) return taken_;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    close(pipe_[1]);
    char block[256];
    ssize_t n;
    while ((n = read(pipe_[0], block, sizeof block)) > 0) taken_.append(block, size_t(n));
    close(pipe_[0]);
    return taken_;
  }

 private:
  int saved_ = -1;
  int pipe_[2] = {-1, -1};
  std::string taken_;
};

struct Case {
  const char* what;
  std::string before;
  std::string after;
};

TEST_F(ServicesFileTest, AddsOrDisablesTheEntryAndKeepsTheOldFile) {
  const std::string entry = "zkcobol\t\t86/udp\n";
  const Case cases[] = {
      {"between 80 and 88", "# head\nhttp\t80/tcp www\nkerberos\t88/udp\n",
       "# head\nhttp\t80/tcp www\n" + entry + "kerberos\t88/udp\n"},
      {"another service owns the port", "http 80/tcp\nother\t86/udp\nkerberos 88/udp\n",
       "http 80/tcp\n" + kWarning + "other\t86/udp\nkerberos 88/udp\n"},
      {"the name has another port", "zkcobol 87/udp\n", kWarning + "zkcobol 87/udp\n"},
      {"already present", "http 80/tcp\nzkcobol  86/udp\nx 90/tcp\n",
       "http 80/tcp\nzkcobol  86/udp\nx 90/tcp\n"},
      {"appended after the last line, even without its line end", "http 80/tcp",
       "http 80/tcp\n" + entry},
      {"a long line stays whole", long_alias_line() + "http 80/tcp\nkerberos 88/udp\n",
       long_alias_line() + "http 80/tcp\n" + entry + "kerberos 88/udp\n"},
      {"comments and blank lines are copied", "#86/udp comment\n\n  \nk 88/udp\n",
       "#86/udp comment\n\n  \n" + entry + "k 88/udp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -f " + dir_.path + "/*").c_str());
    write_file(file_, c.before);
    ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
    EXPECT_EQ(update_services_file(), 0);
    EXPECT_EQ(read_file(file_), c.after);
    EXPECT_EQ(read_file(dir_ / "services.bak"), c.before);
    struct stat status {};
    ASSERT_EQ(stat(file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_FALSE(exists("services.bk1")) << "the new file is not left behind";
  }
}

TEST_F(ServicesFileTest, TheOldFileTakesTheNextBackupAndNoOtherIsTouched) {
  struct Rotation {
    int present;         // .bak and .bk1 up to .bk<present - 1> exist
    const char* backup;  // where the old file ends
    const char* gone;    // a backup the update deletes, or null
  };
  for (const Rotation r : {Rotation{8, "services.bk8", nullptr},
                           Rotation{9, "services.bk9", "services.bk8"}}) {
    SCOPED_TRACE(r.backup);
    std::system(("rm -f " + dir_.path + "/*").c_str());
    write_file(file_, "old\t1/tcp\n");
    std::vector<std::string> kept;
    for (int i = 0; i < r.present; ++i) {
      kept.push_back(i == 0 ? "services.bak" : "services.bk" + std::to_string(i));
      write_file(dir_ / kept.back(), "b" + std::to_string(i));
    }
    if (r.gone) kept.pop_back();
    EXPECT_EQ(update_services_file(), 0);
    EXPECT_EQ(read_file(dir_ / r.backup), "old\t1/tcp\n");
    if (r.gone) {
      EXPECT_FALSE(exists(r.gone));
    }
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(read_file(dir_ / kept[i]), "b" + std::to_string(i)) << kept[i];
    EXPECT_EQ(read_file(file_), "old\t1/tcp\nzkcobol\t\t86/udp\n");
    std::vector<std::string> names = entries();
    EXPECT_EQ(names.size(), kept.size() + 2) << "no temporary file is left behind";
  }
}

TEST_F(ServicesFileTest, BackupNamesTakeTheExtensionOff) {
  char* name = backup_name((dir_.path + "/").c_str(), "services");
  EXPECT_EQ(std::string(name), dir_ / "services.bak");
  std::free(name);
  write_file(dir_ / "svc.txt", "a 80/tcp\n");
  setenv("ORQ_SERVICES_FILE", (dir_ / "svc.txt").c_str(), 1);
  EXPECT_EQ(update_services_file(), 0);
  EXPECT_TRUE(exists("svc.bak"));
}

TEST_F(ServicesFileTest, ALinkUpdatesItsTargetAndStaysALink) {
  write_file(dir_ / "real", "a 80/tcp\n");
  ASSERT_EQ(symlink((dir_ / "real").c_str(), file_.c_str()), 0);
  EXPECT_EQ(update_services_file(), 0);
  struct stat status {};
  ASSERT_EQ(lstat(file_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(read_file(dir_ / "real"), "a 80/tcp\nzkcobol\t\t86/udp\n");
  EXPECT_TRUE(exists("real.bak"));
}

TEST_F(ServicesFileTest, AMissingFileAnswers0AndAnUnsetSettingAnswers1) {
  StdoutPipe printed;
  EXPECT_EQ(update_services_file(), 0);
  EXPECT_FALSE(exists("services"));
  EXPECT_FALSE(exists("services.bak"));
  unsetenv("ORQ_SERVICES_FILE");
  write_file(file_, "a 80/tcp\n");
  EXPECT_EQ(update_services_file(), 1);
  EXPECT_EQ(read_file(file_), "a 80/tcp\n");
  EXPECT_FALSE(exists("services.bak"));
  EXPECT_EQ(printed.text(), "") << "neither case is a failed step";
}

// Each failed step says which on standard output, answers 1 and leaves the file whole.
TEST_F(ServicesFileTest, AFailedStepSaysWhichAndLeavesTheFileWhole) {
  struct Step {
    rlim_t file_size;  // the largest file the update may write
    const char* text;
    std::vector<std::string> left;
  };
  // The backup takes 9 bytes, the new file 25.
  const Step steps[] = {
      {4, "Failed To Backup Services File\n", {"services"}},
      {16, "Failed To Add Socket\n", {"services", "services.bak"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    std::system(("rm -f " + dir_.path + "/*").c_str());
    write_file(file_, "a 80/tcp\n");
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = step.file_size;
    StdoutPipe printed;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = update_services_file();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(printed.text(), step.text);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(read_file(file_), "a 80/tcp\n");
    if (step.left.size() > 1) {
      EXPECT_EQ(read_file(dir_ / "services.bak"), "a 80/tcp\n");
    }
    EXPECT_EQ(entries(), step.left) << "a partial backup or new file is removed";
  }
}

// A file that cannot be replaced (here: immutable) keeps its old contents; the backup stays.
TEST_F(ServicesFileTest, AFileThatCannotBeReplacedSaysSo) {
  write_file(file_, "a 80/tcp\n");
  const int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool marked = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!marked) {
    close(fd);
    GTEST_SKIP() << "the file system or the user cannot mark a file immutable";
  }
  StdoutPipe out;
  const int result = update_services_file();
  const std::string printed = out.text();
  flags &= ~FS_IMMUTABLE_FL;
  EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
  close(fd);
  EXPECT_EQ(printed, "Failed To Create New Services File\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read_file(file_), "a 80/tcp\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"services", "services.bak"}))
      << "the new file is removed";
}

TEST_F(ServicesFileTest, TheOwnerIsKeptOrTheFileIsLeftAlone) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  // Root updates nobody's file: the new file is nobody's too.
  write_file(file_, "a 80/tcp\n");
  ASSERT_EQ(chown(file_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(update_services_file(), 0);
  struct stat status {};
  ASSERT_EQ(stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, nobody->pw_uid);
  EXPECT_EQ(status.st_gid, nobody->pw_gid);

  // nobody may write the directory but cannot give root's file its owner back: nothing replaced.
  std::system(("rm -f " + dir_.path + "/*").c_str());
  write_file(file_, "a 80/tcp\n");
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  ASSERT_EQ(chown(dir_.path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
      _exit(90);
    _exit(update_services_file());
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 1);
  ASSERT_EQ(chown(dir_.path.c_str(), 0, 0), 0);
  ASSERT_EQ(stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(read_file(file_), "a 80/tcp\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"services", "services.bak"}))
      << "the temporary file is removed";
}

}  // namespace
