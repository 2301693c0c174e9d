// The program ORQTCP2. See orqtcp2.h.
#include "regdaemon/orqtcp2.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "regdaemon/orqguard.h"
#include "regdaemon/orqloop.h"
#include "regdaemon/orqmsg.h"
#include "regdaemon/orqsvc.h"
#include "regdaemon/orqsysio.h"
#include "regdaemon/transport/netendpt.h"
#include "regdaemon/transport/netname.h"
#include "regdaemon/transport/netsupp.h"

extern char** environ;

namespace {

constexpr int kTextFlags = kMsgNoComponent | kMsgNoNumber;  // the text alone
constexpr int kWithComponent = 0;
constexpr int64_t kDrainMilliseconds = 1000;

// The program's state. sockets comes first: the system table's context points at it, and the
// program's own table entries reach the rest through it.
struct Program {
  DaemonSockets sockets;
  DaemonIo system{};                   // the system table the program's entries wrap
  Daemon* daemon = nullptr;
  std::vector<uint32_t> broadcasts;    // broadcast addresses of the interfaces, network order
};
static_assert(std::is_standard_layout_v<Program>);
Program g_program;

std::string message(int number, int flags, std::initializer_list<MsgInsert> inserts = {}) {
  char text[256] = "";
  message_get(number, text, sizeof text, nullptr, "ORQTCP2", flags, inserts);
  return text;
}

void print_message(int number, int flags, const char* format) {
  const std::string text = number == 101 ? message(101, flags, {msg_text(kOrqtcp2Version)})
                                         : message(number, flags);
  std::printf(format, text.c_str());
}

// A fatal start-up message (with its component) on standard output and in the event log; exit 1.
[[noreturn]] void fatal(int number) {
  const std::string text = message(number, kWithComponent);
  eventlog_write(kDaemonIdentity, kEventLogError, text.c_str());
  fatal_exit(text.c_str());
}

// No daemon port: message 118. A port setting that is neither a port number from 1 to 65535 nor
// a known service name is named on the line before it, since 118 speaks of the default name.
[[noreturn]] void refuse_port() {
  const std::unique_ptr<char, decltype(&std::free)> setting(settings_get("ORQTCP2_PORT"), &std::free);
  if (setting && *setting) {
    const std::string text = "ORQTCP2_PORT is \"" + std::string(setting.get()) +
                             "\": not a port number from 1 to 65535 nor a known service name.";
    daemon_settings.plain_output = true;
    trace_print(stdout, "%s\n", text.c_str());
    eventlog_write(kDaemonIdentity, kEventLogError, text.c_str());
  }
  fatal(118);
}

void log_info(const std::string& text) {
  eventlog_write(kDaemonIdentity, kEventLogInfo, text.c_str());
}

// A failed call to the service manager goes to the event log; the daemon goes on.
void report_event(const char* call, int code) {
  const std::string text = "ORQTCP2 error: " + std::to_string(code) + " (" + call + ")";
  eventlog_write(kDaemonIdentity, kEventLogError, text.c_str());
}

// Tells systemd of a state change of its service (Type=notify); nothing outside service mode.
void notify(const char* state) {
  if (!daemon_settings.service_mode.load()) return;
  const int rc = sd_notify(0, state);
  if (rc < 0) report_event("sd_notify", rc);
}

// Real-time scheduling at the lowest round-robin priority, so that look-ups are answered on a
// loaded machine. Only a process with CAP_SYS_NICE or an RLIMIT_RTPRIO of at least that priority
// gets it; otherwise the daemon runs on at its normal priority without a word. A child the
// daemon might start would begin at normal priority again.
void raise_priority() {
  sched_param parameter{};
  parameter.sched_priority = ::sched_get_priority_min(SCHED_RR);
  (void)::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &parameter);
}

// ---- Signals -------------------------------------------------------------------------------------

void restore_and_reraise(int signal) {
  console_keys_end();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

sigset_t control_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// ---- The wildcard socket of a daemon bound to one address ----------------------------------------

void load_broadcasts(Program& p) {
  p.broadcasts.assign(1, INADDR_BROADCAST);
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_broadaddr || !i->ifa_addr || i->ifa_addr->sa_family != AF_INET ||
        !(i->ifa_flags & IFF_BROADCAST))
      continue;
    p.broadcasts.push_back(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
  }
  ::freeifaddrs(list);
}

