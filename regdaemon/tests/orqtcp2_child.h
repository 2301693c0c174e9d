// Runs the program ORQTCP2 as a child for the tests: its environment given whole, its standard
// output in a file, its readiness and state changes read from a NOTIFY_SOCKET of the test's own,
// and a UDP client bound to a chosen loopback address that speaks the daemon's datagrams.
//
// Shared by the program's tests and its benchmarks. Nothing here waits by the clock: every wait is for an event, with a watchdog that fails the
// test rather than hang it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


#include "regdaemon/orqformat.h"
#include "regdaemon/orqutils.h"

namespace orqtest {

constexpr int kWatchdogMs = 20000;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A private directory, removed at the end.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/orqtcp2.XXXXXX";
    path = ::mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The datagram socket the child's sd_notify writes to.
struct NotifySocket {
  int fd = -1;
  std::string path;
  explicit NotifySocket(const std::string& file) : path(file) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", file.c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::chmod(file.c_str(), 0777);  // a child of another user may write too
  }
  ~NotifySocket() { ::close(fd); }
  // The next message; "" when none came before the watchdog.
  std::string next() {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kWatchdogMs) != 1) return "";
    char text[512];
    const ssize_t n = ::recv(fd, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
  }
};

struct Child {
  pid_t pid = -1;
  std::string output;  // file of its standard output and error
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit code; -1 when it did not exit normally.
  int wait() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return read_file(output); }
};

// Starts program with arguments (argv[0] included) and exactly the environment env, its
// standard output and error going to output.
inline bool start(Child* child, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& env, const std::string& output) {
  std::vector<char*> argv, envp;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  child->output = output;
  const int rc = ::posix_spawn(&child->pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) child->pid = -1;
  return rc == 0;
}

// A UDP client bound to a loopback address of its own choice.
struct Client {
  int fd = -1;
  uint16_t daemon_port = 0;  // host order
  uint32_t daemon_address = htonl(INADDR_LOOPBACK);
  Client(const char* source, uint16_t port) : daemon_port(port) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &own.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
    const int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Client() { ::close(fd); }
  Client(const Client&) = delete;
  void send(const void* data, size_t length) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(daemon_port);
    to.sin_addr.s_addr = daemon_address;
    ::sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void send(const std::vector<unsigned char>& bytes) const { send(bytes.data(), bytes.size()); }
  // The next datagram; empty when none came within ms.
  std::vector<unsigned char> receive(int ms = kWatchdogMs) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return {};
    std::vector<unsigned char> bytes(65536);
    const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }
  // The first word of the next answer; -1 when none came.
  int64_t status() const {
    const std::vector<unsigned char> bytes = receive();
    return bytes.size() >= 4 ? get_be32(bytes.data()) : -1;
  }
};

inline std::vector<unsigned char> register_request(uint32_t type, const std::string& name,
                                                   uint32_t pid, uint32_t port) {
  std::vector<unsigned char> bytes(register_request_size(name.size()));
  pack_register_request(type, pid, port, 6, 0, name.c_str(), name.size(), bytes.data());
  return bytes;
}

inline std::vector<unsigned char> service_request(const std::string& name,
                                                  uint32_t address = kAnyMachine) {
  std::vector<unsigned char> bytes(service_request_size(name.size()));
  pack_service_request(1, address, 0, name.c_str(), name.size(), bytes.data());
  return bytes;
}

inline std::vector<unsigned char> word(uint32_t value) {
  std::vector<unsigned char> bytes(4);
  put_be32(bytes.data(), value);
  return bytes;
}

struct Listed {
  std::string name;
  uint32_t pid;
  uint32_t port;
};

// A listing: the records that come before the answer of an EXISTENCE sent right after the
// request (the daemon answers in order). Refused records are listed with their all-ones pid.
inline std::vector<Listed> listing(const Client& client) {
  unsigned char request[kDebugRequestSize];
  pack_debug_request(0, request);
  client.send(request, sizeof request);
  client.send(word(kReqExistence));
  std::vector<Listed> records;
  for (;;) {
    const std::vector<unsigned char> bytes = client.receive();
    if (bytes.size() != kDebugRecordSize) break;
    records.push_back({std::string(reinterpret_cast<const char*>(bytes.data())),
                       get_le32(bytes.data() + 255), get_le32(bytes.data() + 259)});
  }
  return records;
}

}  // namespace orqtest
