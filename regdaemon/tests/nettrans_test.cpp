// Data transfer and the readiness tests, over socket pairs and loopback connections; the
// broadcast inside a network namespace of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netendpt.h"
#include "testing/netns.h"

namespace {

// An endpoint of kind whose socket is fd in place of its own (the stream life cycle that connects
// and accepts is not what these tests look at).
net_endpoint* adopt(unsigned char kind, int fd) {
  net_endpoint* e = NET_CREATEENDPOINT(kind);
  if (!e) return nullptr;
  // The set finds a socket by its number, so the old one has to be taken out before e->socket is
  // overwritten; otherwise the number of a closed descriptor would stay in the set.
  DynFdRemove(e->socket, &e->all_sockets);
  close(e->socket);
  e->socket = fd;
  // A datagram endpoint's socket is not entered in its own set. From here on the tests leave fd to
  // NET_CLOSEENDPOINT and do not close it themselves.
  if (kind != kEndpointDatagram) DynFdAdd(fd, &e->all_sockets);
  return e;
}

std::string framed(const std::string& body) {
  // The wire form is a four-byte big-endian length that counts the body alone, then the body:
  // "ping" becomes 00 00 00 04 and four letters, 8 bytes in total.
  unsigned char header[4];
  put_be32(header, static_cast<uint32_t>(body.size()));
  return std::string(reinterpret_cast<char*>(header), 4) + body;
}

void send_all(int fd, const std::string& bytes) {
  // One send must take the whole text, so callers keep it small enough for the socket buffer.
  // MSG_NOSIGNAL turns a closed peer into a failed check instead of a SIGPIPE that ends the test
  // program.
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // A hangup or an error also makes poll answer 1, so a true result means that a read would not
  // block, not that data is there.
  return poll(&p, 1, ms) == 1;
}

// A framed endpoint on one end of a stream socket pair; the test plays the peer.
class FramedPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    endpoint_ = adopt(kEndpointFramed, fds[0]);
    ASSERT_NE(endpoint_, nullptr);
    peer_ = fds[1];
  }
  void TearDown() override {
    if (endpoint_) NET_CLOSEENDPOINT(endpoint_);
    // A test that closes the peer itself sets peer_ to -1, so that the descriptor is not closed a
    // second time here.
    if (peer_ >= 0) close(peer_);
  }
  // One read with status in; the bytes placed as text, the status out in *status.
  std::string read(uint32_t size, int32_t* status) {
    std::string buffer(size, '\0');
    // The status works in both directions: 0 going in asks for a synchronous read, 1 for an
    // asynchronous one, and the outcome replaces it. That is why the tests set it again before
    // most calls.
    const uint32_t got = NET_READ(endpoint_, buffer.data(), size, status);
    return buffer.substr(0, got);
  }
  net_endpoint* endpoint_ = nullptr;
  int peer_ = -1;
};

TEST_F(FramedPair, LongMessageComesInBufferSizedPieces) {
  send_all(peer_, framed("0123456789"));
  struct Step {
    const char* text;
    int32_t status;
  };
  // Ten bytes read four at a time come as 4, 4 and 2. kNetTooLong says that more of the same
  // message follows, and the closing 0 marks its end.
  for (const Step& step : {Step{"0123", kNetTooLong}, Step{"4567", kNetTooLong}, Step{"89", 0}}) {
    int32_t status = 0;
    EXPECT_EQ(read(4, &status), step.text);
    EXPECT_EQ(status, step.status);
  }
}

