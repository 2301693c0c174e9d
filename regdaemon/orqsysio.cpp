// The daemon's system table. See orqsysio.h.
#include "regdaemon/orqsysio.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "regdaemon/orqloop.h"
#include "regdaemon/transport/netendpt.h"
#include "regdaemon/transport/netname.h"

namespace {

struct SavedTerminal {
  int fd = -1;
  termios mode{};
  bool exit_hook = false;
};
SavedTerminal g_terminal;

DaemonSockets* sockets_of(void* context) { return static_cast<DaemonSockets*>(context); }

int64_t system_clock(void*) { return static_cast<int64_t>(::time(nullptr)); }

int socket_of(net_endpoint* endpoint) { return endpoint ? endpoint->socket : -1; }

int system_wait(void* context, int32_t tenths, bool keys, uint32_t* error) {
  DaemonSockets* s = sockets_of(context);
  net_endpoint* daemon = daemon_settings.daemon_endpoint.load();
  // In the order the loop serves them: a signal before a datagram, datagrams before keys.
  const int sources[] = {kWaitControl, kWaitDaemon, kWaitBroadcastOnly, kWaitKey};
  const int fds[] = {s->control_fd, socket_of(daemon), socket_of(s->broadcast_only),
                     keys ? s->key_fd : -1};
  pollfd polled[4];
  int which[4];
  nfds_t count = 0;
  for (int i = 0; i < 4; ++i) {
    if (fds[i] < 0) continue;
    polled[count] = {fds[i], POLLIN, 0};
    which[count++] = sources[i];
  }
  timespec storage;
  errno = 0;
  const int n = net_wait(daemon, polled, count, net_timeout(tenths, &storage));
  // A descriptor that is no longer open is reported through its events, the wait failing with
  // it: the daemon's own socket is recreated by the loop; another source is given up, for
  // waiting on it again would return at once for ever.
  for (nfds_t i = 0; i < count; ++i) {
    if (!(polled[i].revents & POLLNVAL)) continue;
    switch (which[i]) {
      case kWaitDaemon:
        *error = kWsaBadHandle;
        return kWaitError;
      case kWaitControl: s->control_fd = -1; break;
      case kWaitKey: s->key_fd = -1; break;
      default: s->broadcast_only = nullptr; break;
    }
    return kWaitTimeout;
  }
  if (n < 0) {
    *error = orqnet_errno(errno);
    return kWaitError;
  }
  for (nfds_t i = 0; i < count; ++i) {
    if (polled[i].revents) return which[i];
  }
  return kWaitTimeout;
}

uint32_t system_read(void* context, int source, unsigned char* buffer, uint32_t size,
                     uint32_t* address, uint16_t* port, int32_t* status, bool* too_long) {
  net_endpoint* endpoint = source == kWaitBroadcastOnly ? sockets_of(context)->broadcast_only
                                                        : daemon_settings.daemon_endpoint.load();
  *status = 0;
  const uint32_t got = NET_READ(endpoint, buffer, size, status);
  *too_long = got == 0 && *status == kNetSocketError && endpoint->last_error == kWsaMessageSize;
  NET_LASTADDRESS(endpoint, address, port, 1);
  return got;
}

int32_t system_reply(void*, uint32_t address, uint16_t port, const void* data, uint32_t length) {
  net_endpoint* daemon = daemon_settings.daemon_endpoint.load();
  NET_STOREADDRESS(daemon, address, port, 1);
  return NET_REPLYTO(daemon, data, length);
}

// A fresh endpoint for each broadcast: its own slot carries the search's key and the port.
int32_t system_broadcast(void*, uint32_t address_key, uint16_t port, const void* data,
                         uint32_t length) {
  net_endpoint* endpoint = NET_CREATEENDPOINT(kEndpointDatagram);
  if (!endpoint) return -1;
  NET_BIND(endpoint, address_key, port, 0);
  const int32_t sent = NET_BROADCAST(endpoint, data, length);
  NET_CLOSEENDPOINT(endpoint);
  return sent;
}

void system_own_addresses(void*, uint32_t* primary, std::vector<uint32_t>* all) {
  *primary = NET_MYADDRESS();
  std::vector<NetInterface> interfaces;
  if (net_lookup().interfaces(&interfaces))
    for (const NetInterface& item : interfaces) all->push_back(item.address);
}

bool system_pid_alive(void*, int32_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

int system_control(void* context) {
  DaemonSockets* s = sockets_of(context);
  return s->on_control ? s->on_control(s->control_fd) : kControlStop;
}

int system_key(void* context) {
  DaemonSockets* s = sockets_of(context);
  const int fd = s->key_fd;
  unsigned char bytes[16];
  const ssize_t n = ::read(fd, bytes, sizeof bytes);
  if (n <= 0) {
    // A terminal that hung up stays readable with nothing to read: the keys are given up, so that
    // the loop's waits time out again.
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) s->key_fd = -1;
    return kKeyNone;
  }
  const int key = parse_key(bytes, static_cast<size_t>(n));
  if (key != kKeyNone) ::tcflush(fd, TCIFLUSH);
  return key;
}

}  // namespace

DaemonIo daemon_system_io(DaemonSockets* sockets) {
  return {sockets,          system_clock,         system_wait,      system_read,
          system_reply,     system_broadcast,     system_own_addresses, system_pid_alive,
          system_control,   system_key};
}

bool console_keys_begin(int fd) {
  termios mode{};
  if (!::isatty(fd) || ::tcgetattr(fd, &mode) != 0) return false;
  g_terminal.fd = fd;
  g_terminal.mode = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_lflag |= ISIG;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) {
    g_terminal.fd = -1;
    return false;
  }
  if (!g_terminal.exit_hook) {
    g_terminal.exit_hook = true;
    std::atexit(console_keys_end);
  }
  return true;
}

void console_keys_end() {
  if (g_terminal.fd < 0) return;
  ::tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.mode);
  g_terminal.fd = -1;
}
