// Transport start-up, endpoints and the socket layer's error numbers (see netendpt.h for what
// this module owns, its invariants and its locks).
#include "regdaemon/transport/netendpt.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>

#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netconn.h"

NetLibrary net_library;

namespace {

constexpr size_t kIniValueSize = 256;
constexpr int kLingerSeconds = 15;

// Serialises the first NET_INIT calls; a call that failed leaves the library uninitialised, so a
// later call tries again.
std::mutex g_init_lock;

// The close_negotiate value of ORQ.INI: "yes", "no", "disabled" in any case, else a whole number
// (decimal, 0x hexadecimal, leading-0 octal) taken only when nothing follows it.
void apply_close_negotiate(const char* value) {
  if (text_compare_nocase(value, "yes") == 0) {
    net_library.close_negotiation = -1;
  } else if (text_compare_nocase(value, "no") == 0) {
    net_library.close_negotiation = 0;
  } else if (text_compare_nocase(value, "disabled") == 0) {
    net_library.close_negotiation = 0;
    net_library.negotiation_disabled = true;
  } else {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(value, &end, 0);
    if (end != value && *end == '\0' && errno == 0 && number >= INT32_MIN && number <= INT32_MAX)
      net_library.close_negotiation = static_cast<int32_t>(number);
  }
}

void free_list(char** list) {
  if (!list) return;
  for (char** item = list; *item; ++item) std::free(*item);
  std::free(list);
}


void set_option(int socket, int level, int name, int value) {
  (void)::setsockopt(socket, level, name, &value, sizeof value);
}

// Closes a socket the endpoint owned: a socket is free again for the accepts that lacked one.
void close_socket(int socket) {
  // Not retried after EINTR: Linux has released the descriptor already, and a retry could close
  // one another thread has just been given.
  (void)::close(socket);
  net_library.sockets_available = 1;
}

void free_endpoint(net_endpoint* endpoint) {
  DynFdFree(&endpoint->all_sockets);
  DynFdFree(&endpoint->ready);
  std::free(endpoint->held_message);
  release_host_entry(&endpoint->host_entry);
  delete endpoint;
}

}  // namespace

void release_host_entry(HostEntryCopy* entry) {
  std::free(entry->name);
  free_list(entry->aliases);
  free_list(entry->addresses);
  *entry = HostEntryCopy{};
}

uint32_t orqnet_errno(int error) {
  switch (error) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN:
    case EINPROGRESS: return 10035;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EMSGSIZE: return 10040;
    case EOPNOTSUPP: return 10045;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case ENOTCONN: return 10057;
    case EPIPE:
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    default: return 11000u + static_cast<uint32_t>(error);
  }
}

void net_set_no_delay(net_endpoint* endpoint) {
  if (endpoint->no_delay) return;
  set_option(endpoint->socket, IPPROTO_TCP, TCP_NODELAY, 1);
  endpoint->no_delay = 1;
}

// Windows Sockets needs starting; Linux sockets do not, so start-up cannot fail that way.
int NET_INIT(void) {
  if (net_library.initialised.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(g_init_lock);
  if (net_library.initialised.load(std::memory_order_relaxed)) return 0;
  if (guarded_list_protection_init() != 0) return 1;
  char value[kIniValueSize];
  if (ini_get_value("orqtcp-base", "close_negotiate", nullptr, value, sizeof value) > 0)
    apply_close_negotiate(value);
  (void)sync_create(&net_library.host_lock, 0, "TCPGetHost", 0);
  (void)sync_create(&net_library.string_lock, 0, "TCPStrtok", 0);
  net_library.initialised.store(true, std::memory_order_release);
  return 0;
}

net_endpoint* NET_CREATEENDPOINT(unsigned char kind) {
  if (kind > kEndpointRaw) return nullptr;
  auto* endpoint = new (std::nothrow) net_endpoint{};
  if (!endpoint) return nullptr;
  endpoint->kind = kind;
  endpoint->state = kStateCreated;
  endpoint->saved_stream_socket = -1;
  const bool stream = kind == kEndpointFramed || kind == kEndpointRaw;
  endpoint->socket = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (endpoint->socket < 0) {
    delete endpoint;
    return nullptr;
  }
  if (kind == kEndpointDatagram) set_option(endpoint->socket, SOL_SOCKET, SO_BROADCAST, 1);
  if (kind == kEndpointRaw) set_option(endpoint->socket, SOL_SOCKET, SO_OOBINLINE, 1);
  if (DynFdInit(&endpoint->all_sockets) != 0 || DynFdInit(&endpoint->ready) != 0 ||
      (kind != kEndpointDatagram && DynFdAdd(endpoint->socket, &endpoint->all_sockets) != 0)) {
    (void)::close(endpoint->socket);
    free_endpoint(endpoint);
    return nullptr;
  }
  endpoint->tag = -1;
  return endpoint;
}

void NET_CLOSEENDPOINT(net_endpoint* endpoint) {
  if (!endpoint) return;
  // A borrowed datagram socket is given back first: the endpoint is the stream client it was.
  if (endpoint->kind == kEndpointDatagram && endpoint->saved_stream_socket != -1)
    (void)Namer_deinit(endpoint);
  const int socket = endpoint->socket;
  if (socket != -1) {
    if (endpoint->kind != kEndpointDatagram) {
      const linger on{1, kLingerSeconds};
      (void)::setsockopt(socket, SOL_SOCKET, SO_LINGER, &on, sizeof on);
    }
    close_socket(socket);
  }
  if (net_endpoint* parent = endpoint->parent) {
    DynFdRemove(socket, &parent->all_sockets);
    if (DynFdIsSet(socket, &parent->ready)) {
      DynFdRemove(socket, &parent->ready);
      parent->ready_count = 0;
    }
  }
  name_handle_forget_endpoint(endpoint);
  free_endpoint(endpoint);
}