TEST_F(FramedPair, AsynchronousReadHoldsPiecesUntilTheMessageIsWhole) {
  struct Case {
    std::string body;
    uint32_t size;
    size_t first, second;  // body bytes sent with the header, then in the second piece
    int32_t status;
  };
  // The first message fits its buffer exactly and travels as 7, 4 and 3 bytes, header included.
  // The second has 100 body bytes for a buffer of 40; 30 of them have arrived after two pieces, so
  // the second call still cannot fill the buffer.
  const Case cases[] = {
      {"abcdefghij", 10, 3, 4, kNetDone},
      {std::string(50, 'x') + std::string(50, 'y'), 40, 15, 15, kNetTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string wire = framed(c.body);
    const size_t pieces[] = {4 + c.first, 4 + c.first + c.second, wire.size()};
    size_t sent = 0;
    for (int call = 0; call < 3; ++call) {
      send_all(peer_, wire.substr(sent, pieces[call] - sent));
      sent = pieces[call];
      // A fresh buffer each call, with guard bytes behind it.
      std::vector<char> buffer(c.size + 16, '#');
      int32_t status = 1;
      const uint32_t got = NET_READ(endpoint_, buffer.data(), c.size, &status);
      // The first two calls place nothing, and each call has a new buffer. The body bytes that
      // arrived early must therefore be kept by the endpoint until the third call delivers them.
      if (call < 2) {
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(status, kNetPending);
        continue;
      }
      EXPECT_EQ(got, c.size);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(std::string(buffer.data(), got), c.body.substr(0, c.size));
      EXPECT_EQ(std::string(buffer.data() + c.size, 16), std::string(16, '#'));
    }
    // The rest of a long message follows in the next reads.
    for (size_t at = c.size; at < c.body.size(); at += c.size) {
      int32_t status = 1;
      const std::string piece = read(c.size, &status);
      EXPECT_EQ(piece, c.body.substr(at, c.size));
      // With 100 bytes and a buffer of 40, the read at 40 still leaves 20 and answers kNetTooLong;
      // the read at 80 returns those 20 and answers kNetDone.
      EXPECT_EQ(status, at + c.size < c.body.size() ? kNetTooLong : kNetDone);
    }
    EXPECT_EQ(endpoint_->held_message, nullptr);
  }
}

TEST_F(FramedPair, EmptyMessagePendingStatusAndClose) {
  int32_t status = kNetPending;
  // Both messages arrive in one send, so the read of the empty one must take its four header bytes
  // and no more, or "ok" would be lost.
  send_all(peer_, framed("") + framed("ok"));
  EXPECT_EQ(read(8, &status), "");  // 2 in: returns at once, reads nothing
  EXPECT_EQ(status, kNetPending);
  status = 0;
  EXPECT_EQ(read(8, &status), "");
  // An empty message and a closed connection both return 0 bytes; the status is what tells them
  // apart.
  EXPECT_EQ(status, kNetEmptyMessage);
  status = 0;
  EXPECT_EQ(read(8, &status), "ok");
  EXPECT_EQ(status, kNetDone);
  close(peer_);
  peer_ = -1;
  status = 0;
  EXPECT_EQ(read(8, &status), "");
  EXPECT_EQ(status, kNetClosed);
}

TEST_F(FramedPair, CloseInsideAMessageIsNoWholeMessage) {
  // Nine bytes are the header and five of the ten body bytes. The read still hands over those
  // five, and kNetClosed instead of kNetDone tells the caller that the message was cut short.
  send_all(peer_, framed("0123456789").substr(0, 9));
  close(peer_);
  peer_ = -1;
  int32_t status = 0;
  EXPECT_EQ(read(16, &status), "01234");
  EXPECT_EQ(status, kNetClosed);
}

TEST_F(FramedPair, HeaderInPiecesIsNotLost) {
  const std::string wire = framed("hello");
  send_all(peer_, wire.substr(0, 2));
  int32_t status = 1;
  EXPECT_EQ(read(8, &status), "");
  // With half a header the status stays 1, not kNetPending, so it can go straight into the next
  // call, which must join the two header halves to find the length 5.
  EXPECT_EQ(status, 1);  // nothing taken yet
  send_all(peer_, wire.substr(2));
  EXPECT_EQ(read(8, &status), "hello");
  EXPECT_EQ(status, kNetDone);
}

TEST_F(FramedPair, HugeHeaderGivesUpTheStreamOnlyWhenAsynchronous) {
  unsigned char header[4];
  put_be32(header, 0x7FFFFFFF);
  const std::string wire = std::string(reinterpret_cast<char*>(header), 4) + "0123456789";
  send_all(peer_, wire);
  int32_t status = 0;  // synchronous: pieces, nothing allocated
  EXPECT_EQ(read(4, &status), "0123");
  EXPECT_EQ(status, kNetTooLong);

  // The first stream now stands in the middle of its message, so the asynchronous case needs a
  // fresh pair.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  net_endpoint* reader = adopt(kEndpointFramed, fds[0]);
  send_all(fds[1], wire);
  char buffer[16];
  status = 1;
  EXPECT_EQ(NET_READ(reader, buffer, sizeof buffer, &status), 0u);
  EXPECT_EQ(status, kNetNoMemory);
  EXPECT_EQ(reader->held_message, nullptr);
  status = 1;
  // The peer is still open and its ten body bytes were sent, yet the endpoint answers kNetClosed.
  // Reading on would take body bytes for the next header.
  EXPECT_EQ(NET_READ(reader, buffer, sizeof buffer, &status), 0u);
  EXPECT_EQ(status, kNetClosed);
  NET_CLOSEENDPOINT(reader);
  close(fds[1]);
}

TEST_F(FramedPair, AsynchronousWriteToAPeerThatWaits) {
  constexpr uint32_t kLength = 4u << 20;
  std::string body(kLength, '\0');
  // i * 7 alone repeats every 256 bytes, so a block written twice or left out could go unseen.
  // Adding i / 4096 shifts the pattern from block to block: byte 0 is 0 and byte 4096 is 1.
  for (uint32_t i = 0; i < kLength; ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
  int32_t status = 1;
  // Nobody reads yet, so the 4 MiB message cannot finish. Repeated calls with the same buffer and
  // length must continue the one message and not start it again; the total of kLength + 4 bytes
  // checked below would otherwise not match.
  for (int call = 0; call < 5; ++call) {
    status = 1;
    EXPECT_EQ(NET_WRITE(endpoint_, body.data(), kLength, &status), 0);
    EXPECT_EQ(status, kNetPending);
  }
  std::string received;
  std::thread peer([&] {
    char chunk[65536];
    while (received.size() < kLength + 4) {
      const ssize_t n = recv(peer_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<size_t>(n));
    }
  });
  int32_t result = 0;
  // The limit on calls keeps a write that never finishes from hanging the test. The status is set
  // back to 1 each time because the previous call has replaced it.
  for (int calls = 0; calls < 100000; ++calls) {
    status = 1;
    result = NET_WRITE(endpoint_, body.data(), kLength, &status);
    if (status != kNetPending && status != kNetWouldBlock) break;
    NET_TESTWRITE(endpoint_, 1);
  }
  // The peer thread appends to received without a lock, so the text may be looked at only after
  // the join.
  peer.join();
  EXPECT_EQ(status, kNetDone);
  EXPECT_EQ(result, static_cast<int32_t>(kLength));
  ASSERT_EQ(received.size(), kLength + 4);
  // The length 4 << 20 is 0x00400000, most significant byte first. The explicit 4 is needed
  // because the literal contains zero bytes and would otherwise end at the first.
  EXPECT_EQ(received.substr(0, 4), framed("").substr(0, 0) + std::string("\x00\x40\x00\x00", 4));
  EXPECT_TRUE(received.compare(4, kLength, body) == 0);
}

TEST_F(FramedPair, SynchronousWriteAndRawRead) {
  int32_t status = 0;
  // The result counts the body's 4 bytes, although 8 go over the wire with the header.
  EXPECT_EQ(NET_WRITE(endpoint_, "ping", 4, &status), 4);
  EXPECT_EQ(status, kNetDone);
  EXPECT_EQ(endpoint_->blocking_mode, 1u);
  char got[16];
  EXPECT_EQ(recv(peer_, got, sizeof got, 0), 8);
  EXPECT_EQ(std::string(got, 8), framed("ping"));
}

// ---- Readiness ----

// A loopback listener with its accepted connections, as the stream life cycle would make them.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = NET_CREATEENDPOINT(kEndpointFramed);
    ASSERT_NE(listener_, nullptr);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, and NET_LASTADDRESS reads it back. Address and
    // port are kept in network byte order, so connect_client uses them unconverted.
    ASSERT_EQ(bind(listener_->socket, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener_->socket, 8), 0);
    NET_LASTADDRESS(listener_, &address_, &port_, 0);
  }
  void TearDown() override {
    // The accepted endpoints point to the listener as their parent, so they are closed before it.
    for (net_endpoint* e : accepted_) NET_CLOSEENDPOINT(e);
    for (int fd : clients_) close(fd);
    NET_CLOSEENDPOINT(listener_);
    // net_library is shared by the tests in this process, and one of them sets this to 0.
    net_library.sockets_available = 1;
  }
  int connect_client() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address_;
    to.sin_port = port_;
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    clients_.push_back(fd);
    return fd;
  }
  // Accepts the next connection onto descriptor at (when not -1).
  net_endpoint* accept_one(int at = -1) {
    int fd = accept4(listener_->socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    // dup3 gives the connection the wanted number; the original descriptor is then closed so that
    // a single one refers to it.
    if (at >= 0) {
      if (dup3(fd, at, O_CLOEXEC) != at) return nullptr;
      close(fd);
      fd = at;
    }
    net_endpoint* e = adopt(kEndpointFramed, fd);
    // The parent link lets a read or a test on the connection reach the listener's ready marks,
    // and the entry in the listener's set makes NET_TESTREADANY watch this socket too.
    e->parent = listener_;
    e->state = kStateAccepted;
    DynFdAdd(fd, &listener_->all_sockets);
    accepted_.push_back(e);
    return e;
  }
  net_endpoint* listener_ = nullptr;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
  std::vector<net_endpoint*> accepted_;
  std::vector<int> clients_;
};

