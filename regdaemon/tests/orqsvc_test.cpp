// ORQTCP2's service commands (-i, -c, -u, -q) against a stand-in of systemd: a unit folder of the
// test's own and a systemctl double (systemctl_double.sh) that records its calls and answers from
// files, so that each case sets the manager's state and reads back what the program asked of it.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/tests/orqtcp2_child.h"

namespace {

using namespace orqtest;

const std::string kBanner =
    "ORQTCP2 - the service registration daemon of the Veltranique network services.\n"
    "ORQTCP2 Version 4.14.02.17\n";
const std::string kInstalled =
    "ORQTCP2-0109I ORQTCP2 has been successfully installed as a service.\n";
const std::string kAlreadyInstalled = "ORQTCP2-0110W ORQTCP2 is already installed as a service.\n";
const std::string kRemoved = "ORQTCP2-0112I ORQTCP2 has successfully been removed as a service.\n";
const std::string kNotInstalled = "ORQTCP2-0113W ORQTCP2 is not installed as a service.\n";
const std::string kAccessDenied =
    "ORQTCP2-0115E You must have Administrator authority for this operation.\n";
const std::string kNoManager =
    "ORQTCP2-0116W Services are not currently supported on this operating system.\n";
const std::string kShow = "show --property=LoadState,ActiveState,FragmentPath orqtcp2.service";

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(units_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(manager_.c_str(), 0777), 0);
    chmod(manager_.c_str(), 0777);
    chmod(dir_.path.c_str(), 0755);
  }

  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin",
            "ZK_EVENTLOG=" + (dir_ / "events.log"),
            "ORQ_INI=" + (dir_ / "ORQ.INI"),
            "ORQTCP2_SYSTEMCTL=" + systemctl_,
            "ORQTCP2_UNIT_DIR=" + units_,
            "SYSTEMCTL_DOUBLE=" + manager_};
  }
  // Runs the program (after prefix, a command that runs it as another user) to its end.
  int run(const std::vector<std::string>& arguments, std::string* out,
          const std::vector<std::string>& prefix = {}) {
    Child child;
    std::vector<std::string> argv = prefix;
    argv.push_back(ORQTCP2_PATH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!start(&child, argv, environment(), dir_ / "out.txt")) return -2;
    const int code = child.wait();
    *out = child.out();
    return code;
  }
  // The calls the manager got since the last look, one per element.
  std::vector<std::string> calls() {
    const std::string text = read_file(manager_ + "/" + "calls");
    std::remove((manager_ + "/" + "calls").c_str());
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  void set(const std::string& file, const std::string& text = "") {
    write_file(manager_ + "/" + file, text);
  }
  bool has(const std::string& file) const { return access((manager_ + "/" + file).c_str(), F_OK) == 0; }
  std::string unit() const { return read_file(units_ + "/orqtcp2.service"); }
  bool unit_exists() const { return access((units_ + "/orqtcp2.service").c_str(), F_OK) == 0; }

  // The shipped unit running the built program, with extra after its options.
  static std::string expected_unit(const std::string& extra = "") {
    std::string text = read_file(ORQTCP2_UNIT);
    const std::string shipped = "ExecStart=/usr/local/sbin/ORQTCP2 -r";
    const size_t at = text.find(shipped);
    if (at == std::string::npos) return "(no ExecStart in the shipped unit)";
    text.replace(at, shipped.size(),
                 "ExecStart=\"" + std::string(ORQTCP2_PATH) + "\" -r" + extra);
    return text;
  }

  TempDir dir_;
  std::string units_ = dir_ / "units";
  std::string manager_ = dir_ / "manager";
  std::string systemctl_ = SYSTEMCTL_DOUBLE;
};

