// The program ORQTCP2 run as a child inside a network namespace of the test's own with lo alone,
// so nothing it sends leaves the machine: its options, its start-up failures, its conversation
// with systemd, the allow list against the running program and its reload, the stop that loses
// nothing, a flood of random datagrams, the hand-over to the directory server, and who may
// share the port of a daemon bound to one address.
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/orqnames.h"
#include "regdaemon/tests/orqtcp2_child.h"
#include "testing/netns.h"

namespace {

using namespace orqtest;

constexpr uint16_t kPort = 4086;
const std::string kBanner =
    "ORQTCP2 - the service registration daemon of the Veltranique network services.\n"
    "ORQTCP2 Version 4.14.02.17\n";

class Orqtcp2Test : public testing::Test {
 protected:
  void SetUp() override { NETNS_OR_SKIP(netns::enter()); }

  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ZK_EVENTLOG=" + (dir_ / "events.log"),
                                    "ORQ_INI=" + (dir_ / "ORQ.INI"),
                                    "NOTIFY_SOCKET=" + notify_.path};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  // Runs the program with arguments to its end: its exit code, its output in *out.
  int run(const std::vector<std::string>& arguments, std::string* out,
          const std::vector<std::string>& extra = {"ORQTCP2_PORT=4086"},
          const std::string& program = ORQTCP2_PATH) {
    Child child;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!start(&child, argv, environment(extra), dir_ / "out.txt")) return -2;
    const int code = child.wait();
    *out = child.out();
    return code;
  }
  // Starts the daemon and waits for its READY=1.
  void start_daemon(Child* child, const std::vector<std::string>& arguments = {},
                    const std::vector<std::string>& extra = {"ORQTCP2_PORT=4086"},
                    const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(ORQTCP2_PATH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_TRUE(start(child, argv, environment(extra), dir_ / "daemon.txt"));
    ASSERT_EQ(notify_.next(), "READY=1") << child->out();
  }
  std::string events() const { return read_file(dir_ / "events.log"); }

  TempDir dir_;
  NotifySocket notify_{dir_ / "notify"};
};

// ---- Options -------------------------------------------------------------------------------------