TEST_F(Listener, TestReadAnyFindsTheConnectionsWithData) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1600) GTEST_SKIP() << "the hard descriptor limit is below 1600";
  // Descriptor 1500 can be used only if the soft limit is above it. The raised limit stays in
  // force for the rest of the process.
  limit.rlim_cur = 1600;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  // Connections are accepted in the order they were made, so first belongs to a, second to b and
  // high to c. b sends nothing and must not be reported.
  const int a = connect_client(), b = connect_client(), c = connect_client();
  net_endpoint* first = accept_one();
  net_endpoint* second = accept_one();
  net_endpoint* high = accept_one(1500);  // beyond any fd_set
  ASSERT_TRUE(first && second && high);
  send_all(a, framed("from a"));
  send_all(c, framed("from c"));
  // Both messages must have arrived before the count is taken; otherwise NET_TESTREADANY could
  // return as soon as it saw one of them.
  ASSERT_TRUE(readable(first->socket, 2000) && readable(high->socket, 2000));
  (void)b;

  EXPECT_EQ(NET_TESTREADANY(listener_, 20), 2);
  EXPECT_EQ(NET_ISREADY(listener_, first->socket), 1);
  EXPECT_EQ(NET_ISREADY(listener_, second->socket), 0);
  EXPECT_EQ(NET_ISREADY(listener_, high->socket), 1);
  EXPECT_EQ(NET_ISREADY(listener_, listener_->socket), 0);
  EXPECT_EQ(NET_TESTREADANY(listener_, 20), 2);  // the count stands until consumed
  EXPECT_EQ(NET_TESTREAD(high, 0), 1);

  char buffer[16];
  int32_t status = 0;
  EXPECT_EQ(NET_READ(high, buffer, sizeof buffer, &status), 6u);
  EXPECT_EQ(std::string(buffer, 6), "from c");
  // Reading from a connection takes its mark out of the listener's ready set and lowers the count,
  // here from 2 to 1 and with the next read to 0.
  EXPECT_EQ(NET_ISREADY(listener_, high->socket), 0);
  EXPECT_EQ(listener_->ready_count, 1);
  status = 0;
  EXPECT_EQ(NET_READ(first, buffer, sizeof buffer, &status), 6u);
  EXPECT_EQ(listener_->ready_count, 0);
  EXPECT_EQ(NET_TESTREADANY(listener_, 0), 0);

  listener_->no_tracking = 1;
  EXPECT_EQ(NET_TESTREADANY(listener_, 0), kNetNotTracking);
}