TEST_F(ServiceTest, InstallQueryAndRemoveGoThroughTheManager) {
  std::string out;
  EXPECT_EQ(run({"-q"}, &out), 0);  // not installed
  EXPECT_EQ(out, "");
  calls();

  // Install: the shipped unit running this program, loaded and enabled, not started.
  EXPECT_EQ(run({"-i"}, &out), 0);
  EXPECT_EQ(out, kBanner + kInstalled);
  EXPECT_EQ(unit(), expected_unit());
  EXPECT_EQ(read_file(manager_ + "/" + "loaded"), expected_unit());
  EXPECT_TRUE(has("enabled"));
  EXPECT_FALSE(has("active"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"is-system-running", kShow,
                                               "--no-ask-password daemon-reload",
                                               "--no-ask-password enable orqtcp2.service"}));
  struct stat status {};
  ASSERT_EQ(stat((units_ + "/orqtcp2.service").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);

  // Twice: the manager knows the unit already; nothing is written or asked of it.
  EXPECT_EQ(run({"-i"}, &out), 0);
  EXPECT_EQ(out, kBanner + kAlreadyInstalled);
  EXPECT_EQ(unit(), expected_unit());
  EXPECT_EQ(calls(), (std::vector<std::string>{"is-system-running", kShow}));

  EXPECT_EQ(run({"-q"}, &out), 1);  // installed, stopped
  set("active");
  EXPECT_EQ(run({"-q"}, &out), 2);  // running
  EXPECT_EQ(out, "");
  calls();

  // Remove a running service in debug mode: each step printed, the banner only once.
  EXPECT_EQ(run({"-d", "-u"}, &out), 0);
  EXPECT_EQ(out, kBanner +
                     "About to remove service.\n"
                     "  Current State: 0x4\n"
                     "stopping service\n"
                     "Service is now inactive\n" +
                     kRemoved);
  EXPECT_EQ(calls(), (std::vector<std::string>{"is-system-running", kShow,
                                               "--no-ask-password stop orqtcp2.service", kShow,
                                               "--no-ask-password disable orqtcp2.service",
                                               "--no-ask-password daemon-reload"}));
  EXPECT_FALSE(unit_exists());
  EXPECT_FALSE(has("loaded"));
  EXPECT_FALSE(has("enabled"));
  EXPECT_FALSE(has("active"));
  EXPECT_EQ(run({"-q"}, &out), 0);

  // Again: not installed, in both modes.
  EXPECT_EQ(run({"-u"}, &out), 0);
  EXPECT_EQ(out, kBanner + kNotInstalled);
  EXPECT_EQ(run({"-d", "-u"}, &out), 0);
  EXPECT_EQ(out, kBanner + "About to remove service.\nService is not installed.\n" + kNotInstalled);
}

TEST_F(ServiceTest, RemovingAStoppedServiceStopsNothing) {
  std::string out;
  ASSERT_EQ(run({"-i"}, &out), 0);
  calls();
  EXPECT_EQ(run({"-u"}, &out), 0);
  EXPECT_EQ(out, kBanner + kRemoved);
  EXPECT_EQ(calls(), (std::vector<std::string>{"is-system-running", kShow,
                                               "--no-ask-password disable orqtcp2.service",
                                               "--no-ask-password daemon-reload"}));
  EXPECT_FALSE(unit_exists());
}

