// What the daemon benchmarks share: a free loopback port, a UDP echo server on a thread of its
// own (the comparison every daemon figure is measured against), and an ORQTCP2 of the
// benchmark's own on a free port, stopped at the end.
#pragma once

#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "regdaemon/tests/orqtcp2_child.h"

namespace orqtest {

// A UDP socket bound to a free port of the loopback; the port (host order) into *port.
inline int loopback_socket(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

inline uint16_t free_port() {
  uint16_t port = 0;
  close(loopback_socket(&port));
  return port;
}

// Sends every datagram back to its sender until it is destroyed.
struct EchoServer {
  uint16_t port = 0;
  int fd = loopback_socket(&port);
  std::thread thread{[this] {
    unsigned char bytes[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = recvfrom(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) return;
      sendto(fd, bytes, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  }};
  ~EchoServer() {
    // An empty datagram to itself ends the thread.
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = htons(port);
    sendto(fd, "", 0, 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
    thread.join();
    close(fd);
  }
};

struct BenchDaemon {
  TempDir dir;
  NotifySocket notify{dir / "notify"};
  Child child;
  uint16_t port = free_port();
  bool ready = false;
  BenchDaemon() {
    const std::vector<std::string> env = {"ORQTCP2_PORT=" + std::to_string(port),
                                          "NOTIFY_SOCKET=" + notify.path,
                                          "ZK_EVENTLOG=" + (dir / "events.log"),
                                          "ORQ_INI=" + (dir / "ORQ.INI")};
    ready = start(&child, {ORQTCP2_PATH}, env, dir / "out.txt") && notify.next() == "READY=1";
  }
  ~BenchDaemon() {
    kill(child.pid, SIGTERM);
    child.wait();
  }
};

}  // namespace orqtest