TEST_F(Orqtcp2Test, OptionsPrintTheirTextsAndExitCodes) {
  const std::string usage =
      kBanner.substr(0, kBanner.find('\n')) + " \nORQTCP2 Version 4.14.02.17 \n" +
      "ORQTCP2-0102I Usage: \n"
      "\t-v  Show version information. \n"
      "\t-d  Show debug information. \n"
      "\t-n  Bind to specific adapter e.g. -n 192.0.2.10 \n"
      "\t-dn Bind to specific adapter and show debug information. \n"
      "\t-r  Refuse access to remote administrators. \n"
      "\t-i  Install ORQTCP2 as a service: do not show debug console. \n"
      "\t-c  Install ORQTCP2 as a service: show debug console. \n"
      "\t-u  Remove ORQTCP2 as a service. \n"
      "All options are mutually exclusive. \n";
  // The service options against a manager that is not there (the systemctl command missing);
  // with a manager they are tested in orqsvc_test.
  const std::string no_manager =
      kBanner + "ORQTCP2-0116W Services are not currently supported on this operating system.\n";
  const struct {
    std::vector<std::string> arguments;
    int code;
    std::string out;
  } cases[] = {
      // Asked for: the usage and 0.
      {{"-x"}, 0, usage},
      {{"/?"}, 0, usage},
      {{"-?"}, 0, usage},
      // A mistake: the usage and a code a script can tell from success.
      {{"-z"}, 2, usage},
      {{"plain"}, 2, usage},
      {{"-"}, 2, usage},
      {{"-r", "word"}, 2, usage},
      {{"-r", "-Z"}, 2, usage},
      {{"-v"}, 0, kBanner},
      {{"/V"}, 0, kBanner},
      {{"-i"}, 0, no_manager},
      {{"-c"}, 0, no_manager},
      {{"-u"}, 0, no_manager},
      {{"-d", "-u"}, 0, kBanner + "About to remove service.\n" + no_manager.substr(kBanner.size())},
      {{"-q"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::string out;
    EXPECT_EQ(run(c.arguments, &out, {"ORQTCP2_PORT=4086", "ORQTCP2_SYSTEMCTL=/nonexistent/systemctl"}),
              c.code);
    EXPECT_EQ(out, c.out);
  }
}

// ---- Start-up --------------------------------------------------------------------------------------

TEST_F(Orqtcp2Test, StartUpFailuresEndWithTheirMessageAndExit1) {
  std::string out;
  EXPECT_EQ(run({"-n", "bogus"}, &out), 1);
  EXPECT_EQ(out, kBanner +
                     "ORQTCP2-0122E ORQTCP2 could not open a network connection, check your "
                     "system status.\n");
  EXPECT_NE(events().find("zk_ORQTCP2 error: ORQTCP2-0122E"), std::string::npos) << events();

  const int held = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kPort);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  EXPECT_EQ(run({}, &out), 1);
  EXPECT_NE(out.find("ORQTCP2-0120E"), std::string::npos) << out;
  close(held);

  // No port at all: the services file holds another service on 86.
  write_file(dir_ / "services", "other 86/udp\n");
  EXPECT_EQ(run({}, &out, {"ORQ_SERVICES_FILE=" + (dir_ / "services")}), 1);
  EXPECT_EQ(out, "ORQTCP2-0118E ORQTCP2 could not find port number for zkcobol in the 'services' "
                 "file.\n");

  // A port setting that is no port: refused the same way, its value named; never bound as
  // 99999 cut to 16 bits (34463) or as the digits before the letters (4086).
  for (const std::string value : {"99999", "4086abc", "0", "65536", "nosuchservice"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(run({}, &out, {"ORQTCP2_PORT=" + value, "ORQ_SERVICES_FILE=" + (dir_ / "services")}),
              1);
    EXPECT_EQ(out, "ORQTCP2_PORT is \"" + value +
                       "\": not a port number from 1 to 65535 nor a known service name.\n"
                       "ORQTCP2-0118E ORQTCP2 could not find port number for zkcobol in the "
                       "'services' file.\n");
    EXPECT_NE(events().find("ORQTCP2_PORT is \"" + value + "\""), std::string::npos) << events();
  }
}

TEST_F(Orqtcp2Test, AsNobodyPort86NeedsTheCapability) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  chmod(dir_.path.c_str(), 0777);
  const std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid=nobody",
                                           "--regid=nogroup", "--clear-groups"};
  std::string out;
  {
    Child child;
    std::vector<std::string> argv = nobody;
    argv.push_back(ORQTCP2_PATH);
    ASSERT_TRUE(start(&child, argv, environment({"ORQTCP2_PORT=86"}), dir_ / "out.txt"));
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(child.out().find("ORQTCP2-0121E"), std::string::npos) << child.out();
  }
  std::vector<std::string> capable = nobody;
  capable.push_back("--inh-caps=+net_bind_service");
  capable.push_back("--ambient-caps=+net_bind_service");
  Child child;
  start_daemon(&child, {}, {"ORQTCP2_PORT=86"}, capable);
  Client client("127.0.0.1", 86);
  client.send(word(kReqExistence));
  EXPECT_EQ(client.status(), kAlive);
  // Real-time scheduling refused: it runs on at normal priority without a word.
  EXPECT_EQ(sched_getscheduler(child.pid) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
  EXPECT_EQ(child.out(), "");
}

TEST_F(Orqtcp2Test, AServicesFileWithoutTheEntryGainsItAndTheDaemonRunsOn86) {
  write_file(dir_ / "services", "http 80/tcp\nkerberos 88/udp\n");
  Child child;
  start_daemon(&child, {}, {"ORQ_SERVICES_FILE=" + (dir_ / "services")});
  EXPECT_EQ(read_file(dir_ / "services"), "http 80/tcp\nzkcobol\t\t86/udp\nkerberos 88/udp\n");
  Client client("127.0.0.1", 86);
  client.send(word(kReqExistence));
  EXPECT_EQ(client.status(), kAlive);
}

// ---- systemd and signals ---------------------------------------------------------------------------

TEST_F(Orqtcp2Test, TellsSystemdOfReadyReloadAndStop) {
  Child child;
  start_daemon(&child);
  EXPECT_NE(events().find("zk_ORQTCP2 information: ORQTCP2 started on port 4086, address any"),
            std::string::npos)
      << events();
  kill(child.pid, SIGHUP);
  EXPECT_EQ(notify_.next(), "RELOADING=1");
  EXPECT_EQ(notify_.next(), "READY=1");
  kill(child.pid, SIGTERM);
  EXPECT_EQ(notify_.next(), "STOPPING=1");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_NE(events().find("ORQTCP2 stopped"), std::string::npos) << events();
}

// Whether this process may use real-time scheduling: a child tries.
bool real_time_allowed() {
  const pid_t child = fork();
  if (child == 0) {
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    _exit(sched_setscheduler(0, SCHED_RR, &parameter) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Started by systemd (NOTIFY_SOCKET set), the daemon is in service mode: it says so in debug
// mode and reports its states; run by hand it does neither. Either way it asks for the lowest
// round-robin real-time priority, which it gets where the system allows it.
TEST_F(Orqtcp2Test, KnowsWhenSystemdStartedItAndAsksForRealTime) {
  const int policy = real_time_allowed() ? SCHED_RR : SCHED_OTHER;
  {
    Child child;
    start_daemon(&child, {"-d"});
    EXPECT_NE(child.out().find("Starting ORQTCP2 as a service...\n"), std::string::npos)
        << child.out();
    EXPECT_EQ(sched_getscheduler(child.pid) & ~SCHED_RESET_ON_FORK, policy);
    sched_param parameter{};
    ASSERT_EQ(sched_getparam(child.pid, &parameter), 0);
    if (policy == SCHED_RR) {
      EXPECT_EQ(parameter.sched_priority, sched_get_priority_min(SCHED_RR));
    }
    kill(child.pid, SIGTERM);
    EXPECT_EQ(notify_.next(), "STOPPING=1");
    EXPECT_EQ(child.wait(), 0);
  }
  Child child;
  ASSERT_TRUE(start(&child, {ORQTCP2_PATH, "-d"},
                    {"PATH=/usr/bin:/bin", "ZK_EVENTLOG=" + (dir_ / "events.log"),
                     "ORQ_INI=" + (dir_ / "ORQ.INI"), "ORQTCP2_PORT=4086"},
                    dir_ / "by-hand.txt"));
  // Without readiness notes, ready is when it answers; a datagram sent before the bind is lost.
  Client client("127.0.0.1", kPort);
  int64_t answer = -1;
  for (int tries = 0; tries < 200 && answer != kAlive; ++tries) {
    client.send(word(kReqExistence));
    const std::vector<unsigned char> bytes = client.receive(100);
    if (bytes.size() >= 4) answer = get_be32(bytes.data());
  }
  ASSERT_EQ(answer, kAlive) << child.out();
  EXPECT_EQ(child.out().find("as a service"), std::string::npos) << child.out();
  EXPECT_EQ(sched_getscheduler(child.pid) & ~SCHED_RESET_ON_FORK, policy);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(Orqtcp2Test, TheAllowListHoldsAgainstTheRunningProgramAndReloads) {
  Child child;
  start_daemon(&child);
  Client local("127.0.0.1", kPort);
  Client other("127.0.0.2", kPort);
  local.send(register_request(kReqRegister, "HELD", 100, 5000));
  ASSERT_EQ(local.status(), kRegistered);

  other.send(register_request(kReqRegister, "OTHER", 200, 6000));
  EXPECT_EQ(other.status(), kNoRoom);
  other.send(register_request(kReqDeregister, "HELD", 100, 5000));
  EXPECT_EQ(other.status(), kNotDeregistered);
  const std::vector<Listed> refused = listing(other);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].pid, ~0u);
  EXPECT_EQ(refused[0].name, "");

  write_file(dir_ / "ORQ.INI", "[orqtcp-base]\nORQTCP2_REGISTER_FROM=127.0.0.2\n");
  kill(child.pid, SIGHUP);
  EXPECT_EQ(notify_.next(), "RELOADING=1");
  EXPECT_EQ(notify_.next(), "READY=1");
  other.send(register_request(kReqRegister, "OTHER", 200, 6000));
  EXPECT_EQ(other.status(), kRegistered);
  std::vector<std::string> names;
  for (const Listed& entry : listing(local)) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"HELD", "OTHER"}));

  const std::string log = events();
  EXPECT_NE(log.find("refused requests"), std::string::npos) << log;
  EXPECT_NE(log.find("the last from 127.0.0.2 for \"OTHER\""), std::string::npos) << log;
  EXPECT_NE(log.find("ORQTCP2 reloaded its settings"), std::string::npos) << log;
}

