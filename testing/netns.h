// A network of the test's own: moves the calling test process into a fresh network namespace
// and UTS namespace, with the loopback interface up and the host name "localhost", so that what
// the test sends cannot leave it and the machine's own addresses, files and name do not show
// through (with lo alone the process has no address but loopback). A veth pair can be added.
//
// As root the namespaces are made directly; otherwise inside a new user namespace in which the
// caller is root (that needs a single-threaded process: call it first in the test). Each call
// answers "" on success, else why it could not; NETNS_OR_SKIP turns a reason into a skip, or into
// a failure when ZK_REQUIRE_NETNS=1 (CI, which runs as root, sets it). The veth pair is made with
// the ip tool of iproute2. Enter once per process: each test case runs in its own process.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace netns {

inline std::string reason(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

inline bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return done;
}

// Sets interface name up.
inline std::string link_up(const char* name) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reason("socket");
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
  std::string why;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    why = reason("SIOCGIFFLAGS");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) why = reason("SIOCSIFFLAGS");
  }
  ::close(fd);
  return why;
}

// Enters a fresh network and UTS namespace with lo up and the host name "localhost".
inline std::string enter() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) {
    if (errno != EPERM) return reason("unshare(CLONE_NEWNET|CLONE_NEWUTS)");
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWUTS) != 0)
      return reason("unshare with CLONE_NEWUSER (unprivileged user namespaces off?)");
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return reason("writing the user namespace's id maps");
  }
  if (::sethostname("localhost", 9) != 0) return reason("sethostname");
  return link_up("lo");
}

// Adds the veth pair first/second, gives first the address (CIDR text), sets both up and routes
// 255.255.255.255 through first, so that a broadcast leaves by it and arrives through second.
inline std::string add_veth(const char* first, const char* second, const char* address) {
  const std::string commands[] = {
      std::string("ip link add ") + first + " type veth peer name " + second,
      std::string("ip addr add ") + address + " dev " + first,
      std::string("ip link set ") + first + " up",
      std::string("ip link set ") + second + " up",
      std::string("ip route add 255.255.255.255 dev ") + first,
  };
  for (const std::string& command : commands) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (rc != 0) return "'" + command + "' failed (is iproute2 installed?)";
  }
  return "";
}

inline bool required() {
  const char* value = std::getenv("ZK_REQUIRE_NETNS");
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace netns

// Skips the test with the reason when a namespace step failed (fails it under
// ZK_REQUIRE_NETNS=1).
#define NETNS_OR_SKIP(step)                                                   \
  do {                                                                        \
    const std::string netns_why_ = (step);                                    \
    if (!netns_why_.empty()) {                                                \
      if (netns::required()) FAIL() << "network namespace: " << netns_why_;   \
      GTEST_SKIP() << "no network namespace: " << netns_why_;                 \
    }                                                                         \
  } while (0)