bool is_broadcast(const Program& p, uint32_t address) {
  for (uint32_t b : p.broadcasts)
    if (b == address) return true;
  return false;
}

// The start-up message of a failed bind's errno.
int bind_failure_message(int error) {
  if (error == EADDRINUSE) return 120;
  if (error == EACCES || error == EPERM) return 121;
  return 122;
}

void set_flag(int socket, int level, int option) {
  const int on = 1;
  (void)::setsockopt(socket, level, option, &on, sizeof on);
}

// Opens the wildcard socket on port (network order) beside the daemon endpoint; fatal on failure.
net_endpoint* open_broadcast_only(uint16_t port) {
  net_endpoint* endpoint = NET_CREATEENDPOINT(kEndpointDatagram);
  if (!endpoint) fatal(119);
  set_flag(endpoint->socket, SOL_SOCKET, SO_REUSEPORT);
  set_flag(endpoint->socket, IPPROTO_IP, IP_PKTINFO);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = port;
  any.sin_addr.s_addr = INADDR_ANY;
  while (::bind(endpoint->socket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    if (errno != EINTR) fatal(bind_failure_message(errno));
  }
  return endpoint;
}

// ---- The program's entries of the daemon's system table ------------------------------------------

Program& program_of(void* context) { return *reinterpret_cast<Program*>(context); }

// Reads the wildcard socket: a datagram passes only when it was sent to a broadcast address.
uint32_t read_broadcast_only(Program& p, unsigned char* buffer, uint32_t size, uint32_t* address,
                             uint16_t* port, int32_t* status, bool* too_long) {
  sockaddr_in from{};
  iovec part{buffer, size};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr header{};
  header.msg_name = &from;
  header.msg_namelen = sizeof from;
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  *status = 0;
  *too_long = false;
  const ssize_t got = ::recvmsg(p.sockets.broadcast_only->socket, &header, MSG_DONTWAIT);
  if (got < 0) {
    *status = kNetSocketError;
    return 0;
  }
  *address = from.sin_addr.s_addr;
  *port = from.sin_port;
  if (header.msg_flags & MSG_TRUNC) {
    *too_long = true;
    return 0;
  }
  uint32_t destination = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      destination = info.ipi_addr.s_addr;
    }
  }
  if (got < 4 || get_be32(buffer) != kReqSearch || !is_broadcast(p, destination)) {
    count_datagram(*p.daemon, kCountDropped, from.sin_addr.s_addr);
    return 0;
  }
  return static_cast<uint32_t>(got);
}

uint32_t program_read(void* context, int source, unsigned char* buffer, uint32_t size,
                      uint32_t* address, uint16_t* port, int32_t* status, bool* too_long) {
  Program& p = program_of(context);
  if (source == kWaitBroadcastOnly)
    return read_broadcast_only(p, buffer, size, address, port, status, too_long);
  return p.system.read(context, source, buffer, size, address, port, status, too_long);
}

// A search leaves from the bound address (when there is one), so that the peers' replies, sent to
// its source on the daemon port, reach the daemon endpoint.
int32_t program_broadcast(void*, uint32_t address_key, uint16_t port, const void* data,
                          uint32_t length) {
  net_endpoint* endpoint = NET_CREATEENDPOINT(kEndpointDatagram);
  if (!endpoint) return -1;
  const uint32_t bound = daemon_settings.bind_address.load();
  if (bound != 0) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = bound;
    if (::bind(endpoint->socket, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      NET_CLOSEENDPOINT(endpoint);
      return -1;
    }
  }
  NET_BIND(endpoint, address_key, port, 0);
  const int32_t sent = NET_BROADCAST(endpoint, data, length);
  NET_CLOSEENDPOINT(endpoint);
  return sent;
}

void reload(Program& p) {
  notify("RELOADING=1");
  ini_reset();
  daemon_reload_addresses(*p.daemon);
  load_allow_list(*p.daemon);
  load_broadcasts(p);
  log_info("ORQTCP2 reloaded its settings");
  notify("READY=1");
}