TEST_F(Orqtcp2Test, SigtermAnswersWhatIsQueuedAndEveryPendingSearch) {
  Child child;
  start_daemon(&child);
  Client searcher("127.0.0.1", kPort);
  searcher.send(service_request("NOWHERE"));
  Client probe("127.0.0.1", kPort);
  probe.send(word(kReqExistence));
  ASSERT_EQ(probe.status(), kAlive);  // the search is pending now

  Client client("127.0.0.1", kPort);
  for (int i = 0; i < 50; ++i)
    client.send(register_request(kReqRegister, "NAME" + std::to_string(i), 1000 + i, 7000));
  kill(child.pid, SIGTERM);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(client.status(), kRegistered) << i;
  EXPECT_EQ(searcher.receive(), word(kNotFound));
  EXPECT_EQ(child.wait(), 0);
}

// A flood of random datagrams from a sender that may not register: the daemon keeps answering and
// its table is what it was.
TEST_F(Orqtcp2Test, RandomDatagramsLeaveTheTableAsItWas) {
  Child child;
  start_daemon(&child);
  Client local("127.0.0.1", kPort);
  struct Held {
    std::string name;
    uint32_t pid, port;
  };
  const Held held[] = {{"ALPHA", 11, 5001}, {"BETA", 12, 5002}, {"GAMMA", 13, 5003}};
  for (const Held& h : held) {
    local.send(register_request(kReqRegister, h.name, h.pid, h.port));
    ASSERT_EQ(local.status(), kRegistered);
  }

  Client noise("127.0.0.2", kPort);
  std::mt19937 random(20261215);
  const uint32_t types[] = {kReqRegister, kReqDeregister, kReqService,   kReqExistence,
                            kReqSearch,   kReqReply,      kReqDebugInfo, 0x12345678};
  std::vector<unsigned char> bytes(65507);
  for (int i = 0; i < 100000; ++i) {
    size_t length = i <= 1100 ? static_cast<size_t>(i) : random() % 1101;
    const bool large = i % 997 == 0;
    if (large) length = 1101 + random() % (65507 - 1100);
    for (size_t k = 0; k < length; ++k) bytes[k] = static_cast<unsigned char>(random());
    if (length >= 4 && random() % 8 != 0) put_be32(bytes.data(), types[random() % 8]);
    noise.send(bytes.data(), length);
    // The probes keep the daemon's receive queue short: UDP drops what overflows it, the probe
    // too. A large datagram alone fills a good part of it.
    if (i % 50 == 49 || large) {
      local.send(word(kReqExistence));
      ASSERT_EQ(local.status(), kAlive) << "after " << i + 1 << "\n" << child.out();
    }
  }
  local.send(word(kReqExistence));
  EXPECT_EQ(local.status(), kAlive);
  std::vector<Listed> listed = listing(local);
  std::sort(listed.begin(), listed.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  ASSERT_EQ(listed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(listed[i].name, held[i].name);
    EXPECT_EQ(listed[i].pid, held[i].pid);
    EXPECT_EQ(listed[i].port, held[i].port);
    local.send(service_request(held[i].name));
    const std::vector<unsigned char> answer = local.receive();
    ASSERT_EQ(answer.size(), kServiceAnswerSize);
    EXPECT_EQ(get_be32(answer.data()), 0u);
    EXPECT_EQ(get_be32(answer.data() + 12), held[i].port);
  }
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(), 0);
}

