// Transport start-up and endpoints: NET_INIT's reading of close_negotiate (each case in a child,
// since start-up happens once per process), creating and closing endpoints, and the address slots.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netendpt.h"

namespace {

// F_GETFD fails on a closed descriptor. The answer is reliable only while nothing has reused the
// number since the close.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Gives each test its own directory and points ORQ_INI into it. NET_INIT is left to the child
// processes, because a call in the parent would already have fixed the settings they inherit.
class NetInit : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/netendpt_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ini_ = dir_ + "/ORQ.INI";
    setenv("ORQ_INI", ini_.c_str(), 1);
  }
  // The file goes first, since rmdir removes only an empty directory.
  void TearDown() override {
    std::remove(ini_.c_str());
    rmdir(dir_.c_str());
  }
  void write_ini(const std::string& value) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a child reads it.
    std::ofstream(ini_) << "[orqtcp-base]\nclose_negotiate=" << value << "\n";
  }
  std::string dir_, ini_;
};

// Exits 0 when the setting and the disabled flag are as expected; says what it found otherwise.
[[noreturn]] void exit_checking(int32_t setting, bool disabled) {
  const int32_t got = net_library.close_negotiation;
  const bool got_disabled = net_library.negotiation_disabled;
  std::fprintf(stderr, "setting %d disabled %d\n", got, got_disabled);
  // The exit code is all that the parent checks. _exit skips the exit handlers and static
  // destructors the child inherited.
  _exit(got == setting && got_disabled == disabled ? 0 : 1);
}