TEST_F(Listener, PendingConnectionWithoutSocketsDoesNotEndTheWait) {
  connect_client();
  // A connection waiting to be accepted counts as readiness of the listener's own socket.
  EXPECT_EQ(NET_TESTREADANY(listener_, 20), 1);
  EXPECT_EQ(NET_ISREADY(listener_, listener_->socket), 1);
  listener_->ready_count = 0;  // as an accept would consume the mark
  DynFdClear(&listener_->ready);

  // The client is still not accepted, so the listening socket stays readable. With no socket
  // available for it, the call must neither report it nor return early, but wait its full time.
  net_library.sockets_available = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(NET_TESTREADANY(listener_, 3), 0);
  // The time is given in tenths of a second: 3 is 300 ms, and 290 leaves room for rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
}

TEST_F(Listener, TestReadRecordsAndWaits) {
  const int client = connect_client();
  net_endpoint* e = accept_one();
  ASSERT_NE(e, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(NET_TESTREAD(e, 3), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(290));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_EQ(NET_TESTWRITE(e, 0), 1);

  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send_all(client, framed("x"));
  });
  // -1 waits without a time limit, so the call has to be ended by the byte that the thread sends
  // after 50 ms.
  EXPECT_EQ(NET_TESTREAD(e, -1), 1);
  later.join();
  // Testing a single accepted connection also records the result with its parent listener, as
  // NET_TESTREADANY would.
  EXPECT_EQ(NET_ISREADY(listener_, e->socket), 1);
  EXPECT_EQ(listener_->ready_count, 1);
}