// ---- The directory server --------------------------------------------------------------------------

TEST_F(Orqtcp2Test, ADirectoryServerBesideTheProgramTakesOver) {
  const std::string copy = dir_ / "ORQTCP2";
  ASSERT_EQ(std::system(("cp " + std::string(ORQTCP2_PATH) + " " + copy).c_str()), 0);
  const std::string server = dir_ / "zkds";
  write_file(server, "#!/bin/sh\necho \"$@\" > " + (dir_ / "args") + "\nexit 7\n");
  chmod(server.c_str(), 0755);
  std::string out;
  EXPECT_EQ(run({"-d"}, &out, {}, copy), 0);
  EXPECT_EQ(out, kBanner + "ORQTCP2 is starting the Veltranique Directory Server:\n    " +
                     server + "\n\n");
  EXPECT_EQ(read_file(dir_ / "args"), "-d\n");

  EXPECT_EQ(run({"-d", "plain"}, &out, {}, copy), 2);  // nothing handed over
  EXPECT_NE(out.find("ORQTCP2-0102I Usage:"), std::string::npos);
  chmod(server.c_str(), 0644);  // present, but it cannot be started
  EXPECT_EQ(run({"-r"}, &out, {}, copy), 0);
  EXPECT_EQ(out, kBanner + "ORQTCP2 is starting the Veltranique Directory Server:\n    " + server +
                     "\n\nError starting " + server + " process.\n");
}