int program_control(void* context) {
  Program& p = program_of(context);
  int asked = kControlNone;
  signalfd_siginfo info;
  while (::read(p.sockets.control_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGTERM) asked |= kControlStop;
    if (info.ssi_signo == SIGHUP && !(asked & kControlStop)) reload(p);
  }
  if (asked & kControlStop) notify("STOPPING=1");
  return asked;
}

int64_t monotonic_milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// After SIGTERM: answers the datagrams already queued, for at most a second (the loop's stop flag
// keeps a search from being broadcast), then every pending search "not found".
void drain(Daemon& d) {
  unsigned char buffer[kReceiveSize];
  const int64_t end = monotonic_milliseconds() + kDrainMilliseconds;
  while (monotonic_milliseconds() < end) {
    uint32_t error = 0;
    const int ready = d.io.wait(d.io.context, 0, false, &error);
    if (ready == kWaitControl) {
      (void)d.io.control(d.io.context);
      continue;
    }
    if (ready != kWaitDaemon && ready != kWaitBroadcastOnly) break;
    std::memset(buffer, 0, sizeof buffer);
    Sender sender{};
    int32_t status = 0;
    bool too_long = false;
    const uint32_t length = d.io.read(d.io.context, ready, buffer, sizeof buffer, &sender.address,
                                      &sender.port, &status, &too_long);
    if (too_long) count_datagram(d, kCountTooLong);
    if (length == 0) continue;
    handle_datagram(d, ready, buffer, length, sender);
    reply_list_finish(d);
  }
  reply_list_finish(d);
}

std::string dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Whether the argument asks for a notice of the directory server: v, d, i, n, r, c, u or ?.
bool notice_option(const char* argument) {
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
  return c != '\0' && std::strchr("vdinrcu?", c) != nullptr;
}

bool has_prefix(const char* argument) { return argument[0] == '-' || argument[0] == '/'; }

// The bind address of -n's argument: network order; 0xFFFFFFFF when it is not dotted IPv4.
uint32_t parse_bind_address(const char* text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text, &address) == 1 ? address.s_addr : kAnyMachine;
}

}  // namespace

// ---- Option texts ------------------------------------------------------------------------------

void print_usage() {
  print_message(100, kTextFlags, "%s \n");
  print_message(101, kTextFlags, "%s \n");
  print_message(102, kWithComponent, "%s \n");
  for (int number : {103, 104, 123, 124, 125, 106, 107, 108})
    print_message(number, kTextFlags, "\t%s \n");
  print_message(105, kTextFlags, "%s \n");
}

void print_version() { print_banner(); }

void print_banner() {
  print_message(100, kTextFlags, "%s\n");
  print_message(101, kTextFlags, "%s\n");
}

void print_directory_server_notice(const char* path) {
  print_banner();
  print_message(126, kTextFlags, "%s\n");
  std::printf("    %s\n\n", path);
}

void report_install(int code) {
  print_banner();
  switch (code) {
    case 0: print_message(109, kWithComponent, "%s\n"); break;
    case kServiceAccessDenied: print_message(115, kWithComponent, "%s\n"); break;
    case kServiceNotSupported: print_message(116, kWithComponent, "%s\n"); break;
    case kServiceExists: print_message(110, kWithComponent, "%s\n"); break;
    default:
      std::printf("%s\n", message(111, kWithComponent, {msg_number(code)}).c_str());
      break;
  }
}

void report_remove(int code) {
  if (!daemon_settings.debug_mode.load()) print_banner();
  switch (code) {
    case 0: print_message(112, kWithComponent, "%s\n"); break;
    case kServiceAccessDenied: print_message(115, kWithComponent, "%s\n"); break;
    // A machine without systemd running is told so, as the install does, rather than given a
    // failure code.
    case kServiceNotSupported: print_message(116, kWithComponent, "%s\n"); break;
    case kServiceNotInstalled: print_message(113, kWithComponent, "%s\n"); break;
    default:
      std::printf("%s\n", message(114, kWithComponent, {msg_number(code)}).c_str());
      break;
  }
}

// ---- Service commands -----------------------------------------------------------------------------

namespace {

std::string own_path() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  return self;
}

}  // namespace

