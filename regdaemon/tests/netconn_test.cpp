// The daemon client and stream connections, inside a network namespace of the test's own with lo
// alone: against the real ORQTCP2 (started as a child on a port of the test's choosing), against
// a scripted fake daemon (a UDP socket of the test) where the real one would broadcast or answer
// at once, and against no daemon at all. Waits that the protocol's time-outs impose (the five
// existence attempts of about 10 s, the service window of about 4 s) are waited out; nothing is
// timed.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/orqformat.h"
#include "regdaemon/orqutils.h"
#include "regdaemon/tests/orqtcp2_child.h"
#include "regdaemon/transport/netconn.h"
#include "regdaemon/transport/netname.h"
#include "testing/netns.h"

namespace {

using namespace orqtest;

// Shared by the fake daemon, the real child and ORQTCP2_PORT, so all three meet on one port. A
// test therefore runs either the fake or the real daemon, not both.
constexpr uint16_t kDaemonPort = 4086;

// Host look-ups through the system's table, except the names the test makes unknown.
const NetLookup* g_system = nullptr;
// Matches the exact text "nosuchhost" and passes other names to the table in g_system, which must
// be set before this function is installed. It is a plain function in a table and cannot capture
// state, hence the globals.
bool host_or_unknown(const char* name, NetHostAnswer* answer) {
  if (std::strcmp(name, "nosuchhost") == 0) return false;
  return g_system->host(name, answer);
}
// Has static storage because net_lookup_set is given its address, which must stay valid after
// make_nosuchhost_unknown returns.
NetLookup g_unknown_host;

// A daemon of the test's own on 127.0.0.1: answers the existence probe (when told to), answers
// SERVICE requests as its script says, and counts what came.
class FakeDaemon {
 public:
  // kSilent leaves a SERVICE request unanswered until release() is called; kNotFound answers it at
  // once with status 1. Both count the request and note its sender.
  enum class Service { kSilent, kNotFound };
  // A constructor cannot use ASSERT, so failures are kept in bound_ and each test checks bound()
  // first. The socket is bound before the thread starts, so a request sent straight after
  // construction waits in the socket's queue instead of being refused.
  FakeDaemon(bool answer_probe, Service service) : probe_(answer_probe), service_(service) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = htons(kDaemonPort);
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0;
    if (::pipe2(stop_, O_CLOEXEC) != 0) bound_ = false;
    thread_ = std::thread([this] { run(); });
  }
  // The byte in the pipe wakes run() from its endless poll. The join must come before the closes,
  // or the thread could still be polling descriptors that are already gone.
  ~FakeDaemon() {
    (void)::write(stop_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  bool bound() const { return bound_; }
  // The look-up in the map creates a zero entry for a type that has not come yet, so asking for an
  // unseen type gives 0; this is also why the method is not const.
  int received(uint32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[type];
  }
  // Sends the held answer (found at address:port) to the last sender of a SERVICE request.
  void release(uint32_t address, uint16_t port) {
    // The port comes in network order, as the transport's calls take it, but goes into the record
    // in host order: htons(4300) is packed as 4300.
    ServiceAnswer answer{0, address, 6, static_cast<uint32_t>(ntohs(port))};
    unsigned char bytes[kServiceAnswerSize];
    pack_service_answer(answer, bytes);
    // asker_ is written by the thread in run(). It is all zeros until a SERVICE request has come,
    // so a test must see one counted before it calls release().
    std::lock_guard<std::mutex> lock(mutex_);
    ::sendto(fd_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&asker_), sizeof asker_);
  }

 private:
  // Handles one datagram per round and holds the lock from the count to the answer. A request is
  // counted before its answer leaves, so a client that has its answer also finds it in received().
  void run() {
    for (;;) {
      // Waits without a time-out on both the socket and the stop pipe; anything on the pipe ends
      // the thread, even when datagrams are still queued.
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
      unsigned char bytes[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
      // Drops a datagram too short to hold the four-byte request type, and also a failed receive,
      // where n is -1.
      if (n < 4) continue;
      const uint32_t type = get_be32(bytes);
      std::lock_guard<std::mutex> lock(mutex_);
      ++counts_[type];
      unsigned char status[kStatusSize];
      if (type == kReqExistence && probe_) {
        pack_status(0, status);
      } else if (type == kReqService) {
        // Noted before the check for silence, because release() needs the sender of the very
        // requests that get no answer here.
        asker_ = from;
        if (service_ != Service::kNotFound) continue;
        pack_status(1, status);
      } else {
        // Registrations end here, as does the existence probe when probe_ is false: counted, but
        // without an answer.
        continue;
      }
      ::sendto(fd_, status, sizeof status, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  bool bound_ = false;
  bool probe_;
  Service service_;
  // Guards counts_ and asker_, which the thread and the test both touch. The other members are set
  // before the thread starts.
  std::mutex mutex_;
  std::map<uint32_t, int> counts_;
  sockaddr_in asker_{};
  std::thread thread_;
};

// Each test gets a fresh directory and environment, but the transport's start-up state belongs to
// the process and outlives a test. SetUp therefore puts the shared settings back to known values
// each time.
class NetConn : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before any socket is made, since a socket stays in the network namespace it was
    // created in. The fixed port numbers used below depend on this separation.
    NETNS_OR_SKIP(netns::enter());
    // The tests write no ORQ.INI in this directory, so the transport's ini look-ups find no file
    // and a machine-wide one cannot change the results.
    setenv("ORQ_INI", (dir_ / "ORQ.INI").c_str(), 1);
    setenv("ZK_REGISTRY_DIR", dir_.path.c_str(), 1);
    setenv("ORQTCP2_PORT", std::to_string(kDaemonPort).c_str(), 1);
    // Removes a value inherited from the shell that started the test, so that it cannot influence
    // the transport.
    unsetenv("ORQTCP2");
    // Must follow the environment changes, because start-up reads settings through ORQ_INI.
    ASSERT_EQ(NET_INIT(), 0);
    net_names_forget();
    // Tests that close both ends of a connection from one thread would wait out the drain.
    net_library.close_negotiation = 0;
  }
  // A non-null g_system also serves as the mark that the look-up table was replaced. Without the
  // reset, later tests in the process would keep the unknown host.
  void TearDown() override {
    if (g_system) net_lookup_set(nullptr);
    g_system = nullptr;
  }

  // The child gets exactly this environment, nothing inherited. An ASSERT in here leaves only this
  // function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void start_daemon() {
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "ZK_EVENTLOG=" + (dir_ / "events.log"),
        "ORQ_INI=" + (dir_ / "ORQ.INI"), "NOTIFY_SOCKET=" + notify_.path,
        "ORQTCP2_PORT=" + std::to_string(kDaemonPort)};
    ASSERT_TRUE(start(&daemon_, {ORQTCP2_PATH}, env, dir_ / "daemon.txt"));
    // Waits for the daemon's own word that it is ready; a request sent earlier could be lost and
    // cost the test a time-out.
    ASSERT_EQ(notify_.next(), "READY=1") << daemon_.out();
  }
  // g_system must be taken before the new table is installed. Taken afterwards it would point at
  // the replacement, and host_or_unknown would call itself without end. Copying the table first
  // keeps its other entries as the system has them.
  static void make_nosuchhost_unknown() {
    g_unknown_host = net_lookup();
    g_system = &net_lookup();
    g_unknown_host.host = host_or_unknown;
    net_lookup_set(&g_unknown_host);
  }
  // A kind-0 endpoint pointed at the daemon.
  static net_endpoint* daemon_endpoint() {
    net_endpoint* endpoint = NET_CREATEENDPOINT(0);
    // Closes the endpoint when it cannot be pointed at the daemon, so callers have a single
    // failure to test for, null.
    if (endpoint && Namer_init(endpoint) != 0) {
      NET_CLOSEENDPOINT(endpoint);
      return nullptr;
    }
    return endpoint;
  }
  // Servers here pass mode 2 and clients mode 1. The endpoint comes back even when its address was
  // refused, and the caller owns it; *rc tells the cases apart, with -2 for no endpoint at all.
  static net_endpoint* stream(const char* text, unsigned char mode, int* rc) {
    net_endpoint* endpoint = NET_CREATEENDPOINT(1);
    *rc = endpoint ? NET_SETADDRESS(endpoint, text, mode) : -2;
    return endpoint;
  }
  // Asks the daemon through the test's own Client instead of the transport, so the list shows what
  // the daemon really holds, independent of the code under test.
  std::vector<std::string> listed_names() {
    Client client("127.0.0.1", kDaemonPort);
    std::vector<std::string> names;
    for (const Listed& record : listing(client)) names.push_back(record.name);
    return names;
  }

  // The order of these members matters: notify_ builds its path from dir_, and destruction runs in
  // reverse, so the daemon child goes first and the directory last.
  TempDir dir_;
  NotifySocket notify_{dir_ / "notify"};
  Child daemon_;
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Sends a framed message of size bytes one way and checks it arrives whole.
void expect_message(net_endpoint* from, net_endpoint* to, size_t size) {
  std::vector<unsigned char> data(size);
  // Seven is odd, so the pattern repeats only after 256 bytes and a small shift or a lost piece
  // shows up. Adding size makes messages differ: the first byte is 1 for size 1 and 112 for size
  // 70000 (70000 modulo 256).
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 7 + size);
  int32_t status = 0;
  // Writes from a second thread because a large message can fill the socket buffers; one thread
  // that wrote first and read afterwards could block for good.
  std::thread writer([&] {
    EXPECT_EQ(NET_WRITE(from, data.data(), static_cast<uint32_t>(size), &status),
              static_cast<int32_t>(size));
  });
  // The 16 spare bytes let a message that arrives too long show as a wrong count instead of being
  // cut to the expected size.
  std::vector<unsigned char> got(size + 16);
  // Status 2 means the message is not whole yet. Starting with it enters the loop, which reads
  // again until the status changes, for about ten seconds at most (100 rounds of 100 ms).
  int32_t read_status = 2;
  uint32_t n = 0;
  for (int round = 0; read_status == 2 && round < 100; ++round) {  // a tenth of a second each
    ASSERT_EQ(NET_TESTREAD(to, 100), 1);
    read_status = 0;
    n = NET_READ(to, got.data(), static_cast<uint32_t>(got.size()), &read_status);
  }
  writer.join();
  EXPECT_EQ(read_status, 0);
  ASSERT_EQ(n, size);
  got.resize(n);
  EXPECT_EQ(got, data);
}

// ---- Requests --------------------------------------------------------------------------------------

// About 10 s: five existence attempts of 2 s each.
TEST_F(NetConn, NoDaemonAnswers149) {
  net_endpoint* endpoint = daemon_endpoint();
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(register_name_request_fn(endpoint, "svc", htons(4100), 0), 149);
  NET_CLOSEENDPOINT(endpoint);
}

// About 10 s, as above: the registration fails, the fixed port serves.
TEST_F(NetConn, FixedPortServerWithoutDaemonListensInState6) {
  int rc = 0;
  // The fields are name, node and port. With a port given, the server can still listen after its
  // registration gets no answer, and it ends in kStateServerFixed instead of the named state.
  net_endpoint* server = stream("svc,,4100", 2, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(server->state, kStateServerPort);
  EXPECT_EQ(NET_LISTEN(server), 0);
  EXPECT_EQ(server->state, kStateServerFixed);
  EXPECT_EQ(NET_DISCONNECT(server), 0);
}

TEST_F(NetConn, RegistrationsAgainstTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  // The pipe reported carries the child's registration status to the parent; hold keeps the child
  // alive until the parent lets go of its write end.
  int reported[2], hold[2];
  ASSERT_EQ(pipe(reported), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {  // holds "taken" while it lives
    Client client("127.0.0.1", kDaemonPort);
    client.send(register_request(kReqRegister, "taken", static_cast<uint32_t>(getpid()), 5000));
    const int64_t status = client.status();
    (void)!write(reported[1], &status, sizeof status);
    // The child must drop its inherited copy of the write end. While that copy is open, its own
    // read would not see the end of the pipe after the parent closes.
    close(hold[1]);
    char c;
    (void)!read(hold[0], &c, 1);
    // Leaves without running destructors or the test framework's exit code, which in this copy of
    // the process would act on the parent's daemon and directory.
    _exit(0);
  }
  close(hold[0]);
  int64_t status = -1;
  // Blocks until the child has its answer, so "taken" is already held when the parent tries to
  // register it.
  ASSERT_EQ(read(reported[0], &status, sizeof status), static_cast<ssize_t>(sizeof status));
  EXPECT_EQ(status, 0);

  net_endpoint* endpoint = daemon_endpoint();
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(register_name_request_fn(endpoint, "taken", htons(4200), 0), 123);
  // The quoted text after the blank is not part of the name. The next call repeats the
  // registration from the same process and port and is accepted, yet a single deregistration
  // removes it: the second one finds nothing and answers 144.
  EXPECT_EQ(register_name_request_fn(endpoint, "mine \"not this\"", htons(4201), 0), 0);
  EXPECT_EQ(register_name_request_fn(endpoint, "mine", htons(4201), 0), 0);
  EXPECT_TRUE(contains(listed_names(), "mine"));
  EXPECT_EQ(deregister_name_request_fn(endpoint, "mine", htons(4201), 0), 0);
  EXPECT_EQ(deregister_name_request_fn(endpoint, "mine", htons(4201), 0), 144);
  EXPECT_EQ(Namer_request(endpoint, "mine", nullptr, 0, 0, nullptr, 0, 9), 128);
  NET_CLOSEENDPOINT(endpoint);
  // The last write end closes, the child's read returns and the child exits; waitpid then collects
  // it.
  close(hold[1]);
  waitpid(holder, nullptr, 0);
}

TEST_F(NetConn, UnknownMachineAnswers151AndSendsNothing) {
  // The fake would answer whatever it is asked, so the zero counts below show that the machine
  // name is resolved before any traffic, even before the existence probe.
  FakeDaemon fake(true, FakeDaemon::Service::kNotFound);
  ASSERT_TRUE(fake.bound());
  make_nosuchhost_unknown();
  net_endpoint* endpoint = daemon_endpoint();
  ASSERT_NE(endpoint, nullptr);
  unsigned char answer[16];
  EXPECT_EQ(service_request_fn(endpoint, "svc", "nosuchhost more", 0, answer), 151);
  EXPECT_EQ(fake.received(kReqExistence), 0);
  EXPECT_EQ(fake.received(kReqService), 0);
  NET_CLOSEENDPOINT(endpoint);
}

// About 4 s: the not-found answers are dropped until the service window ends.
TEST_F(NetConn, NotFoundAnswersAreNotTaken) {
  FakeDaemon fake(true, FakeDaemon::Service::kNotFound);
  ASSERT_TRUE(fake.bound());
  net_endpoint* endpoint = daemon_endpoint();
  ASSERT_NE(endpoint, nullptr);
  unsigned char answer[16];
  EXPECT_EQ(service_request_fn(endpoint, "svc", nullptr, 0, answer), 2);
  // At least two requests show that the first not-found answer did not end the look-up and that it
  // asked again. The exact number depends on timing.
  EXPECT_GE(fake.received(kReqService), 2);
  NET_CLOSEENDPOINT(endpoint);
}

// About 2 s: two one-second transactions without an answer.
TEST_F(NetConn, DaemonThatOnlyAnswersTheProbeMakesRegisterAnswer2) {
  FakeDaemon fake(true, FakeDaemon::Service::kSilent);
  ASSERT_TRUE(fake.bound());
  net_endpoint* endpoint = daemon_endpoint();
  ASSERT_NE(endpoint, nullptr);
  // The probe is answered, so the result is 2 and not the 149 of a missing daemon. The count of 2
  // confirms that the request was sent once per transaction.
  EXPECT_EQ(register_name_request_fn(endpoint, "svc", htons(4100), 0), 2);
  EXPECT_EQ(fake.received(kReqRegister), 2);
  NET_CLOSEENDPOINT(endpoint);
}

// ---- Connections -----------------------------------------------------------------------------------

TEST_F(NetConn, ServerRegistersAndClientFindsIt) {
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  // Undoes the 0 from SetUp: -2 is the value start-up leaves when nothing is configured, so this
  // test closes its connections the default way.
  net_library.close_negotiation = -2;
  int rc = 0;
  // Without a port in the address, the server depends on the daemon to make its port known to
  // clients.
  net_endpoint* server = stream("svc", 2, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(NET_LISTEN(server), 0);
  EXPECT_EQ(server->state, kStateServerNamed);
  EXPECT_TRUE(contains(listed_names(), "svc"));

  net_endpoint* client = stream("svc", 1, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(client->state, kStateClientLookup);
  // The last argument is a point on the uptime clock, here ten seconds ahead, not a duration.
  ASSERT_EQ(NET_CONNECT(client, 0, uptime_seconds() + 10), 0);
  EXPECT_EQ(client->state, kStateClientLookup);
  // A look-up lends the endpoint a datagram socket. After the connect it must have been given
  // back, leaving the endpoint with its stream socket.
  EXPECT_EQ(client->borrowed, 0);
  net_endpoint* accepted = NET_ACCEPT(server, 0);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->state, kStateAccepted);
  // One byte is the smallest message; 70000 exceeds 65535, so its length does not fit 16 bits.
  // Both directions are tried on the same connection, so leftovers of one message would spoil the
  // next.
  for (const size_t size : {size_t{1}, size_t{70000}}) {
    expect_message(client, accepted, size);
    expect_message(accepted, client, size);
  }
  // Both ends negotiate the close at once: each drains until the other has closed.
  std::thread other([&] { EXPECT_EQ(NET_DISCONNECT(accepted), 0); });
  EXPECT_EQ(NET_DISCONNECT(client), 0);
  other.join();
  EXPECT_EQ(NET_DISCONNECT(server), 0);
  EXPECT_FALSE(contains(listed_names(), "svc"));

  net_endpoint* second = stream("svc2", 2, &rc);
  ASSERT_EQ(NET_LISTEN(second), 0);
  EXPECT_TRUE(contains(listed_names(), "svc2"));
  int32_t zero = 0;
  // Setting option 1003 to zero takes the service down without NET_DISCONNECT: the socket is
  // closed and the name leaves the daemon. The endpoint itself remains and must still be closed.
  EXPECT_EQ(NET_OPTION(second, 1003, 1, nullptr, &zero), 0);
  EXPECT_EQ(second->socket, -1);
  EXPECT_FALSE(contains(listed_names(), "svc2"));
  NET_CLOSEENDPOINT(second);
}

// About 4 s: the first call's service window passes while the fake daemon holds its answer.
TEST_F(NetConn, AsynchronousConnectWaitsForTheHeldAnswer) {
  FakeDaemon fake(true, FakeDaemon::Service::kSilent);
  ASSERT_TRUE(fake.bound());
  int rc = 0;
  // The name is empty and the port is given by keyword, so this server can listen although the
  // fake daemon answers no registration.
  net_endpoint* server = stream(",ZKPORT:4300", 2, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(NET_LISTEN(server), 0);
  net_endpoint* client = stream("svc", 1, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(client->state, kStateClientLookup);
  EXPECT_EQ(NET_CONNECT(client, 1, 0), 2);  // sends the request
  // The request may be repeated within the first call's window, so the later check compares with
  // this count instead of with 1.
  const int sent = fake.received(kReqService);
  EXPECT_GE(sent, 1);
  EXPECT_EQ(NET_CONNECT(client, 1, 0), 2);  // only looks
  EXPECT_EQ(fake.received(kReqService), sent);
  // The answer goes to the address the request came from. The socket that asked must therefore
  // stay open between the calls, or the next call could not receive it.
  fake.release(htonl(INADDR_LOOPBACK), htons(4300));
  EXPECT_EQ(NET_CONNECT(client, 1, 0), 0);
  // The client's address text holds no port, so 4300 can only have come from the released answer.
  EXPECT_EQ(client->remote.sin_port, htons(4300));
  net_endpoint* accepted = NET_ACCEPT(server, 0);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(NET_DISCONNECT(accepted), 0);
  EXPECT_EQ(NET_DISCONNECT(client), 0);
  EXPECT_EQ(NET_DISCONNECT(server), 0);
}

TEST_F(NetConn, UnresolvedNodeIsNotTheLocalMachine) {
  make_nosuchhost_unknown();
  // This listener sits on the loopback address at the client's port. Were an unresolved node
  // treated as the local machine, the connect would succeed here.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_port = htons(4000);
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int rc = 0;
  net_endpoint* client = stream("svc,nosuchhost,4000", 1, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(NET_CONNECT(client, 0, 0), -1);
  uint32_t error = 0;
  NET_GETERROREX(client, &error);
  EXPECT_EQ(error, 10049u);
  // A poll with no wait: nothing pending means that no connection was even attempted to the local
  // listener.
  pollfd pending{listener, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0);
  NET_CLOSEENDPOINT(client);
  close(listener);
}

TEST_F(NetConn, AcceptWithoutDescriptorsLeavesTheListenerOutOfTheWait) {
  int rc = 0;
  net_endpoint* server = stream(",ZKPORT:4400", 2, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(NET_LISTEN(server), 0);
  // Made while descriptors are still free; closing it later is what releases a socket.
  net_endpoint* spare = NET_CREATEENDPOINT(1);
  ASSERT_NE(spare, nullptr);
  int rc_client = 0;
  net_endpoint* client = stream("svc,127.0.0.1,4400", 1, &rc_client);
  ASSERT_EQ(rc_client, 0);
  ASSERT_EQ(NET_CONNECT(client, 0, 0), 0);

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // dup gives the lowest free number, and the limit bounds the numbers themselves. With 0 to 11 in
  // use, dup gives 12, and a limit of 12 leaves no number for a new descriptor.
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit full = before;
  // Lowers just the soft limit, which an ordinary process may raise again afterwards.
  full.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
  EXPECT_EQ(NET_ACCEPT(server, 1), nullptr);
  // Kept in a variable so that the limit is restored before anything is checked or reported, since
  // that may need descriptors.
  const uint32_t error = server->last_error;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(error, 10024u);
  // The connection is still queued on the listener. Waiting on it would return at once each time
  // while accept keeps failing, so the listener stays out until a socket has been freed.
  EXPECT_EQ(NET_TESTREADANY(server, 0), 0);  // the pending connection does not wake it
  NET_CLOSEENDPOINT(spare);                  // a socket is free again
  EXPECT_EQ(NET_TESTREADANY(server, 0), 1);
  net_endpoint* accepted = NET_ACCEPT(server, 0);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(NET_DISCONNECT(accepted), 0);
  EXPECT_EQ(NET_DISCONNECT(client), 0);
  EXPECT_EQ(NET_DISCONNECT(server), 0);
}

TEST_F(NetConn, AddressTextsAndKindZero) {
  net_endpoint* endpoint = NET_CREATEENDPOINT(1);
  ASSERT_NE(endpoint, nullptr);
  // The longest text accepted is 1223 characters; one more is refused with 151 in each of the
  // modes 0, 1 and 2.
  const std::string longest(1223, 'a');
  EXPECT_EQ(NET_SETADDRESS(endpoint, longest.c_str(), 0), 0);
  EXPECT_EQ(std::strlen(endpoint->address_text), 1223u);
  const std::string too_long = longest + "a";
  for (const unsigned char mode : {0, 1, 2})
    EXPECT_EQ(NET_SETADDRESS(endpoint, too_long.c_str(), mode), 151) << int(mode);
  NET_CLOSEENDPOINT(endpoint);

  // Stream operations on a kind-0 endpoint must fail without closing its socket, which the send
  // afterwards proves. That send needs no receiver, since UDP takes the byte either way.
  net_endpoint* datagram = NET_CREATEENDPOINT(0);
  ASSERT_NE(datagram, nullptr);
  EXPECT_EQ(NET_LISTEN(datagram), -1);
  EXPECT_EQ(NET_DISCONNECT(datagram), -1);
  EXPECT_EQ(NET_ACCEPT(datagram, 0), nullptr);
  EXPECT_EQ(NET_SENDTO(datagram, "x", 1, htonl(INADDR_LOOPBACK), htons(9)), 1);  // still alive
  NET_CLOSEENDPOINT(datagram);
}

}  // namespace