// ---- The unit and the program's links --------------------------------------------------------------

TEST(Orqtcp2Unit, VerifiesWithTheBuiltProgram) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0 && access("/bin/systemd-analyze", X_OK) != 0)
    GTEST_SKIP() << "systemd-analyze is not installed: the unit is not verified";
  TempDir dir;
  std::string unit = read_file(ORQTCP2_UNIT);
  const std::string installed = "/usr/local/sbin/ORQTCP2";
  ASSERT_NE(unit.find(installed), std::string::npos);
  unit.replace(unit.find(installed), installed.size(), ORQTCP2_PATH);
  write_file(dir / "orqtcp2.service", unit);
  const std::string command =
      "systemd-analyze verify " + (dir / "orqtcp2.service") + " > " + (dir / "verify.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "verify.txt");
  EXPECT_EQ(read_file(dir / "verify.txt"), "");
}

TEST(Orqtcp2Unit, TheProgramDoesNotNeedTheRunTimeLibrary) {
  TempDir dir;
  const std::string command =
      "readelf -d " + std::string(ORQTCP2_PATH) + " > " + (dir / "dynamic.txt");
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string dynamic = read_file(dir / "dynamic.txt");
  EXPECT_NE(dynamic.find("(NEEDED)"), std::string::npos);
  EXPECT_EQ(dynamic.find("libcobkrnm"), std::string::npos) << dynamic;
}

}  // namespace

// ---- Two daemons on a network ------------------------------------------------------------------------
//
// The test's namespace is A; B is a child's own network and UTS namespace, joined to A by a veth
// pair in 192.0.2.0/24 (a documentation network, here only between the two namespaces). Each side
// has lo up, a default route over its veth and a host name that does not resolve, so each daemon
// takes its veth address for its own. Sockets of B are made by the test after entering B's
// network namespace for a moment.
namespace {

constexpr const char* kAddressA = "192.0.2.1";
constexpr const char* kAddressB = "192.0.2.2";

std::string shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? ""
                                                                   : "'" + command + "' failed";
}