// -c installs the same unit with the daemon in debug mode; what it writes is a unit systemd
// accepts, with the program's path as written.
TEST_F(ServiceTest, DebugInstallRunsTheDaemonWithDAndVerifies) {
  std::string out;
  EXPECT_EQ(run({"-c"}, &out), 0);
  EXPECT_EQ(out, kBanner + kInstalled);
  EXPECT_EQ(unit(), expected_unit(" -d"));
  if (access("/usr/bin/systemd-analyze", X_OK) != 0)
    GTEST_SKIP() << "systemd-analyze is not installed: the unit is not verified";
  const std::string command = "systemd-analyze verify " + units_ + "/orqtcp2.service > " +
                              (dir_ / "verify.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir_ / "verify.txt");
  EXPECT_EQ(read_file(dir_ / "verify.txt"), "");
}

TEST_F(ServiceTest, WithoutAManagerInstallAndRemoveSaySoAndQueryAnswers0) {
  const struct {
    const char* name;
    bool offline;         // the double answers "offline"
    const char* command;  // else the command itself is missing
  } cases[] = {
      {"systemd not running", true, nullptr},
      {"no systemctl", false, "/nonexistent/systemctl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.offline) set("offline");
    if (c.command) systemctl_ = c.command;
    std::string out;
    EXPECT_EQ(run({"-i"}, &out), 0);
    EXPECT_EQ(out, kBanner + kNoManager);
    EXPECT_EQ(run({"-c"}, &out), 0);
    EXPECT_EQ(out, kBanner + kNoManager);
    EXPECT_EQ(run({"-d", "-u"}, &out), 0);
    EXPECT_EQ(out, kBanner + "About to remove service.\n" + kNoManager);
    EXPECT_EQ(run({"-q"}, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(unit_exists());
    std::remove((manager_ + "/" + "offline").c_str());
    systemctl_ = SYSTEMCTL_DOUBLE;
  }
}

// A user who may not write the unit folder is told he lacks the authority, before the manager
// is asked to change anything. Root writes any folder, so as root the case runs as nobody.
TEST_F(ServiceTest, AUnitFolderWeMayNotWriteIsAccessDenied) {
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run as nobody";
    prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  } else {
    chmod(units_.c_str(), 0555);
  }
  set("calls");
  chmod((manager_ + "/" + "calls").c_str(), 0666);
  std::string out;
  EXPECT_EQ(run({"-i"}, &out, prefix), 0);
  EXPECT_EQ(out, kBanner + kAccessDenied);
  EXPECT_FALSE(unit_exists());
  EXPECT_EQ(calls(), std::vector<std::string>{"is-system-running"});

  // An installed service is left as it is.
  write_file(units_ + "/orqtcp2.service", expected_unit());
  set("loaded", expected_unit());
  set("active");
  set("calls");
  chmod((manager_ + "/" + "calls").c_str(), 0666);
  EXPECT_EQ(run({"-u"}, &out, prefix), 0);
  EXPECT_EQ(out, kBanner + kAccessDenied);
  EXPECT_TRUE(unit_exists());
  EXPECT_TRUE(has("active"));
  EXPECT_EQ(calls(), std::vector<std::string>{"is-system-running"});
  EXPECT_EQ(run({"-q"}, &out, prefix), 2);  // asking needs no authority
  chmod(units_.c_str(), 0755);
}

// A step the manager refuses: the failure messages with the code (256 + systemctl's exit
// status), and an install that failed half-way leaves no unit behind.
TEST_F(ServiceTest, AManagerFailureIsReportedWithItsCode) {
  std::string out;
  set("fail-enable", "1");
  EXPECT_EQ(run({"-i"}, &out), 0);
  // The manager's own message (on the error stream) comes first.
  EXPECT_EQ(out, "systemctl double: enable fails\n" + kBanner +
                     "ORQTCP2-0111E Failed to add ORQTCP2 as a service. Failure code = 257.\n");
  EXPECT_FALSE(unit_exists());
  EXPECT_FALSE(has("loaded"));
  EXPECT_EQ(run({"-q"}, &out), 0);
  std::remove((manager_ + "/" + "fail-enable").c_str());

  ASSERT_EQ(run({"-i"}, &out), 0);
  ASSERT_EQ(out, kBanner + kInstalled);
  set("active");
  set("fail-stop", "1");
  EXPECT_EQ(run({"-d", "-u"}, &out), 0);
  EXPECT_EQ(out, kBanner +
                     "About to remove service.\n"
                     "  Current State: 0x4\n"
                     "stopping service\n"
                     "systemctl double: stop fails\n"
                     "ControlService gave error 257\n"
                     "ORQTCP2-0114E Failed to remove ORQTCP2 as a service. Failure code = 257.\n");
  EXPECT_TRUE(unit_exists());
  std::remove((manager_ + "/" + "fail-stop").c_str());

  set("fail-disable", "3");
  EXPECT_EQ(run({"-u"}, &out), 0);
  EXPECT_EQ(out, "systemctl double: disable fails\n" + kBanner +
                     "ORQTCP2-0114E Failed to remove ORQTCP2 as a service. Failure code = 259.\n");
  EXPECT_TRUE(unit_exists());
  std::remove((manager_ + "/" + "fail-disable").c_str());

  set("fail-show", "4");
  EXPECT_EQ(run({"-q"}, &out), 3);  // the query failed
  EXPECT_EQ(run({"-d", "-u"}, &out), 0);
  EXPECT_EQ(out, kBanner +
                     "About to remove service.\nsystemctl double: show fails\n"
                     "OpenService gave error 260\n"
                     "ORQTCP2-0114E Failed to remove ORQTCP2 as a service. Failure code = 260.\n");
}

}  // namespace