int service_install() {
  if (!svc_manager_present()) return kServiceNotSupported;
  int rc = svc_unit_dir_access();
  if (rc != 0) return rc;
  UnitState state;
  rc = svc_query(&state);
  if (rc != 0) return rc;
  if (state.known) return kServiceExists;
  const std::string program = own_path();
  if (program.empty()) return -errno;
  const std::string text = svc_unit_text(program, daemon_settings.debug_mode.load());
  if (text.empty()) return -EINVAL;
  rc = svc_write_unit(text);
  if (rc != 0) return rc;
  rc = svc_command("daemon-reload");
  if (rc == 0) rc = svc_command("enable");
  if (rc != 0) {
    // Undone, so that a second try starts afresh rather than meet "already installed".
    (void)svc_remove_unit(state);
    (void)svc_command("daemon-reload");
  }
  return rc;
}

int service_remove() {
  const bool debug = daemon_settings.debug_mode.load();
  if (debug) std::printf("About to remove service.\n");
  if (!svc_manager_present()) return kServiceNotSupported;
  int rc = svc_unit_dir_access();
  if (rc != 0) return rc;
  UnitState state;
  rc = svc_query(&state);
  if (rc != 0) {
    if (debug) std::printf("OpenService gave error %d\n", rc);
    return rc;
  }
  if (!state.known) {
    if (debug) std::printf("Service is not installed.\n");
    return kServiceNotInstalled;
  }
  if (debug) std::printf("  Current State: 0x%x\n", state.state);
  if (state.running) {
    if (debug) std::printf("stopping service\n");
    rc = svc_command("stop");
    if (rc == 0) rc = svc_query(&state);
    if (rc != 0) {
      if (debug) std::printf("ControlService gave error %d\n", rc);
      return rc;
    }
    if (debug && state.running) std::printf("  Current State: 0x%x\n", state.state);
    if (debug && !state.running) std::printf("Service is now inactive\n");
  }
  rc = svc_command("disable");
  if (rc == 0) rc = svc_remove_unit(state);
  if (rc == 0) rc = svc_command("daemon-reload");
  if (rc != 0 && debug) std::printf("DeleteService gave error %d\n", rc);
  return rc;
}

int service_query(bool interrogate) {
  if (!interrogate) {
    daemon_settings.service_mode = svc_started_by_manager() ? 1 : 0;
    return 0;
  }
  if (!svc_manager_present()) return 0;
  UnitState state;
  if (svc_query(&state) != 0) return 3;
  if (!state.known) return 0;
  return state.running ? 2 : 1;
}

// ---- The directory server ------------------------------------------------------------------------

bool directory_server_present(char* path, unsigned long size) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  std::string candidate(self);
  candidate.resize(candidate.rfind('/') + 1);
  candidate += "zkds";
  struct stat status {};
  if (::stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (candidate.size() >= size) return false;
  std::memcpy(path, candidate.c_str(), candidate.size() + 1);
  return true;
}