TEST_F(Listener, OutOfBandDataIsAnExceptionalCondition) {
  const int client = connect_client();
  net_endpoint* e = accept_one();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(NET_TESTEXCEPT(e, 0), 0);
  // The byte is sent as TCP urgent data, which the system reports as an exceptional condition and
  // not as ordinary input.
  ASSERT_EQ(send(client, "!", 1, MSG_OOB), 1);
  EXPECT_EQ(NET_TESTEXCEPT(e, 20), 1);
}

TEST(DescriptorZero, IsASocketLikeAnyOther) {
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  // A new descriptor takes the lowest free number, so with 0 closed the endpoint created next gets
  // it. It must be created before the listener, which would otherwise take 0. The saved copy
  // restores standard input at the end.
  close(0);
  net_endpoint* e = NET_CREATEENDPOINT(kEndpointRaw);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->socket, 0);
  ASSERT_EQ(connect(e->socket, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int peer = accept(listener, nullptr, nullptr);

  EXPECT_EQ(NET_TESTREAD(e, 0), 0);  // waited on, not "ready" at once
  send_all(peer, "abc");
  EXPECT_EQ(NET_TESTREAD(e, 20), 1);
  char buffer[8];
  int32_t status = 0;
  EXPECT_EQ(NET_READ(e, buffer, sizeof buffer, &status), 3u);
  EXPECT_EQ(status, kNetDone);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(NET_TESTREAD(e, 0), 0);  // the read consumed the mark
  close(peer);
  // The peer's close also makes the socket readable; the read that follows finds 0 bytes and
  // answers kNetClosed.
  EXPECT_EQ(NET_TESTREAD(e, 20), 1);
  status = 0;
  EXPECT_EQ(NET_READ(e, buffer, sizeof buffer, &status), 0u);
  EXPECT_EQ(status, kNetClosed);
  NET_CLOSEENDPOINT(e);
  close(listener);
  dup2(saved, 0);
  close(saved);
}

// ---- Datagrams ----

net_endpoint* bound_datagram(unsigned char kind, uint32_t* address, uint16_t* port) {
  net_endpoint* e = NET_CREATEENDPOINT(kind);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // As with the listener, the system chooses the port, and NET_LASTADDRESS with 0 as its last
  // argument returns the endpoint's own address.
  if (!e || bind(e->socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return nullptr;
  NET_LASTADDRESS(e, address, port, 0);
  return e;
}

TEST(Datagrams, TooLongIsDroppedAndTheSenderAnswered) {
  uint32_t address = 0, sender_address = 0;
  uint16_t port = 0, sender_port = 0;
  net_endpoint* daemon = bound_datagram(kEndpointDatagram, &address, &port);
  net_endpoint* sender = bound_datagram(kEndpointDatagram, &sender_address, &sender_port);
  ASSERT_TRUE(daemon && sender);
  // 2000 bytes do not fit the 1028-byte buffer below. The datagram is dropped whole: the next read
  // returns "query" and not the remainder, and sets last_error back to 0.
  const std::string big(2000, 'b');
  EXPECT_EQ(NET_SENDTO(sender, big.data(), 2000, address, port), 2000);
  EXPECT_EQ(NET_SENDTO(sender, "query", 5, address, port), 5);
  ASSERT_TRUE(readable(daemon->socket, 2000));

  char buffer[1028];
  int32_t status = 0;
  EXPECT_EQ(NET_READ(daemon, buffer, sizeof buffer, &status), 0u);
  EXPECT_EQ(status, kNetSocketError);
  EXPECT_EQ(daemon->last_error, kWsaMessageSize);
  status = 0;
  EXPECT_EQ(NET_READ(daemon, buffer, sizeof buffer, &status), 5u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(daemon->last_error, 0u);
  uint32_t peer_address = 0;
  uint16_t peer_port = 0;
  // With 1 as its last argument the call returns the address the last datagram came from.
  // NET_REPLYTO takes no address and must reach that same sender.
  NET_LASTADDRESS(daemon, &peer_address, &peer_port, 1);
  EXPECT_EQ(peer_address, sender_address);
  EXPECT_EQ(peer_port, sender_port);

  EXPECT_EQ(NET_REPLYTO(daemon, "answer", 6), 6);
  ASSERT_TRUE(readable(sender->socket, 2000));
  status = 0;
  EXPECT_EQ(NET_READ(sender, buffer, sizeof buffer, &status), 6u);
  EXPECT_EQ(std::string(buffer, 6), "answer");

  net_endpoint* stream = NET_CREATEENDPOINT(kEndpointFramed);
  // Both calls need a datagram endpoint and answer -1 for a framed one.
  EXPECT_EQ(NET_REPLYTO(stream, "x", 1), -1);
  EXPECT_EQ(NET_SENDTO(stream, "x", 1, address, port), -1);
  NET_CLOSEENDPOINT(stream);
  NET_CLOSEENDPOINT(sender);
  NET_CLOSEENDPOINT(daemon);
}

TEST(Datagrams, WritesGoToTheSlotOfTheKind) {
  uint32_t address = 0;
  uint16_t port = 0;
  net_endpoint* receiver = bound_datagram(kEndpointDatagram, &address, &port);
  ASSERT_NE(receiver, nullptr);
  struct Case {
    unsigned char kind;
    int which;  // the slot the write goes to
  };
  for (const Case c : {Case{kEndpointDatagram, 0}, Case{kEndpointDatagramTo, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    net_endpoint* writer = NET_CREATEENDPOINT(c.kind);
    // The receiver's address goes into the slot the kind should use, and the discard port into the
    // other. A write that took the wrong slot would never reach the receiver, and the wait below
    // would fail.
    NET_STOREADDRESS(writer, address, port, c.which);
    NET_STOREADDRESS(writer, htonl(INADDR_LOOPBACK), htons(9), !c.which);  // discard
    int32_t status = 0;
    EXPECT_EQ(NET_WRITE(writer, "slot", 4, &status), 4);
    ASSERT_TRUE(readable(receiver->socket, 2000));
    char buffer[8];
    EXPECT_EQ(NET_READ(receiver, buffer, sizeof buffer, &status), 4u);
    NET_CLOSEENDPOINT(writer);
  }
  int32_t status = 0;
  char buffer[8];
  net_endpoint* reader = NET_CREATEENDPOINT(kEndpointDatagramTo);
  EXPECT_EQ(NET_READ(reader, buffer, sizeof buffer, &status), 0u);  // kind 2 reads nothing
  NET_CLOSEENDPOINT(reader);
  NET_CLOSEENDPOINT(receiver);
}

TEST(Broadcast, ReachesTheWildcardOnTheOwnPort) {
  NETNS_OR_SKIP(netns::enter());
  NETNS_OR_SKIP(netns::add_veth("zkb0", "zkb1", "10.77.0.1/24"));
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The zeroed address is the wildcard, so the socket also takes datagrams sent to a broadcast
  // address; port 0 again leaves the choice to the system.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  socklen_t length = sizeof any;
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&any), &length), 0);

  net_endpoint* e = NET_CREATEENDPOINT(kEndpointDatagram);
  ASSERT_NE(e, nullptr);
  // The endpoint gets the interface's address together with the receiver's port, because
  // NET_BROADCAST is given no destination and must take the port from here.
  NET_STOREADDRESS(e, inet_addr("10.77.0.1"), any.sin_port, 0);
  EXPECT_EQ(NET_BROADCAST(e, "anyone?", 7), 7);
  ASSERT_TRUE(readable(receiver, 2000));
  char buffer[16];
  EXPECT_EQ(recv(receiver, buffer, sizeof buffer, 0), 7);
  EXPECT_EQ(std::string(buffer, 7), "anyone?");
  NET_CLOSEENDPOINT(e);
  close(receiver);
}

}  // namespace