TEST_F(NetInit, CloseNegotiateValues) {
  struct Case {
    const char* value;  // null: no ORQ.INI
    int32_t setting;
    bool disabled;
  };
  // The words count in any mix of case. Numbers follow C's prefixes: "0x1F" is 31 and "017" is 1*8
  // + 7 = 15. A number with trailing text, one beyond 32 bits and an empty value all give -2, the
  // same as no file. "disabled" gives 0 like "no" and differs by its flag.
  const Case cases[] = {
      {nullptr, -2, false}, {"YeS", -1, false}, {"no", 0, false},   {"DiSaBlEd", 0, true},
      {"12abc", -2, false}, {"0x1F", 31, false}, {"017", 15, false}, {"42", 42, false},
      {"", -2, false},      {"99999999999", -2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(no file)");
    // The file is put in place by the parent before the child starts. The case without a file
    // removes it explicitly, so it does not depend on its position in the table.
    if (c.value) write_ini(c.value);
    else std::remove(ini_.c_str());
    // Code 2 separates a start-up that failed from one that read a wrong value, which gives 1.
    EXPECT_EXIT(
        {
          if (NET_INIT() != 0) _exit(2);
          exit_checking(c.setting, c.disabled);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(NetInit, SecondCallReadsNothingAgain) {
  write_ini("yes");
  // ini_reset makes the changed file visible to a new look-up, so only NET_INIT's own once-only
  // rule can keep the -1 of "yes". Reading again would give 0 with the disabled flag set.
  EXPECT_EXIT(
      {
        if (NET_INIT() != 0) _exit(2);
        write_ini("disabled");
        ini_reset();
        if (NET_INIT() != 0) _exit(3);
        exit_checking(-1, false);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NetInitRace, ThreadsStartItOnce) {
  // Runs in a child so that the eight threads meet a start-up not yet done by this test. Each
  // thread writes its own slot, so results needs no lock, and i is captured by value because the
  // loop goes on changing it.
  EXPECT_EXIT(
      {
        int results[8];
        std::thread threads[8];
        for (int i = 0; i < 8; ++i) threads[i] = std::thread([&, i] { results[i] = NET_INIT(); });
        for (std::thread& t : threads) t.join();
        for (int r : results)
          if (r != 0) _exit(1);
        _exit(net_library.initialised && net_library.host_lock && net_library.string_lock ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Endpoints ----

TEST(Endpoints, CreateByKind) {
  struct Case {
    unsigned char kind;
    int type;
    int broadcast, oob_inline;
    // 1 when the endpoint's all_sockets set holds its own socket from the start. This is so for
    // the kinds 1 to 3 but not for kind 0.
    int sets_own;
  };
  const Case cases[] = {
      {0, SOCK_DGRAM, 1, 0, 0},
      {1, SOCK_STREAM, 0, 0, 1},
      {2, SOCK_DGRAM, 0, 0, 1},
      {3, SOCK_STREAM, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    net_endpoint* e = NET_CREATEENDPOINT(c.kind);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->state, 0);
    EXPECT_EQ(e->tag, -1);
    EXPECT_EQ(e->saved_stream_socket, -1);
    EXPECT_EQ(e->ready_count, 0);
    EXPECT_EQ(e->connect_retry_ms, 0u);
    int value = -1;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(e->socket, SOL_SOCKET, SO_TYPE, &value, &length), 0);
    EXPECT_EQ(value, c.type);
    getsockopt(e->socket, SOL_SOCKET, SO_BROADCAST, &value, &length);
    EXPECT_EQ(value != 0, c.broadcast != 0);
    getsockopt(e->socket, SOL_SOCKET, SO_OOBINLINE, &value, &length);
    EXPECT_EQ(value != 0, c.oob_inline != 0);
    EXPECT_TRUE(fcntl(e->socket, F_GETFD) & FD_CLOEXEC);
    // Together the two checks say that the set holds this socket and nothing else, or is empty for
    // kind 0.
    EXPECT_EQ(DynFdIsSet(e->socket, &e->all_sockets), c.sets_own);
    EXPECT_EQ(DynFdCount(&e->all_sockets), c.sets_own);
    // Copied first, because the endpoint may not be read after it has been closed.
    const int socket = e->socket;
    NET_CLOSEENDPOINT(e);
    EXPECT_FALSE(is_open(socket));
  }
  EXPECT_EQ(NET_CREATEENDPOINT(4), nullptr);
}

TEST(Endpoints, CreateWithoutSocketsGivesNone) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The limit applies to descriptor numbers, so setting it to the lowest free one leaves none to
  // hand out while the open ones keep working.
  const int lowest_free = dup(2);  // every descriptor below it is in use
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  EXPECT_EQ(NET_CREATEENDPOINT(1), nullptr);
  // Restored at once, as the limit belongs to the whole process and later tests need descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(Endpoints, CloseLeavesTheParentAndTellsTheHandle) {
  net_endpoint* listener = NET_CREATEENDPOINT(1);
  net_endpoint* accepted = NET_CREATEENDPOINT(1);
  ASSERT_TRUE(listener && accepted);
  const int socket = accepted->socket;
  // Builds by hand the links between an accepted connection and its listener: the parent pointer,
  // a place in both of the listener's sets, and a ready result covering both sockets.
  accepted->parent = listener;
  DynFdAdd(socket, &listener->all_sockets);
  DynFdAdd(socket, &listener->ready);
  DynFdAdd(listener->socket, &listener->ready);
  listener->ready_count = 2;
  name_handle handle{};
  handle.endpoint = accepted;
  accepted->owner_handle = &handle;
  // Set to 0 so that the 1 expected afterwards can only come from the close, which makes a socket
  // available again.
  net_library.sockets_available = 0;

  NET_CLOSEENDPOINT(accepted);
  EXPECT_EQ(handle.endpoint, nullptr);
  EXPECT_EQ(DynFdIsSet(socket, &listener->all_sockets), 0);
  EXPECT_EQ(DynFdIsSet(socket, &listener->ready), 0);
  // Drops to 0 and not to 1, although the listener's own socket was ready too: the close discards
  // the whole count, not just the share of the closed socket.
  EXPECT_EQ(listener->ready_count, 0);
  EXPECT_EQ(net_library.sockets_available, 1);
  // The listener's own socket is still in its set, so closing the child left the parent usable.
  EXPECT_EQ(DynFdCount(&listener->all_sockets), 1);
  NET_CLOSEENDPOINT(listener);
  // Closing null must do nothing.
  NET_CLOSEENDPOINT(nullptr);
}

TEST(Endpoints, ClosingABorrowedDatagramClosesBothSockets) {
  net_endpoint* client = NET_CREATEENDPOINT(1);
  ASSERT_NE(client, nullptr);
  const int stream = client->socket;
  const int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(datagram, 0);
  // As a daemon look-up borrows a datagram socket for a stream client.
  client->saved_stream_socket = stream;
  // While a datagram socket is borrowed it takes the place of the stream socket and the endpoint
  // counts as kind 0. The stream socket is then known only through saved_stream_socket, so a close
  // that looked at socket alone would leak it.
  client->socket = datagram;
  client->kind = 0;
  client->borrowed = 1;
  NET_STOREADDRESS(client, htonl(0x7F000001), htons(4000), 0);
  client->saved_own = client->own;

  NET_CLOSEENDPOINT(client);
  EXPECT_FALSE(is_open(datagram));
  EXPECT_FALSE(is_open(stream));
}

// ---- Address slots ----

TEST(AddressSlots, StoreAndReadBack) {
  net_endpoint* e = NET_CREATEENDPOINT(0);
  ASSERT_NE(e, nullptr);
  // Slot 1 is the peer and slot 0 the endpoint's own address. The two get different values so that
  // a mix-up shows.
  NET_STOREADDRESS(e, inet_addr("10.1.2.3"), htons(77), 1);
  NET_STOREADDRESS(e, inet_addr("10.4.5.6"), htons(88), 0);
  uint32_t address = 0;
  uint16_t port = 0;
  // The peer query is not asked of an unconnected datagram socket: the slot stands.
  EXPECT_EQ(NET_LASTADDRESS(e, &address, &port, 1), 0);
  EXPECT_EQ(address, inet_addr("10.1.2.3"));
  EXPECT_EQ(port, htons(77));
  // An unbound socket's name is all zeros: the own slot keeps its values.
  EXPECT_EQ(NET_LASTADDRESS(e, &address, &port, 0), 0);
  EXPECT_EQ(address, inet_addr("10.4.5.6"));
  EXPECT_EQ(port, htons(88));

  // Port 0 lets the system choose. Once the socket is bound, its real name replaces the stored own
  // address.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(e->socket, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  // Either result pointer may be null when the caller wants just the other value.
  EXPECT_EQ(NET_LASTADDRESS(e, &address, nullptr, 0), 0);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(NET_LASTADDRESS(e, nullptr, &port, 0), 0);
  // The chosen port is not known beforehand, so the test checks only that the stored 88 was
  // replaced.
  EXPECT_NE(port, htons(88));
  NET_CLOSEENDPOINT(e);
}

TEST(AddressSlots, ConnectedStreamGivesItsPeer) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Reads back the port the system chose, needed both for the connect and for the comparison at
  // the end.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  net_endpoint* e = NET_CREATEENDPOINT(3);
  // Connects with the plain system call, so the transport has stored no peer. The right answer can
  // come only from asking the socket. No accept is needed, as the kernel completes the connection
  // from the listen queue.
  ASSERT_EQ(connect(e->socket, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_EQ(NET_LASTADDRESS(e, &address, &port, 1), 0);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(port, at.sin_port);
  NET_CLOSEENDPOINT(e);
  close(listener);
}

TEST(ErrorNumbers, UnknownErrnoIsKeptAboveTheTable) {
  EXPECT_EQ(orqnet_errno(ECONNRESET), 10054u);
  EXPECT_EQ(orqnet_errno(ENFILE), 10024u);
  // An errno the table lacks is added to 11000, so ENOENT, which is 2, becomes 11002 and the
  // original number can still be read from the result.
  EXPECT_EQ(orqnet_errno(ENOENT), 11000u + ENOENT);
}

}  // namespace