bool run_directory_server(const char* path, int argc, char** argv) {
  std::vector<char*> arguments;
  arguments.push_back(const_cast<char*>(path));
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  std::fflush(stdout);
  const int started = ::posix_spawn(&child, path, &actions, &attributes, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// ---- The daemon body -----------------------------------------------------------------------------

int daemon_body() {
  daemon_settings.output_enabled = true;
  // The journal is the service's console: the banner went there already.
  if (daemon_settings.service_mode.load() && daemon_settings.debug_mode.load())
    trace_print(stdout, "Starting ORQTCP2 as a service...\n");
  raise_priority();
  if (NET_INIT() != 0) {
    daemon_settings.plain_output = true;
    trace_print(stdout, "%s\n", message(100, kTextFlags).c_str());
    trace_print(stdout, "%s\n",
                message(101, kTextFlags, {msg_text(kOrqtcp2Version)}).c_str());
    const std::string text = message(117, kWithComponent);
    trace_print(stdout, "%s\n", text.c_str());
    eventlog_write(kDaemonIdentity, kEventLogError, text.c_str());
    std::exit(1);
  }
  int port = NET_COBOLPORT(kEndpointDatagram);
  if (port < 0 && update_services_file() == 0) port = NET_COBOLPORT(kEndpointDatagram);
  if (port < 0) refuse_port();
  net_endpoint* endpoint = NET_CREATEENDPOINT(kEndpointDatagram);
  if (!endpoint) fatal(119);
  const uint32_t bind_address = daemon_settings.bind_address.load();
  if (bind_address == kAnyMachine) fatal(122);
  const int bound = NET_BIND(endpoint, bind_address, static_cast<uint16_t>(port), 1);
  if (bound == 135) fatal(120);
  if (bound == 160) fatal(121);
  if (bound != 0) fatal(122);
  daemon_settings.daemon_endpoint = endpoint;

  Program& p = g_program;
  if (bind_address != 0) {
    // Linux lets the wildcard socket share the port with the bound one only when both allow it:
    // SO_REUSEPORT, which the kernel grants only between sockets of one user (SO_REUSEADDR
    // would let any local user bind the same address and take the daemon's datagrams). Set
    // after the bind, so a second daemon on this address still fails with 120.
    set_flag(endpoint->socket, SOL_SOCKET, SO_REUSEPORT);
    p.sockets.broadcast_only = open_broadcast_only(static_cast<uint16_t>(port));
  }
  const sigset_t signals = control_signals();
  p.sockets.control_fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (p.sockets.control_fd < 0) fatal(122);  // else SIGTERM and SIGHUP stay blocked for good
  if (daemon_settings.debug_mode.load() && console_keys_begin(STDIN_FILENO)) {
    p.sockets.key_fd = STDIN_FILENO;
    ::signal(SIGINT, restore_and_reraise);
  }
  load_broadcasts(p);
  p.system = daemon_system_io(&p.sockets);
  DaemonIo io = p.system;
  io.context = &p;
  io.read = program_read;
  io.broadcast = program_broadcast;
  io.control = program_control;
  Daemon d;
  p.daemon = &d;
  daemon_init(d, io);

  log_info("ORQTCP2 started on port " + std::to_string(ntohs(static_cast<uint16_t>(port))) +
           ", address " + (bind_address == 0 ? std::string("any") : dotted(bind_address)));
  notify("READY=1");
  request_loop(d);
  drain(d);
  std::fflush(stdout);
  console_keys_end();
  log_info("ORQTCP2 stopped");
  daemon_free(d);
  return 0;
}

// ---- The command line ----------------------------------------------------------------------------

int orqtcp2_main(int argc, char** argv) {
  // Blocked before anything else, so a signal of start-up waits in the control descriptor.
  const sigset_t signals = control_signals();
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);

  char server[PATH_MAX];
  if (directory_server_present(server, sizeof server)) {
    for (int i = 1; i < argc; ++i) {
      if (!has_prefix(argv[i])) {
        print_usage();
        return kUsageError;
      }
    }
    for (int i = 1; i < argc; ++i)
      if (notice_option(argv[i])) print_directory_server_notice(server);
    if (!run_directory_server(server, argc, argv)) std::printf("Error starting %s process.\n", server);
    return 0;
  }

  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!has_prefix(argument)) {
      print_usage();
      return kUsageError;
    }
    const char option = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
    bool bind_option = option == 'n';
    switch (option) {
      case 'c':
        daemon_settings.debug_mode = true;
        report_install(service_install());
        return 0;
      case 'i': report_install(service_install()); return 0;
      case 'd':
        print_banner();
        daemon_settings.debug_mode = true;
        bind_option = argument[2] == 'n' || argument[2] == 'N';
        break;
      case 'n': print_banner(); break;
      case 'q': return service_query(true);
      case 'r': daemon_settings.refuse_remote_listing = true; break;
      case 'u': report_remove(service_remove()); return 0;
      case 'v': print_version(); return 0;
      // -x and -? ask for the usage; anything else is a mistake a script must be able to see.
      default: print_usage(); return option == 'x' || option == '?' ? 0 : kUsageError;
    }
    if (bind_option) {
      daemon_settings.bind_address = i + 1 < argc ? parse_bind_address(argv[i + 1]) : 0;
      if (i + 1 < argc) ++i;
    }
  }
  std::fflush(stdout);
  service_query(false);
  return daemon_body();
}

int main(int argc, char** argv) { return orqtcp2_main(argc, argv); }