std::string configure(const char* device, const char* address) {
  for (const std::string& command :
       {"ip addr add " + std::string(address) + "/24 dev " + device,
        "ip link set " + std::string(device) + " up", std::string("ip link set lo up"),
        "ip route add default dev " + std::string(device),
        "ip route add 255.255.255.255 dev " + std::string(device)}) {
    const std::string why = shell(command);
    if (!why.empty()) return why;
  }
  return "";
}

}  // namespace

class TwoDaemonsTest : public Orqtcp2Test {
 protected:
  void SetUp() override {
    Orqtcp2Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    NETNS_OR_SKIP(sethostname("orq-a.invalid", 13) == 0 ? "" : netns::reason("sethostname"));
    // The host names are looked up by name server too: one on the loopback answers at once that
    // there is none, where the machine's would be tried over the default route until it times
    // out. Without a mount namespace the look-ups are only slower.
    write_file(dir_ / "resolv.conf", "nameserver 127.0.0.1\n");
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
      mount((dir_ / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr);
  }
  void TearDown() override {
    if (b_pid_ > 0) {
      kill(b_pid_, SIGKILL);
      waitpid(b_pid_, nullptr, 0);
    }
    if (b_netns_ >= 0) close(b_netns_);
  }

  // Starts ORQTCP2 with arguments in namespace B, A configured with the veth pair; "" on success.
  std::string start_b(const std::vector<std::string>& arguments) {
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return netns::reason("pipe");
    std::vector<std::string> argv{ORQTCP2_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment({"ORQTCP2_PORT=4086"});
    env[3] = "NOTIFY_SOCKET=" + notify_b_.path;
    const std::string output = dir_ / "b.txt";
    b_pid_ = fork();
    if (b_pid_ == 0) {
      char byte = 0;
      if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) _exit(90);
      if (write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(91);
      if (sethostname("orq-b.invalid", 13) != 0 || !configure("vethb", kAddressB).empty())
        _exit(92);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> a, e;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(93);
    }
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    const bool entered = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    std::string why = entered ? "" : "the child could not make namespace B";
    if (why.empty())
      why = shell("ip link add vetha type veth peer name vethb netns " + std::to_string(b_pid_));
    if (why.empty()) why = configure("vetha", kAddressA);
    if (why.empty()) {
      b_netns_ = open(("/proc/" + std::to_string(b_pid_) + "/ns/net").c_str(), O_RDONLY);
      if (b_netns_ < 0) why = netns::reason("opening B's namespace");
    }
    if (write(go[1], "g", 1) != 1 && why.empty()) why = "the child in B is gone";
    close(go[1]);
    if (why.empty() && notify_b_.next() != "READY=1") why = "B did not start: " + read_file(output);
    return why;
  }

  // A client whose socket lives in B's network namespace.
  std::unique_ptr<Client> client_in_b(const char* source, uint16_t port) {
    const int home = open("/proc/self/ns/net", O_RDONLY);
    EXPECT_EQ(setns(b_netns_, CLONE_NEWNET), 0);
    auto client = std::make_unique<Client>(source, port);
    EXPECT_EQ(setns(home, CLONE_NEWNET), 0);
    close(home);
    return client;
  }

  pid_t b_pid_ = -1;
  int b_netns_ = -1;
  NotifySocket notify_b_{dir_ / "notify-b"};
};

std::vector<unsigned char> expect_found(const Client& client, const char* address, uint32_t port) {
  const std::vector<unsigned char> answer = client.receive();
  EXPECT_EQ(answer.size(), kServiceAnswerSize);
  if (answer.size() != kServiceAnswerSize) return answer;
  EXPECT_EQ(get_be32(answer.data()), 0u);
  in_addr expected{};
  inet_pton(AF_INET, address, &expected);
  uint32_t got = 0;
  std::memcpy(&got, answer.data() + 4, 4);
  EXPECT_EQ(got, expected.s_addr);
  EXPECT_EQ(get_be32(answer.data() + 12), port);
  return answer;
}

TEST_F(TwoDaemonsTest, ANameRegisteredWithBIsFoundThroughA) {
  NETNS_OR_SKIP(start_b({}));
  Child a;
  start_daemon(&a);
  auto in_b = client_in_b("127.0.0.1", kPort);
  in_b->send(register_request(kReqRegister, "REMOTE", 77, 6123));
  ASSERT_EQ(in_b->status(), kRegistered);

  Client in_a("127.0.0.1", kPort);
  in_a.send(service_request("REMOTE"));
  expect_found(in_a, kAddressB, 6123);
}

TEST_F(TwoDaemonsTest, ADaemonBoundToOneAddressAnswersSearchesThroughItsSecondSocket) {
  NETNS_OR_SKIP(start_b({}));
  Child a;
  start_daemon(&a, {"-n", kAddressA});
  Client to_a(kAddressA, kPort);
  to_a.daemon_address = inet_addr(kAddressA);
  to_a.send(register_request(kReqRegister, "BOUND", 88, 6200));
  ASSERT_EQ(to_a.status(), kRegistered);

  auto in_b = client_in_b("127.0.0.1", kPort);
  in_b->send(service_request("BOUND"));
  expect_found(*in_b, kAddressA, 6200);

  // What reaches the wildcard socket other than a broadcast search is dropped and counted.
  Client local("127.0.0.1", kPort);
  local.send(register_request(kReqRegister, "LOOSE", 89, 6300));
  SearchBlock search{};
  search.type = kReqSearch;
  search.address_key = kAnyMachine;
  std::strcpy(search.name, "BOUND");
  search.name_length = 5;
  unsigned char bytes[kSearchSize];
  pack_search_block(search, bytes);
  local.send(bytes, sizeof bytes);
  // B's search reaches A's wildcard socket behind the two: its answer shows they were read.
  in_b->send(service_request("BOUND"));
  expect_found(*in_b, kAddressA, 6200);
  EXPECT_TRUE(local.receive(0).empty()) << "no answer through the wildcard socket";
  EXPECT_NE(events().find("dropped datagrams"), std::string::npos) << events();

  std::string out;
  EXPECT_EQ(run({"-n", kAddressA}, &out), 1);
  EXPECT_NE(out.find("ORQTCP2-0120E"), std::string::npos) << out;
}

// A daemon bound to one address shares its port with its wildcard socket, but with no other user:
// a socket of nobody's asking to reuse the address (either way) binds neither of the daemon's.
TEST_F(Orqtcp2Test, AnotherUserCannotBindBesideADaemonBoundToOneAddress) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  Child daemon;
  start_daemon(&daemon, {"-n", "127.0.0.1"});
  struct Attempt {
    const char* what;
    int option;
    const char* address;
  };
  for (const Attempt& a : {Attempt{"SO_REUSEADDR, the daemon's address", SO_REUSEADDR, "127.0.0.1"},
                           Attempt{"SO_REUSEPORT, the daemon's address", SO_REUSEPORT, "127.0.0.1"},
                           Attempt{"SO_REUSEADDR, the wildcard", SO_REUSEADDR, "0.0.0.0"},
                           Attempt{"SO_REUSEPORT, the wildcard", SO_REUSEPORT, "0.0.0.0"}}) {
    SCOPED_TRACE(a.what);
    const pid_t child = fork();
    if (child == 0) {
      if (setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
          setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
        _exit(90);
      const int s = socket(AF_INET, SOCK_DGRAM, 0);
      const int on = 1;
      if (s < 0 || setsockopt(s, SOL_SOCKET, a.option, &on, sizeof on) != 0) _exit(91);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(kPort);
      target.sin_addr.s_addr = inet_addr(a.address);
      if (bind(s, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) _exit(0);
      _exit(errno == EADDRINUSE ? 1 : 92);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: bound beside the daemon; 9x: the child failed";
  }
  Client client("127.0.0.1", kPort);
  client.send(word(kReqExistence));
  EXPECT_EQ(client.status(), kAlive);
}
