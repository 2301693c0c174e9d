// Data transfer through endpoints and the readiness tests (see netendpt.h for the record, its
// invariants and its locks).
//
// Readiness is asked of ppoll, never select: a server's connections may sit on descriptors above
// 1023. A socket counts as readable when poll reports it readable, hung up or in error, as select
// would (the following read then reports the end or the error).
//
// A framed message's header is taken only when all four bytes have arrived (they are looked at
// with MSG_PEEK first), so a header that arrives in pieces is never half consumed by a read that
// then returns: the record has no room for a part of a header.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netendpt.h"

namespace {

constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;
constexpr timespec kNoWait{0, 0};
constexpr timespec kTenth{0, 100'000'000};
constexpr timespec kMicrosecond{0, 1'000};
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;

// Records errno as the endpoint's last error and answers it.
uint32_t record_errno(net_endpoint* endpoint) {
  endpoint->last_error = orqnet_errno(errno);
  return endpoint->last_error;
}

timespec operator-(const timespec& a, const timespec& b) {
  timespec d{a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec};
  if (d.tv_nsec < 0) {
    --d.tv_sec;
    d.tv_nsec += 1'000'000'000;
  }
  return d;
}

timespec operator+(const timespec& a, const timespec& b) {
  timespec s{a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
  if (s.tv_nsec >= 1'000'000'000) {
    ++s.tv_sec;
    s.tv_nsec -= 1'000'000'000;
  }
  return s;
}

// Waits for events on the endpoint's own socket: 1 when they came (the events in *seen), 0 on
// time-out, -1 on error.
int wait_own(net_endpoint* endpoint, short events, const timespec* timeout, short* seen = nullptr) {
  pollfd fd{endpoint->socket, events, 0};
  const int rc = net_wait(endpoint, &fd, 1, timeout);
  if (seen) *seen = fd.revents;
  return rc;
}

// ---- Readiness bookkeeping ----

// The endpoint whose ready set records this endpoint's readiness: none for a client waiting on a
// daemon look-up, the listener for an accepted endpoint, else the endpoint itself.
net_endpoint* readiness_owner(net_endpoint* endpoint) {
  if (endpoint->state == kStateClientLookup) return nullptr;
  return endpoint->parent ? endpoint->parent : endpoint;
}

// A read consumes the endpoint's readiness mark. Also on an endpoint without a parent, whose own
// set holds its mark: left there, every later NET_TESTREAD would answer "ready" at once.
void consume_mark(net_endpoint* endpoint) {
  net_endpoint* owner = readiness_owner(endpoint);
  if (!owner || owner->ready_count.load() == 0 || !DynFdIsSet(endpoint->socket, &owner->ready))
    return;
  DynFdRemove(endpoint->socket, &owner->ready);
  if (owner->ready_count.fetch_sub(1) <= 1) {
    owner->ready_count = 0;
    DynFdClear(&owner->ready);
  }
}

// NET_TESTREAD and NET_TESTEXCEPT: a mark already recorded answers at once; a socket found ready
// is recorded in its owner's ready set.
int test_and_mark(net_endpoint* endpoint, short events, int32_t tenths) {
  if (!endpoint) return -1;
  const int socket = endpoint->socket;
  if (socket == -1) return 1;  // the following transfer reports the error
  net_endpoint* owner = readiness_owner(endpoint);
  if (owner && owner->ready_count.load() != 0 && DynFdIsSet(socket, &owner->ready)) return 1;
  timespec storage;
  const int rc = wait_own(endpoint, events, net_timeout(tenths, &storage));
  if (rc > 0 && owner && endpoint->kind != kEndpointDatagram && !owner->no_tracking &&
      !DynFdIsSet(socket, &owner->ready)) {
    if (const int error = DynFdAdd(socket, &owner->ready); error != 0) {
      endpoint->last_error = static_cast<uint32_t>(error);
      return 0;
    }
    ++owner->ready_count;
  }
  return rc;
}

// ---- Datagrams ----

int32_t send_datagram(net_endpoint* endpoint, const void* data, uint32_t length,
                      const sockaddr_in& to) {
  for (;;) {
    const ssize_t sent = ::sendto(endpoint->socket, data, length, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent >= 0) return static_cast<int32_t>(sent);
    if (errno == EINTR) continue;
    record_errno(endpoint);
    return -1;
  }
}

// Linux cuts a datagram longer than the buffer silently; MSG_TRUNC tells its real length, and
// such a datagram is answered as the socket layer does: message too long, nothing placed.
uint32_t read_datagram(net_endpoint* endpoint, void* buffer, uint32_t size, int32_t* status) {
  for (;;) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t got = ::recvfrom(endpoint->socket, buffer, size, MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got >= 0) {
      if (from_length >= sizeof from && from.sin_family == AF_INET) endpoint->remote = from;
      if (static_cast<size_t>(got) > size) {
        endpoint->last_error = kWsaMessageSize;
        *status = kNetSocketError;
        return 0;
      }
      return static_cast<uint32_t>(got);
    }
    if (errno == EINTR) continue;
    const uint32_t error = record_errno(endpoint);
    if (error == kWsaConnectionReset || error == kWsaConnectionRefused) {
      // An earlier datagram's port-unreachable report: clear it so the next read works.
      int pending = 0;
      socklen_t pending_length = sizeof pending;
      (void)::getsockopt(endpoint->socket, SOL_SOCKET, SO_ERROR, &pending, &pending_length);
      *status = kNetPending;
    } else {
      *status = error == kWsaBadHandle ? kNetClosed : kNetSocketError;
    }
    return 0;
  }
}

// ---- Streams ----

uint32_t read_raw(net_endpoint* endpoint, void* buffer, uint32_t size, int32_t* status) {
  consume_mark(endpoint);
  ssize_t got;
  do {
    got = ::recv(endpoint->socket, buffer, std::min(size, kMaxTransfer), 0);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    *status = kNetDone;
    return static_cast<uint32_t>(got);
  }
  if (got == 0) {
    *status = kNetClosed;
    return 0;
  }
  const uint32_t error = record_errno(endpoint);
  *status = error == kWsaWouldBlock  ? kNetPending
            : error == kWsaBadAddress ? kNetEmptyMessage
                                      : kNetClosed;
  return 0;
}

bool closes_connection(uint32_t error) {
  return error == kWsaConnectionReset || error == kWsaBadHandle || error == kWsaShutDown ||
         error == kWsaTimedOut || error == kWsaConnectionAborted;
}

// Takes the next message's header when all of it has arrived: 1 with *length; 0 when it has not
// (nothing consumed); -1 with *status set when the connection failed.
int read_header(net_endpoint* endpoint, bool asynchronous, uint32_t* length, int32_t* status) {
  short seen = 0;
  const int ready = wait_own(endpoint, POLLIN | POLLRDHUP, &kNoWait, &seen);
  if (ready < 0) {
    *status = kNetSocketError;
    return -1;
  }
  if (ready == 0) return 0;
  const uint32_t mode = asynchronous ? 1 : 0;
  if (endpoint->blocking_mode != mode && set_blocking(endpoint->socket, static_cast<int>(mode)) == 0)
    endpoint->blocking_mode = mode;
  consume_mark(endpoint);
  unsigned char header[4];
  ssize_t got;
  do {
    got = ::recv(endpoint->socket, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const uint32_t error = record_errno(endpoint);
    if (error == kWsaWouldBlock) return 0;
    *status = closes_connection(error) ? kNetClosed : kNetSocketError;
    return -1;
  }
  if (got == 0 || (got < 4 && (seen & (POLLRDHUP | POLLHUP)))) {
    *status = kNetClosed;  // closed, perhaps in the middle of a header
    return -1;
  }
  if (got < 4) return 0;
  do {
    got = ::recv(endpoint->socket, header, sizeof header, MSG_DONTWAIT);  // queued: cannot block
  } while (got < 0 && errno == EINTR);
  *length = get_be32(header);
  return 1;
}

// Ends a read of a framed message: the bytes placed for it, moved from the held message into the
// caller's buffer (never more than it holds), with status. The held message is released.
uint32_t end_framed_read(net_endpoint* endpoint, unsigned char* buffer, uint32_t size,
                         int32_t* status, int32_t value) {
  StreamReadState& state = endpoint->read_state;
  const uint32_t placed = std::min(state.placed, size);
  if (endpoint->held_message) {
    std::memcpy(buffer, endpoint->held_message, placed);
    std::free(endpoint->held_message);
    endpoint->held_message = nullptr;
  }
  state.placed = 0;
  if (state.unread == 0) state.length = 0;
  *status = value;
  return placed;
}

// An asynchronous read leaves its part of a message in the held message, so the next call may
// be given another buffer: false when the memory is lacking.
bool hold_message(net_endpoint* endpoint, const unsigned char* buffer) {
  if (endpoint->held_message) return true;
  auto* held = static_cast<unsigned char*>(std::malloc(endpoint->read_state.length));
  if (!held) return false;
  std::memcpy(held, buffer, endpoint->read_state.placed);
  endpoint->held_message = held;
  return true;
}

uint32_t read_framed(net_endpoint* endpoint, unsigned char* buffer, uint32_t size,
                     int32_t* status) {
  StreamReadState& state = endpoint->read_state;
  const bool asynchronous = *status != 0;
  if (endpoint->framing_lost) {
    *status = kNetClosed;
    return 0;
  }
  if (state.unread == 0) {
    uint32_t length = 0;
    const int header = read_header(endpoint, asynchronous, &length, status);
    if (header <= 0) return 0;
    if (length == 0) {
      *status = kNetEmptyMessage;
      return 0;
    }
    if (asynchronous && length > kOrqMaxMessage) {
      // The held message would be sized by the peer: refuse it as memory we cannot have. The
      // body cannot be skipped reliably, so the stream is given up.
      (void)::shutdown(endpoint->socket, SHUT_RDWR);
      endpoint->framing_lost = 1;
      endpoint->last_error = kWsaMessageSize;
      *status = kNetNoMemory;
      return 0;
    }
    state = StreamReadState{length, 0, length};
  }
  unsigned char* destination = endpoint->held_message ? endpoint->held_message : buffer;
  const uint32_t room = size > state.placed ? size - state.placed : 0;
  const bool too_long = state.unread > room;
  const uint32_t piece = too_long ? room : state.unread;
  const timespec* wait = asynchronous ? &kNoWait : &kTenth;
  uint32_t got = 0;
  auto note = [&] {
    state.placed += got;
    state.unread -= got;
    got = 0;
  };
  while (got < piece) {
    const int ready = wait_own(endpoint, POLLIN, wait);
    if (ready < 0) {
      note();
      return end_framed_read(endpoint, buffer, size, status, kNetSocketError);
    }
    if (ready == 0) {
      note();
      if (asynchronous && state.placed > 0 && !hold_message(endpoint, buffer)) {
        *status = kNetNoMemory;
        return 0;
      }
      endpoint->last_error = kWsaWouldBlock;
      *status = kNetPending;
      return 0;
    }
    const ssize_t n = ::recv(endpoint->socket, destination + state.placed + got,
                             std::min(piece - got, kMaxTransfer), MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    note();
    if (n == 0) {
      // The peer closed inside a message: what came is given, but never as a whole message.
      state.unread = 0;
      return end_framed_read(endpoint, buffer, size, status, kNetClosed);
    }
    const uint32_t error = record_errno(endpoint);
    return end_framed_read(endpoint, buffer, size, status,
                           error == kWsaBadAddress ? kNetEmptyMessage : kNetSocketError);
  }
  note();
  return end_framed_read(endpoint, buffer, size, status,
                         state.unread == 0 ? kNetDone : too_long ? kNetTooLong : kNetPending);
}

int32_t write_stream(net_endpoint* endpoint, const void* data, uint32_t length, int32_t* status) {
  StreamWriteState& state = endpoint->write_state;
  const bool asynchronous = *status != 0;
  if (state.left == 0) {
    if (endpoint->kind == kEndpointFramed && !zKt_net_Send_Header(endpoint, length, status))
      return 0;
    state = StreamWriteState{length, 0, length};
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  const timespec* wait = asynchronous ? &kNoWait : &kTenth;
  while (state.left > 0) {
    const int ready = wait_own(endpoint, POLLOUT, wait);
    if (ready < 0) {
      *status = kNetSocketError;
      return 0;
    }
    if (ready == 0) {
      endpoint->last_error = kWsaWouldBlock;
      *status = asynchronous ? kNetPending : kNetNoRoom;
      return 0;
    }
    net_set_no_delay(endpoint);
    const ssize_t sent = ::send(endpoint->socket, bytes + state.sent,
                                std::min(state.left, kMaxTransfer), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      const uint32_t error = record_errno(endpoint);
      if (error == kWsaWouldBlock && !asynchronous) continue;
      *status = error == kWsaWouldBlock ? kNetWouldBlock : kNetSocketError;
      return 0;
    }
    state.sent += static_cast<uint32_t>(sent);
    state.left -= static_cast<uint32_t>(sent);
  }
  const uint32_t done = state.length;
  state = StreamWriteState{};
  *status = kNetDone;
  return static_cast<int32_t>(done);
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------------------------

const timespec* net_timeout(int32_t tenths, timespec* storage) {
  if (tenths < 0) return nullptr;
  *storage = timespec{tenths / 10, static_cast<long>(tenths % 10) * 100'000'000};
  return storage;
}

int net_wait(net_endpoint* endpoint, pollfd* fds, nfds_t count, const timespec* timeout) {
  timespec deadline{}, left{};
  if (timeout) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline = deadline + *timeout;
    left = *timeout;
  }
  for (;;) {
    const int rc = ::ppoll(fds, count, timeout ? &left : nullptr, nullptr);
    if (rc > 0) {
      for (nfds_t i = 0; i < count; ++i)
        if (fds[i].revents & POLLNVAL) {  // a closed descriptor, as select reports it
          if (endpoint) endpoint->last_error = orqnet_errno(EBADF);
          return -1;
        }
      return rc;
    }
    if (rc == 0) return 0;
    if (endpoint) endpoint->last_error = orqnet_errno(errno);
    if (errno != EINTR) return -1;
    if (timeout) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      left = deadline - now;
      if (left.tv_sec < 0) left = kNoWait;
    }
  }
}

// ---- Transfers ---------------------------------------------------------------------------------

uint32_t NET_READ(net_endpoint* endpoint, void* buffer, uint32_t size, int32_t* status) {
  if (!status || *status == kNetPending) return 0;
  if (!endpoint) {
    *status = kNetSocketError;
    return 0;
  }
  endpoint->last_error = 0;
  if (!buffer && size > 0) {
    endpoint->last_error = kWsaBadAddress;
    *status = kNetEmptyMessage;
    return 0;
  }
  switch (endpoint->kind) {
    case kEndpointDatagram: return read_datagram(endpoint, buffer, size, status);
    case kEndpointRaw: return read_raw(endpoint, buffer, size, status);
    case kEndpointFramed:
      return read_framed(endpoint, static_cast<unsigned char*>(buffer), size, status);
    default: return 0;  // kind 2 is only written through
  }
}

int32_t NET_WRITE(net_endpoint* endpoint, const void* data, uint32_t length, int32_t* status) {
  if (!endpoint || !status) return -1;
  if (endpoint->blocking_mode == 0) {
    if (set_blocking(endpoint->socket, 1) != 0) {
      record_errno(endpoint);
      *status = kNetSocketError;
      return 0;
    }
    endpoint->blocking_mode = 1;
  }
  switch (endpoint->kind) {
    case kEndpointDatagram:
      if (length > kMaxTransfer) {
        length = kMaxTransfer;
        *status = kNetDatagramCut;
      }
      return send_datagram(endpoint, data, length, endpoint->own);
    case kEndpointDatagramTo: return send_datagram(endpoint, data, length, endpoint->remote);
    default: return write_stream(endpoint, data, length, status);
  }
}

int zKt_net_Send_Header(net_endpoint* endpoint, uint32_t length, int32_t* status) {
  if (!endpoint || !status) return 0;
  net_set_no_delay(endpoint);
  unsigned char header[4];
  put_be32(header, length);
  size_t sent = 0;
  while (sent < sizeof header) {
    const ssize_t n = ::send(endpoint->socket, header + sent, sizeof header - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && sent > 0) {
      // Part of the header is on its way: the rest must follow, or the peer loses the framing.
      if (wait_own(endpoint, POLLOUT, nullptr) >= 0) continue;
      errno = EPIPE;
    }
    const uint32_t error = n < 0 ? record_errno(endpoint) : kWsaWouldBlock;
    *status = error == kWsaWouldBlock ? kNetHeaderNotSent : kNetSocketError;
    return 0;
  }
  *status = kNetDone;
  return 1;
}

// ---- Readiness ---------------------------------------------------------------------------------

int NET_TESTREAD(net_endpoint* endpoint, int32_t tenths) {
  return test_and_mark(endpoint, POLLIN, tenths);
}

int NET_TESTEXCEPT(net_endpoint* endpoint, int32_t tenths) {
  return test_and_mark(endpoint, POLLPRI, tenths);
}

int NET_TESTWRITE(net_endpoint* endpoint, int32_t tenths) {
  if (!endpoint) return -1;
  if (endpoint->socket == -1) return 1;  // the following write reports the error
  timespec storage;
  return wait_own(endpoint, POLLOUT, net_timeout(tenths, &storage));
}

int NET_TESTREADANY(net_endpoint* endpoint, int32_t tenths) {
  if (!endpoint) return -1;
  if (endpoint->no_tracking) return kNetNotTracking;
  if (const int32_t count = endpoint->ready_count.load(); count != 0) return count;
  const int socket = endpoint->socket;
  if (socket == -1) return 1;
  int error = DynFdAdd(socket, &endpoint->all_sockets);
  DynFdSet watched{};
  if (error == 0) error = DynFdInit(&watched);
  if (error == 0) {
    if (endpoint->companion_socket) {
      error = DynFdAdd(socket, &watched);
      if (error == 0) error = DynFdAdd(*endpoint->companion_socket, &watched);
    } else {
      error = DynFdCopy(&watched, &endpoint->all_sockets);
    }
  }
  // A pending connection that cannot be accepted for lack of sockets would end every wait.
  if (error == 0 && net_library.sockets_available.load() == 0) DynFdRemove(socket, &watched);
  const int count = error == 0 ? DynFdCount(&watched) : 0;
  auto* fds = error == 0 ? static_cast<pollfd*>(std::calloc(std::max(count, 1), sizeof(pollfd)))
                         : nullptr;
  if (error == 0 && !fds) error = kNetNoBuffers;
  if (error != 0) {
    endpoint->last_error = static_cast<uint32_t>(error);
    DynFdFree(&watched);
    return 0;
  }
  for (int i = 0; i < count; ++i) fds[i] = pollfd{watched.array[i + 1], POLLIN, 0};
  timespec storage;
  const timespec* timeout = tenths == 0 ? &kMicrosecond : net_timeout(tenths, &storage);
  const int rc = net_wait(endpoint, fds, static_cast<nfds_t>(count), timeout);
  DynFdClear(&watched);
  for (int i = 0; rc > 0 && i < count; ++i)
    if (fds[i].revents & kReadable) (void)DynFdAdd(fds[i].fd, &watched);
  std::free(fds);
  error = DynFdCopy(&endpoint->ready, &watched);
  DynFdFree(&watched);
  if (error != 0) {
    endpoint->last_error = static_cast<uint32_t>(error);
    return 0;
  }
  if (rc >= 0) endpoint->ready_count = rc;
  return rc;
}

int NET_ISREADY(net_endpoint* endpoint, int socket) {
  return endpoint ? DynFdIsSet(socket, &endpoint->ready) : 0;
}

// ---- Datagram destinations ---------------------------------------------------------------------

int32_t NET_BROADCAST(net_endpoint* endpoint, const void* data, uint32_t length) {
  if (!endpoint) return -1;
  const int on = 1;
  if (::setsockopt(endpoint->socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = endpoint->own.sin_port;
  to.sin_addr.s_addr = INADDR_BROADCAST;
  const ssize_t sent = ::sendto(endpoint->socket, data, length, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent < 0 ? -1 : static_cast<int32_t>(sent);
}

int32_t NET_SENDTO(net_endpoint* endpoint, const void* data, uint32_t length, uint32_t address,
                   uint16_t port) {
  if (!endpoint || endpoint->kind != kEndpointDatagram) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = port;
  to.sin_addr.s_addr = address;
  return send_datagram(endpoint, data, length, to);
}

int32_t NET_REPLYTO(net_endpoint* endpoint, const void* data, uint32_t length) {
  if (!endpoint || endpoint->kind != kEndpointDatagram) return -1;
  return send_datagram(endpoint, data, length, endpoint->remote);
}
