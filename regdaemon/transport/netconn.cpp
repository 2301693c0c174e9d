// Stream connections: the address of a stream endpoint (NET_SETADDRESS), a server's listen with
// its registration at the daemon and its accepts, a client's look-up through the daemon over a
// borrowed datagram socket and its connect, and the disconnect with its close negotiation and
// deregistration.
//
// Invariants: a borrowed datagram socket exists only inside NET_CONNECT's look-up (the stream
// socket waits in saved_stream_socket); the temporary endpoints of the registration and the
// deregistration live only inside the call that made them.
//
// Locks: none over an endpoint (one thread uses it at a time). The socket sets take their own
// mutexes; the handle links take the handle lock (netopt.cpp).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "regdaemon/orqformat.h"
#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netconn.h"
#include "regdaemon/transport/netname.h"

namespace {

constexpr int kBacklog = 16;
constexpr uint32_t kRegisterLateSeconds = 10;
constexpr uint32_t kLookupLateSeconds = 6;
constexpr int kDefaultDrainSeconds = 15;
constexpr int kLingerSeconds = 15;
constexpr size_t kDrainPiece = 64;

void set_option(int socket, int level, int name, int value) {
  (void)::setsockopt(socket, level, name, &value, sizeof value);
}

// Seconds left of a wait for a late answer to the request sent at last: 0 once the wait is over
// (or when the clock reads earlier than the request).
uint32_t late_wait(uint32_t last, uint32_t limit) {
  const uint32_t left = last + limit - uptime_seconds();
  return left > limit ? 0 : left;
}

// The listener's ready bookkeeping of an accept: its own mark consumed.
void consume_listener_mark(net_endpoint* listener) {
  if (listener->ready_count.load() == 0 || !DynFdIsSet(listener->socket, &listener->ready))
    return;
  DynFdRemove(listener->socket, &listener->ready);
  if (listener->ready_count.fetch_sub(1) <= 1) {
    listener->ready_count = 0;
    DynFdClear(&listener->ready);
  }
}

// The loop that registers (kind 1) or deregisters (kind 2) endpoint's service name through the
// temporary endpoint: late answers of an earlier request first, then the request again. The
// result: 0, 2, 123, 144, 152 or a request failure.
int daemon_loop(net_endpoint* temporary, net_endpoint* endpoint, int kind) {
  int unanswered = 0;
  for (;;) {
    if (temporary->last_request_time != 0) {
      const uint32_t wait = late_wait(temporary->last_request_time, kRegisterLateSeconds);
      if (NET_TESTREAD(temporary, static_cast<int32_t>(wait * 10)) == 1) {
        unsigned char bytes[kStatusSize];
        int32_t status = 0;
        if (NET_READ(temporary, bytes, sizeof bytes, &status) < kStatusSize) return kConnBroken;
        const uint32_t answer = get_be32(bytes);
        if (kind == kReqDeregister) return answer == 0 ? 0 : kConnDaemonRefused;
        if (answer <= 1) return 0;
        if (answer == 2) return kConnNameTaken;
        if (answer == 3) return kConnDaemonRefused;
      } else if (unanswered >= 1) {
        // Once any request went unanswered and no late answer came, asking on would repeat
        // forever against a daemon that answers probes only.
        return kNetPending;
      }
    }
    const int rc = Namer_request(temporary, endpoint->service_name, endpoint->node_text,
                                 endpoint->own.sin_port, endpoint->service_type, nullptr, 0, kind);
    if (rc != kNetPending) return rc;
    ++unanswered;
  }
}

// A temporary kind-0 endpoint pointed at the daemon (the one recorded in endpoint when known):
// 0 with *temporary, 150 or Namer_init's failure.
int open_temporary(net_endpoint* endpoint, net_endpoint** temporary) {
  *temporary = NET_CREATEENDPOINT(kEndpointDatagram);
  if (!*temporary) return kConnNoSocket;
  (*temporary)->daemon = endpoint->daemon;
  const int rc = Namer_init(*temporary);
  if (rc != 0) {
    NET_CLOSEENDPOINT(*temporary);
    *temporary = nullptr;
  }
  return rc;
}

int deregister(net_endpoint* endpoint, int close_result) {
  net_endpoint* temporary = nullptr;
  if (const int rc = open_temporary(endpoint, &temporary); rc != 0)
    return close_result != 0 ? close_result : rc;
  const int rc = daemon_loop(temporary, endpoint, kReqDeregister);
  Namer_deinit(temporary);
  return rc;
}

// The drain time of a close negotiation in milliseconds: -1 none (no limit), else the time.
int64_t drain_ms(int32_t setting) {
  if (setting == -1) return -1;
  if (setting == -2) return kDefaultDrainSeconds * 1000LL;
  return static_cast<int64_t>(setting / 10) * 1000;
}

// Shuts the sending side and reads what the peer still sends until it closes or the drain time
// ends.
void negotiate_close(net_endpoint* endpoint, int64_t drain) {
  const int socket = endpoint->socket;
  (void)set_blocking(socket, 0);
  endpoint->blocking_mode = 0;
  if (::shutdown(socket, SHUT_WR) != 0) return;
  char piece[kDrainPiece];
  const uint32_t start = uptime_milliseconds();
  for (;;) {
    if (drain > 0) {
      const int64_t left = drain - static_cast<int64_t>(uptime_milliseconds() - start);
      if (left <= 0) return;
      timespec timeout{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
      pollfd fd{socket, POLLIN, 0};
      if (net_wait(endpoint, &fd, 1, &timeout) != 1) return;
    }
    const ssize_t got = ::recv(socket, piece, sizeof piece, 0);
    if (got <= 0) return;
  }
}

}  // namespace

int disconnect_endpoint(net_endpoint* endpoint) {
  int close_result = 0;
  int deregistered = 0;
  const int socket = endpoint->socket;
  if (socket != -1) {
    release_host_entry(&endpoint->host_entry);
    const linger on{1, kLingerSeconds};
    (void)::setsockopt(socket, SOL_SOCKET, SO_LINGER, &on, sizeof on);
    if (endpoint->blocking_mode == 1 && set_blocking(socket, 0) == 0) endpoint->blocking_mode = 0;
    const int32_t setting = net_library.close_negotiation;
    const int32_t state = endpoint->state;
    if (setting != 0 && !net_library.negotiation_disabled &&
        (state == kStateClientLookup || state == kStateClientDirect ||
         state == kStateRawClient || state == kStateAccepted))
      negotiate_close(endpoint, drain_ms(setting));
    // Not retried after EINTR: Linux has released the descriptor already, and a retry could
    // close one another thread has just been given.
    if (::close(socket) != 0 && errno != EINTR) {
      endpoint->last_error = orqnet_errno(errno);
      close_result = static_cast<int>(endpoint->last_error);
    }
    net_library.sockets_available = 1;
    if (net_endpoint* parent = endpoint->parent) {
      DynFdRemove(socket, &parent->all_sockets);
      if (DynFdIsSet(socket, &parent->ready)) {
        DynFdRemove(socket, &parent->ready);
        parent->ready_count = 0;
      }
    }
    if (endpoint->kind == kEndpointFramed && endpoint->state == kStateServerNamed)
      deregistered = deregister(endpoint, close_result);
    const int32_t s = endpoint->state;
    if (s == kStateServerNamed || s == kStateRawServer || s == kStateServerPort ||
        s == kStateServerFixed)
      yield_cpu();
  }
  const int result = close_result != 0 ? close_result : deregistered;
  return result < 0 ? 0 : result;
}

int NET_SETADDRESS(net_endpoint* endpoint, const char* text, unsigned char mode) {
  if (!endpoint || !text) return kNetBadName;
  const size_t length = token_length(text);
  if (length >= kEndpointTextSize) return kNetBadName;
  if (mode == 0) {
    std::memcpy(endpoint->address_text, text, length);
    endpoint->address_text[length] = '\0';
    return 0;
  }
  if (mode != kNamesClient && mode != kNamesServer) return kConnRefused;
  std::memcpy(endpoint->name_text, text, length);
  endpoint->name_text[length] = '\0';
  name_handle* handle = nullptr;
  if (std::strncmp(endpoint->name_text, "ZKNAME:", 7) == 0) {
    if (const int rc = name_handle_apply_first(endpoint, &handle); rc != 0) return rc;
  }
  uint32_t addresses[kNetMaxAddresses];
  std::memset(addresses, 0xFF, sizeof addresses);
  int count = 0;
  uint16_t port = 0;
  int rc = parse_names(endpoint, mode, addresses, &count, &port);
  // A handle may give what the texts lack: its passes decide, not the parse alone.
  if (rc != 0 && rc != kNetLookUpByName && rc != kNetNoServiceName && !handle &&
      !endpoint->handle_mode) {
    name_handle_record_error(endpoint, rc);
    return rc;
  }
  if (handle) {
    rc = name_handle_apply_second(endpoint, handle, mode, rc, addresses, &count, &port);
    if (rc != 0 && rc != kNetLookUpByName) {
      name_handle_record_error(endpoint, rc);
      return rc;
    }
  }
  if (rc != 0 && rc != kNetLookUpByName) return rc;
  return NET_BIND(endpoint, addresses[0], port, mode == kNamesServer ? 1 : 2);
}

int NET_LISTEN(net_endpoint* endpoint) {
  if (!endpoint || endpoint->kind == kEndpointDatagram) return -1;
  if (::listen(endpoint->socket, kBacklog) != 0) {
    endpoint->last_error = orqnet_errno(errno);
    return -1;
  }
  if (!endpoint->no_tracking && DynFdAdd(endpoint->socket, &endpoint->all_sockets) != 0)
    return -1;
  if (endpoint->kind != kEndpointFramed || endpoint->state == kStateServerFixed) return 0;
  net_endpoint* temporary = nullptr;
  int result = open_temporary(endpoint, &temporary);
  if (result == 0) {
    endpoint->daemon = temporary->daemon;
    result = daemon_loop(temporary, endpoint, kReqRegister);
    Namer_deinit(temporary);
  }
  if (result != 0 && result != kConnNameTaken) {
    if (endpoint->state != kStateServerPort) return result;
    endpoint->state = kStateServerFixed;  // its fixed port serves without the name
    return 0;
  }
  if (endpoint->state != kStateServerFixed) endpoint->state = kStateServerNamed;
  return result;
}

net_endpoint* NET_ACCEPT(net_endpoint* listener, int non_blocking) {
  if (!listener || listener->kind == kEndpointDatagram) return nullptr;
  if (listener->socket == 0 || listener->socket == -1) {
    listener->last_error = kWsaBadHandle;
    return nullptr;
  }
  auto* accepted = new (std::nothrow) net_endpoint{};
  if (!accepted) return nullptr;
  accepted->kind = listener->kind;
  accepted->tag = listener->tag;
  accepted->socket = -1;
  accepted->saved_stream_socket = -1;
  accepted->own.sin_family = AF_INET;
  consume_listener_mark(listener);
  const uint32_t mode = non_blocking ? 1 : 0;
  if (mode != listener->blocking_mode) {
    if (set_blocking(listener->socket, static_cast<int>(mode)) != 0) {
      listener->last_error = orqnet_errno(errno);
      NET_CLOSEENDPOINT(accepted);
      return nullptr;
    }
    listener->blocking_mode = mode;
  }
  for (;;) {
    socklen_t size = sizeof accepted->own;
    // Linux does not pass the listener's blocking mode on to the accepted socket.
    const int socket = ::accept4(listener->socket, reinterpret_cast<sockaddr*>(&accepted->own),
                                 &size, SOCK_CLOEXEC | (mode ? SOCK_NONBLOCK : 0));
    listener->last_error = socket < 0 ? orqnet_errno(errno) : 0;
    if (socket >= 0) {
      accepted->socket = socket;
      accepted->blocking_mode = mode;
      if (!listener->no_tracking && DynFdAdd(socket, &listener->all_sockets) != 0) {
        NET_CLOSEENDPOINT(accepted);
        return nullptr;
      }
      accepted->parent = listener;
      accepted->state = kStateAccepted;
      set_option(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
      return accepted;
    }
    if (listener->last_error == kWsaInterrupted) continue;
    consume_listener_mark(listener);
    if (listener->last_error == kWsaTooManyFiles) net_library.sockets_available = 0;
    if (listener->last_error == kWsaBadHandle) listener->socket = -1;
    NET_CLOSEENDPOINT(accepted);
    return nullptr;
  }
}

namespace {

// The state-1 look-up: where the endpoint's service runs, asked through a borrowed datagram
// socket; the remote slot set from the answer. 0, 2 or a failure.
int look_up_service(net_endpoint* endpoint, int asynchronous, uint32_t deadline) {
  if (!endpoint->borrowed && endpoint->kind != kEndpointDatagram) {
    const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (datagram < 0) return kConnNoSocket;
    endpoint->saved_stream_socket = endpoint->socket;
    endpoint->saved_own = endpoint->own;
    endpoint->saved_remote = endpoint->remote;
    endpoint->socket = datagram;
    endpoint->borrowed = 1;
    endpoint->kind = kEndpointDatagram;
    endpoint->blocking_mode = 0;
    set_option(datagram, SOL_SOCKET, SO_BROADCAST, 1);
    if (const int rc = Namer_init(endpoint); rc != 0) {
      // Given back at once: a later call starts the look-up afresh.
      Namer_deinit(endpoint);
      return rc;
    }
  }
  if (asynchronous) deadline = 0;
  ServiceAnswerBytes answer{};
  for (bool taken = false; !taken;) {
    if (endpoint->last_request_time != 0) {
      const uint32_t wait =
          asynchronous ? 0 : late_wait(endpoint->last_request_time, kLookupLateSeconds);
      if (NET_TESTREAD(endpoint, static_cast<int32_t>(wait * 10)) == 1) {
        unsigned char raw[kServiceAnswerSize] = {};
        int32_t status = 0;
        const uint32_t got = NET_READ(endpoint, raw, sizeof raw, &status);
        if (got < kStatusSize) return kConnBroken;
        if (got == kServiceAnswerSize && get_be32(raw) == 0) {
          service_answer_take(raw, &answer);
          break;
        }
        continue;
      }
      if (uptime_seconds() - endpoint->last_request_time < kLookupLateSeconds) {
        if (asynchronous) return kNetPending;
        continue;
      }
    }
    const int rc = Namer_request(endpoint, endpoint->service_name, endpoint->node_text, 0,
                                 endpoint->service_type, &answer, deadline, kReqService);
    if (rc == 0) {
      taken = true;
    } else if (rc != kNetPending) {
      return rc;
    } else if (asynchronous || uptime_seconds() >= deadline) {
      return kNetPending;
    }
  }
  Namer_deinit(endpoint);
  NET_STOREADDRESS(endpoint, answer.address, static_cast<uint16_t>(answer.port), 1);
  return 0;
}

}  // namespace

int NET_CONNECT(net_endpoint* endpoint, int asynchronous, uint32_t deadline) {
  if (!endpoint) return -1;
  if (endpoint->connect_retry_ms == 0)
    endpoint->connect_retry_ms = net_library.connect_retry_default;
  if (endpoint->state == kStateClientLookup) {
    if (const int rc = look_up_service(endpoint, asynchronous, deadline); rc != 0) return rc;
  }
  if (endpoint->kind == kEndpointDatagram) return -1;
  // An unresolved node is address 0, which on Linux reaches this machine: refused instead.
  if (endpoint->remote.sin_addr.s_addr == 0) {
    endpoint->last_error = kWsaAddressNotAvailable;
    return -1;
  }
  for (;;) {
    const uint32_t start = uptime_milliseconds();
    const sockaddr_in target = endpoint->remote;
    if (::connect(endpoint->socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) ==
            0 ||
        errno == EISCONN)
      break;
    // A connect still under way on a non-blocking socket answers EALREADY: in progress.
    uint32_t error = orqnet_errno(errno == EALREADY ? EINPROGRESS : errno);
    endpoint->last_error = error;
    if (error != kWsaInterrupted && error != kWsaTimedOut && error != kWsaWouldBlock &&
        error != kWsaConnectionRefused)
      return -1;
    if (asynchronous || uptime_seconds() >= deadline) return kNetPending;
    const uint32_t spent = uptime_milliseconds() - start;
    if (spent < endpoint->connect_retry_ms) {
      const uint32_t rest = endpoint->connect_retry_ms - spent;
      const timespec pause{static_cast<time_t>(rest / 1000), static_cast<long>(rest % 1000) * 1000000};
      (void)::ppoll(nullptr, 0, &pause, nullptr);
    }
  }
  endpoint->state = kStateClientLookup;
  set_option(endpoint->socket, SOL_SOCKET, SO_KEEPALIVE, 1);
  return 0;
}

int NET_DISCONNECT(net_endpoint* endpoint) {
  if (!endpoint || endpoint->kind == kEndpointDatagram) return -1;
  const int result = disconnect_endpoint(endpoint);
  name_handle_forget_endpoint(endpoint);
  endpoint->socket = -1;
  endpoint->parent = nullptr;
  NET_CLOSEENDPOINT(endpoint);
  return result;
}
