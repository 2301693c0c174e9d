// Addressing: the parsing of name texts, the daemon's port, the overrides, the daemon host, the
// own address and binding. Every host and service look-up answers from a double, so nothing
// leaves the machine; the binds are on the loopback.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netendpt.h"
#include "regdaemon/transport/netname.h"

namespace {

// ---- The look-up double ------------------------------------------------------------------------

struct Double {
  // Only "localhost" is known at the start, so any other name, "loopback" included, is not found
  // until a test adds it.
  std::map<std::string, std::vector<std::string>> hosts{{"localhost", {"127.0.0.1"}}};
  // Ports are stored in host order here; double_service turns them into network order for its
  // caller.
  std::map<std::pair<std::string, std::string>, uint16_t> services;  // (name, protocol) -> port
  std::string host_name = "localhost";
  std::vector<NetInterface> interfaces;
  // Misses are logged as well as hits, so the length of this list tells a cached answer from one
  // that was asked again.
  std::vector<std::string> service_queries;  // "name/protocol" ("name/*" for any)
};
// The look-up functions take no context argument, so the tables they answer from have to be
// global. SetUp replaces the whole object before each test.
Double g_double;

// The result is in network order. Text that is no address would give all ones, the same value the
// module uses for an unknown host, so pass only valid dotted text.
uint32_t ip(const char* text) { return inet_addr(text); }

// An unknown name leaves the answer untouched. Addresses are appended in table order, which is the
// order the parser's list is later compared in.
bool double_host(const char* name, NetHostAnswer* answer) {
  const auto found = g_double.hosts.find(name);
  if (found == g_double.hosts.end()) return false;
  answer->name = name;
  for (const std::string& a : found->second) answer->addresses.push_back(ip(a.c_str()));
  return true;
}

// The query is logged before the search so that a failed look-up counts too. A null protocol takes
// the first entry of that name in key order: for "zkcobol" that is tcp, port 87, before udp, port
// 86.
bool double_service(const char* name, const char* protocol, uint16_t* port) {
  g_double.service_queries.push_back(std::string(name) + "/" + (protocol ? protocol : "*"));
  for (const auto& [key, value] : g_double.services) {
    if (key.first == name && (!protocol || key.second == protocol)) {
      *port = htons(value);
      return true;
    }
  }
  return false;
}

bool double_host_name(std::string* name) {
  *name = g_double.host_name;
  return true;
}

bool double_interfaces(std::vector<NetInterface>* list) {
  *list = g_double.interfaces;
  return true;
}

// The order follows the fields of NetLookup: host, service, host name, interfaces. The table is
// static because net_lookup_set is given its address, and SetUp installs it for the length of a
// whole test.
const NetLookup kDouble = {double_host, double_service, double_host_name, double_interfaces};

// Each test in a fresh directory holding its ORQ.INI and registry hives, with the double in place
// and the settings of this module unset.
class NetName : public ::testing::Test {
 protected:
  // The order matters: the environment must name the directory before NET_INIT runs, and the
  // caches are emptied last, once the double is in place.
  void SetUp() override {
    // A writable array, since mkdtemp puts the chosen name over the X characters.
    char pattern[] = "/tmp/netname_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("ORQ_INI", (dir_ + "/ORQ.INI").c_str(), 1);
    setenv("ZK_REGISTRY_DIR", dir_.c_str(), 1);
    // The environment outlives a test within one process, so leftovers are cleared here and the
    // tests may set these names without tidying up.
    for (const char* name : {"ORQTCP2", "ORQTCP2_PORT", "ORQ_SERVICES_FILE", "ORQTCPT_svc",
                             "ORQTCPS_svc"})
      unsetenv(name);
    ASSERT_EQ(NET_INIT(), 0);
    ini_reset();  // the first NET_INIT looked for the file before the test could write it
    g_double = Double{};
    // The two protocols get different ports on purpose: 86 shows that udp was asked for, 87 that
    // tcp was.
    g_double.services[{"zkcobol", "udp"}] = 86;
    g_double.services[{"zkcobol", "tcp"}] = 87;
    g_double.services[{"orqsvc", "tcp"}] = 7001;
    net_lookup_set(&kDouble);
    net_names_forget();
  }
  // gtest runs this even after a failed assertion, so sockets, the double and the debug switches
  // do not leak into the next test. The caches are emptied because they may hold the double's
  // answers.
  void TearDown() override {
    for (net_endpoint* e : endpoints_) NET_CLOSEENDPOINT(e);
    for (int fd : sockets_) close(fd);
    net_lookup_set(nullptr);
    net_names_forget();
    daemon_settings.debug_mode = false;
    daemon_settings.output_enabled = false;
    const std::string command = "rm -rf '" + dir_ + "'";
    (void)std::system(command.c_str());
  }
  // The temporary stream is flushed and closed at the end of the statement, so the code under test
  // can read the file at once. A second write to the same name replaces the first.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // The fixture owns the result and closes it in TearDown, so a test must not close it. The texts
  // go straight into the fields that parse_names reads. EXPECT is used because gtest's ASSERT
  // macros cannot stand in a function that returns a value.
  net_endpoint* endpoint(unsigned char kind, const std::string& name = "",
                         const std::string& address = "") {
    net_endpoint* e = NET_CREATEENDPOINT(kind);
    EXPECT_NE(e, nullptr);
    endpoints_.push_back(e);
    std::snprintf(e->name_text, sizeof e->name_text, "%s", name.c_str());
    std::snprintf(e->address_text, sizeof e->address_text, "%s", address.c_str());
    return e;
  }
  // A datagram socket of the test's bound to 127.0.0.1 on a free port: that port, host order.
  uint16_t hold_port() {
    // The port is left 0, so the system picks a free one and getsockname reads it back. The socket
    // stays open until TearDown, which is what keeps the port taken.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockets_.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip("127.0.0.1");
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
  }

  std::string dir_;
  std::vector<net_endpoint*> endpoints_;
  std::vector<int> sockets_;
};

std::string dotted(uint32_t address) { return net_dotted_text(address); }

// The outputs of one parse_names call, gathered so that a test can check them by name.
struct Parsed {
  int result;
  uint32_t addresses[kNetMaxAddresses];
  int count;
  uint16_t port;  // network order
};

// The outputs start at values that show when they were not written. A port left at 1 would read
// back as 256 on a little-endian machine, and no row of the table expects that.
Parsed parse(net_endpoint* e, int mode) {
  Parsed p{};
  p.count = -1;
  p.port = 1;
  p.result = parse_names(e, mode, p.addresses, &p.count, &p.port);
  return p;
}

// ---- parse_names -------------------------------------------------------------------------------

struct ParseCase {
  int mode;
  std::string name;
  std::string address;
  int result;
  int kind;   // checked when the result is 0 or 4
  int state;  // checked when the result is 0 or 4
  std::vector<std::string> addresses;
  int port;   // host order
};

constexpr int C = kNamesClient;
constexpr int S = kNamesServer;

// Repeats one node n times: nodes(2) is "svc,ZKNODE:localhost,ZKNODE:localhost". The table uses 16
// and 17 to sit on both sides of the address limit.
std::string nodes(int n) {
  std::string text = "svc";
  for (int i = 0; i < n; ++i) text += ",ZKNODE:localhost";
  return text;
}

// In these rows a client gets 0 once both host and port are known, and 4 while one is missing. A
// server with a service name gets 4 even when its port is given, and 0 only without a service
// name.
TEST_F(NetName, ParseNamesTable) {
  const std::vector<std::string> lo = {"127.0.0.1"};
  // A server that names no node is given the wildcard address, so it listens on every adapter.
  const std::vector<std::string> any = {"0.0.0.0"};
  // Limits come in pairs: port 65535 passes and 65536 is refused, and a service name of 128
  // characters passes where 129 is refused. A leading zero does not mean octal ("012" is 12),
  // while "0x10" is 16. Keywords have an order: ZKPORT before ZKNODE is refused, and so is a
  // second ZKPORT.
  const std::vector<ParseCase> cases = {
      {C, "svc,localhost", "", 4, 1, 1, lo, 0},
      {C, "svc,localhost,4000", "", 0, 1, 5, lo, 4000},
      {C, "svc", "localhost,4001", 0, 1, 5, lo, 4001},
      {C, "svc,", ",ZKNODE:localhost,ZKPORT:4002", 0, 1, 5, lo, 4002},
      {S, "svc,4000", "", 4, 1, 4, any, 4000},
      {S, "svc", "localhost,4001", 4, 1, 3, {}, 0},
      {S, "svc,0x10", "", 4, 1, 4, any, 16},
      {S, ",4000", "", 0, 1, 6, any, 4000},
      {C, ",ZKDIRECT", "", 0, 3, 8, lo, 23},
      {S, ",ZKDIRECT", "", 0, 3, 7, any, 23},
      {C, ",ZKDIRECT,localhost,", "", 0, 3, 8, lo, 23},
      {C, "svc,ZKNODE:localhost,ZKPORT:4000", "", 0, 1, 5, lo, 4000},
      {C, "svc,ZKPORT:orqsvc,ZKNODE:localhost", "", kNetBadName, 0, 0, {}, 0},
      {C, "svc,ZKNODE:localhost,ZKPORT:orqsvc", "", 0, 1, 5, lo, 7001},
      {C, "svc,ZKPORT:1,ZKPORT:2", "", kNetBadName, 0, 0, {}, 0},
      {C, "svc,ZKPORT:1,ZKNODE:localhost", "", kNetBadName, 0, 0, {}, 0},
      {C, "svc,ZKCONN:x", "", kNetConnRefused, 0, 0, {}, 0},
      {C, "svc,ZKPORT:4000", "", kNetBadName, 0, 0, {}, 0},
      {C, "svc,localhost,012", "", 0, 1, 5, lo, 12},
      {C, "svc,localhost,000", "", 0, 1, 5, lo, 0},
      {C, "svc,localhost,65535", "", 0, 1, 5, lo, 65535},
      {C, "svc,localhost,65536", "", kNetBadName, 0, 0, {}, 0},
      {C, "svc,localhost,12ab", "", kNetBadName, 0, 0, {}, 0},
      {C, "svc,localhost,0x", "", kNetBadName, 0, 0, {}, 0},
      {C, "svc,localhost,nosuchservice", "", kNetBadName, 0, 0, {}, 0},
      {C, "svc,localhost,orqsvc", "", 0, 1, 5, lo, 7001},
      {C, "svc,nosuchhost,4000", "", 0, 1, 5, {"255.255.255.255"}, 4000},
      {S, nodes(16), "", 4, 1, 3, std::vector<std::string>(16, "127.0.0.1"), 0},
      {S, nodes(17), "", kNetBadName, 0, 0, {}, 0},
      {C, "svc,ZKNODE:" + std::string(256, 'h') + ",ZKPORT:1", "", kNetBadName, 0, 0, {}, 0},
      {C, std::string(128, 's'), "", 4, 1, 1, {}, 0},
      {C, std::string(129, 's'), "", kNetBadName, 0, 0, {}, 0},
      {C, "ZKNAMEx", "", kNetNoServiceName, 0, 0, {}, 0},
      {S, "ZKPORTx", "", kNetNoServiceName, 0, 0, {}, 0},
      {C, "", "", kNetBadName, 0, 0, {}, 0},
      {C, "  ", "", kNetBadName, 0, 0, {}, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 60) + " | " + c.address + (c.mode == S ? " (server)" : ""));
    // Each row needs its own endpoint because parsing writes to it: all are created with the same
    // kind, yet the ZKDIRECT rows end with kind 3 and the other accepted rows with 1.
    net_endpoint* e = endpoint(kEndpointDatagram, c.name, c.address);
    const Parsed p = parse(e, c.mode);
    // A wrong result ends the whole table, since the fields compared below mean nothing then.
    ASSERT_EQ(p.result, c.result);
    if (c.result != 0 && c.result != 4) continue;
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->state, c.state);
    std::vector<std::string> got;
    for (int i = 0; i < p.count; ++i) got.push_back(dotted(p.addresses[i]));
    EXPECT_EQ(got, c.addresses);
    EXPECT_EQ(ntohs(p.port), c.port);
  }
}

// The host entry is laid out like the C library's: a name and a list of pointers to four-byte
// addresses, ended by a null pointer.
TEST_F(NetName, ParseKeepsTheNodeAndItsHostEntry) {
  net_endpoint* e = endpoint(kEndpointFramed, "svc,ZKNODE:localhost,ZKPORT:4000");
  ASSERT_EQ(parse(e, C).result, 0);
  EXPECT_STREQ(e->node_text, "localhost");
  EXPECT_STREQ(e->service_name, "svc");
  ASSERT_NE(e->host_entry.name, nullptr);
  EXPECT_STREQ(e->host_entry.name, "localhost");
  ASSERT_NE(e->host_entry.addresses, nullptr);
  uint32_t first = 0;
  // The address is copied out as bytes, so its alignment and pointer type do not matter.
  std::memcpy(&first, e->host_entry.addresses[0], 4);
  EXPECT_EQ(first, ip("127.0.0.1"));
  EXPECT_EQ(e->host_entry.addresses[1], nullptr);
}

// An unknown host stays in the list as all ones; a client bound to it gets the remote address 0,
// which the connect refuses.
TEST_F(NetName, UnknownHostGivesRemoteAddressZero) {
  net_endpoint* e = endpoint(kEndpointFramed, "svc,nosuchhost,4000");
  const Parsed p = parse(e, C);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(e->state, kStateClientDirect);
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.addresses[0], 0xFFFFFFFFu);
  // The port stays as parsed, so 4000 in the remote slot shows that just the address was replaced.
  EXPECT_EQ(NET_BIND(e, p.addresses[0], p.port, 2), 0);
  EXPECT_EQ(e->remote.sin_addr.s_addr, 0u);
  EXPECT_EQ(ntohs(e->remote.sin_port), 4000);
}

// ---- The daemon's port -------------------------------------------------------------------------

TEST_F(NetName, CobolPortFromSettingOrService) {
  // The expected queries matter as much as the port: a numeric setting must be used without any
  // look-up, and kind 2 has no port and asks nothing.
  struct Case {
    const char* setting;  // null: unset
    unsigned char kind;
    int port;             // host order, -1 none
    std::vector<std::string> queries;
  };
  // The large values are picked for what cutting would make of them: 99999 in 16 bits is 34463,
  // and 18446744073709551617 is 2^64 + 1, which in 64 bits is 1. Both would pass as real ports.
  const std::vector<Case> cases = {
      {"2086", 0, 2086, {}},
      {"1", 0, 1, {}},
      {"65535", 1, 65535, {}},
      // A number is a port whole or not at all: never cut to 16 bits or to its digits, and
      // never asked for as a service name.
      {"2086abc", 1, -1, {}},
      {"2086 ", 0, -1, {}},
      {"65536", 0, -1, {}},
      {"99999", 0, -1, {}},
      {"18446744073709551617", 0, -1, {}},
      {"0", 0, -1, {}},
      {"zkcobol", 0, 86, {"zkcobol/udp"}},
      {nullptr, 0, 86, {"zkcobol/udp"}},
      {"", 1, 87, {"zkcobol/tcp"}},
      {nullptr, 3, 87, {"zkcobol/tcp"}},
      {nullptr, 2, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    // Without this a port cached by an earlier row could answer, and the list of queries would
    // stay empty.
    net_names_forget();
    g_double.service_queries.clear();
    if (c.setting) setenv("ORQTCP2_PORT", c.setting, 1);
    else unsetenv("ORQTCP2_PORT");
    const int port = NET_COBOLPORT(c.kind);
    // The sign is tested before the conversion, because -1 cut to 16 bits is 65535, itself a port
    // that one row expects.
    EXPECT_EQ(port < 0 ? -1 : ntohs(static_cast<uint16_t>(port)), c.port);
    EXPECT_EQ(g_double.service_queries, c.queries);
  }
}

TEST_F(NetName, CobolPortCachesFoundPortsOnly) {
  setenv("ORQTCP2_PORT", "orqsvc", 1);
  EXPECT_EQ(NET_COBOLPORT(1), htons(7001));
  EXPECT_EQ(NET_COBOLPORT(1), htons(7001));
  // Two calls, one query: the second port came from the cache.
  EXPECT_EQ(g_double.service_queries.size(), 1u);
  EXPECT_EQ(daemon_port_host_order(1), 7001);
  // A name not found is asked again, never answered from the cache.
  setenv("ORQTCP2_PORT", "missing", 1);
  // The setting changed without net_names_forget, so the port cached for "orqsvc" must not be
  // given for another name.
  EXPECT_EQ(NET_COBOLPORT(1), -1);
  EXPECT_EQ(NET_COBOLPORT(1), -1);
  // One query for the port that was found and one for each of the two misses.
  EXPECT_EQ(g_double.service_queries.size(), 3u);
}

// Once a services file is set it answers alone: the tcp look-up fails although the double knows
// zkcobol/tcp as 87, and the double is never asked.
TEST_F(NetName, CobolPortFromServicesFile) {
  write("services", "# comment\nother 1/udp\nzkcobol 4321/udp orq # the daemon\nbad x/udp\n");
  setenv("ORQ_SERVICES_FILE", (dir_ + "/services").c_str(), 1);
  EXPECT_EQ(NET_COBOLPORT(0), htons(4321));
  EXPECT_EQ(NET_COBOLPORT(1), -1);
  EXPECT_TRUE(g_double.service_queries.empty());
  setenv("ORQTCP2_PORT", "orq", 1);  // an alias
  EXPECT_EQ(NET_COBOLPORT(0), htons(4321));
}

TEST_F(NetName, ServicesFileReader) {
  write("services",
        "a 10/tcp\n"
        "a 11/udp alias1 alias2\n"
        "  b\t12/udp   # spaced\n"
        "#c 13/udp\n"
        "d 0/udp\n"
        "e 70000/udp\n"
        "f /udp\n"
        "g 14\n" +
            std::string(2000, 'x') + " 15/udp\n");
  const std::string file = dir_ + "/services";
  struct Case {
    const char* name;
    const char* protocol;
    int port;
  };
  // With a null protocol the first matching line wins, so "a" gives 10. An alias belongs to its
  // own line, so "alias2" is found for udp but not for tcp. Ports 0 and 70000, a missing number
  // and a missing protocol all make a line count as absent, and "udp" is not taken for a name.
  for (const Case& c : std::vector<Case>{{"a", "tcp", 10},
                                         {"a", "udp", 11},
                                         {"a", nullptr, 10},
                                         {"alias2", "udp", 11},
                                         {"alias2", "tcp", -1},
                                         {"b", "udp", 12},
                                         {"c", nullptr, -1},
                                         {"d", nullptr, -1},
                                         {"e", nullptr, -1},
                                         {"f", nullptr, -1},
                                         {"g", nullptr, -1},
                                         {"udp", nullptr, -1}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(services_file_port(file.c_str(), c.name, c.protocol), c.port);
  }
  // A file that cannot be opened gives the same answer as a name that is not in it.
  EXPECT_EQ(services_file_port((dir_ + "/none").c_str(), "a", nullptr), -1);
}

// ---- Overrides ---------------------------------------------------------------------------------

TEST_F(NetName, OverridesFromSettingsAndIni) {
  write("ORQ.INI", "[orqtcp-targets]\nsvc=ZKNODE:localhost,ZKPORT:4002\n");
  // An override result of 6 means one was found and taken, 0 that there is none, and kNetBadName
  // that its text was refused.
  struct Case {
    int mode;
    const char* variable;  // null: none
    const char* value;
    int override_result;
    int parse_result;
    int state;
    int port;
  };
  // A refused variable does not fall back to ORQ.INI: the "nokeyword" row ends in state 1 with
  // port 0, not with the file's 4002. The ini section serves clients only, so the server row
  // without a variable finds nothing.
  const std::vector<Case> cases = {
      {C, "ORQTCPT_svc", "ZKNODE:127.0.0.1,ZKPORT:4000", 6, 0, 5, 4000},
      {C, "ORQTCPT_svc", ",ZKNODE:127.0.0.1,ZKPORT:4005", 6, 0, 5, 4005},
      {C, "ORQTCPT_svc", "nokeyword", kNetBadName, 4, 1, 0},
      {C, nullptr, nullptr, 6, 0, 5, 4002},
      {S, "ORQTCPS_svc", "ZKPORT:4003", 6, 4, 4, 4003},
      {S, nullptr, nullptr, 0, 4, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(ini)");
    unsetenv("ORQTCPT_svc");
    unsetenv("ORQTCPS_svc");
    if (c.variable) setenv(c.variable, c.value, 1);
    net_endpoint* probe = endpoint(kEndpointFramed, "svc");
    // parse_names normally fills in the service name; here find_Override_parms is called by
    // itself, so the test has to supply it.
    std::snprintf(probe->service_name, sizeof probe->service_name, "svc");
    EXPECT_EQ(find_Override_parms(probe, c.mode), c.override_result);
    // A second endpoint, untouched by the direct call, shows the same override working through
    // parse_names.
    net_endpoint* e = endpoint(kEndpointFramed, "svc");
    const Parsed p = parse(e, c.mode);
    ASSERT_EQ(p.result, c.parse_result);
    EXPECT_EQ(e->state, c.state);
    EXPECT_EQ(ntohs(p.port), c.port);
  }
}

TEST_F(NetName, OverrideThatWouldNotFitIsRefused) {
  // The text is 1307 characters long. It must be refused whole, leaving address_text empty, since
  // a cut number could still read as a port.
  setenv("ORQTCPT_svc", ("ZKPORT:" + std::string(1300, '1')).c_str(), 1);
  net_endpoint* e = endpoint(kEndpointFramed, "svc");
  std::snprintf(e->service_name, sizeof e->service_name, "svc");
  EXPECT_EQ(find_Override_parms(e, C), kNetBadName);
  EXPECT_STREQ(e->address_text, "");
}

// ---- Addresses ---------------------------------------------------------------------------------

TEST_F(NetName, NamerAddress) {
  // Neither the variable nor the registry is set, so the local machine is the default.
  EXPECT_EQ(dotted(Namer_address()), "127.0.0.1");
  write("HKLM.reg",
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Environment]\n"
        "\"ORQTCP2\"=\"127.0.0.2\"\n");
  // Nothing was reset since the call above, so the registry value is read again on each call and
  // its earlier absence was not remembered.
  EXPECT_EQ(dotted(Namer_address()), "127.0.0.2");
  // Set but empty: the local machine, whatever the registry says.
  setenv("ORQTCP2", "", 1);
  EXPECT_EQ(dotted(Namer_address()), "127.0.0.1");
  setenv("ORQTCP2", "nosuchhost", 1);
  // A host that is set but unknown gives all ones; it falls back neither to the registry nor to
  // the loopback.
  EXPECT_EQ(Namer_address(), 0xFFFFFFFFu);
  setenv("ORQTCP2", " leading blank", 1);
  EXPECT_EQ(dotted(Namer_address()), "127.0.0.1");
  setenv("ORQTCP2", std::string(400, 'n').c_str(), 1);
  EXPECT_EQ(Namer_address(), 0xFFFFFFFFu);
}

TEST_F(NetName, NamerAddressFromExpandableRegistryString) {
  // "127.0.0.3" as UTF-16LE with its NUL.
  std::string bytes;
  // Each character becomes two bytes, low byte first: '1' gives "31,00,". That is six characters
  // and a NUL, which fits the buffer of eight.
  for (char c : std::string("127.0.0.3")) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x,00,", static_cast<unsigned char>(c));
    bytes += hex;
  }
  // Type hex(2) is an expandable string, stored as raw bytes rather than quoted text, so it takes
  // another path through the reader than the test above.
  write("HKLM.reg",
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Veltranique\\Environment]\n"
        "\"ORQTCP2\"=hex(2):" + bytes + "00,00\n");
  EXPECT_EQ(dotted(Namer_address()), "127.0.0.3");
}

TEST_F(NetName, LoopbackAddress) {
  // "localhost" goes too, so only "loopback" can answer. Its odd address tells a looked-up result
  // from the built-in 127.0.0.1.
  g_double.hosts.clear();
  g_double.hosts["loopback"] = {"127.0.0.9"};
  EXPECT_EQ(dotted(NET_LOCALHOSTADDRESS()), "127.0.0.9");
  g_double.hosts.clear();
  EXPECT_EQ(dotted(NET_LOCALHOSTADDRESS()), "127.0.0.9");  // cached
  net_names_forget();
  // With the cache emptied and no host known, the fixed address is the last resort.
  EXPECT_EQ(dotted(NET_LOCALHOSTADDRESS()), "127.0.0.1");
}

TEST_F(NetName, Address) {
  EXPECT_EQ(NET_ADDRESS(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(NET_ADDRESS(""), 0xFFFFFFFFu);
  // The double has no such host, so dotted text must be converted without a look-up that succeeds.
  EXPECT_EQ(dotted(NET_ADDRESS("10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(dotted(NET_ADDRESS("localhost")), "127.0.0.1");
  EXPECT_EQ(NET_ADDRESS("nosuchhost"), 0xFFFFFFFFu);
}

TEST_F(NetName, MyAddressAvoidsTheLoopback) {
  const NetInterface lo{ip("127.0.0.1"), IFF_UP | IFF_LOOPBACK};
  struct Case {
    const char* host_name;
    std::vector<std::string> resolves_to;  // empty: unknown
    std::vector<NetInterface> interfaces;
    const char* expected;                  // null: none
  };
  const std::vector<Case> cases = {
      {"box.example.org", {"10.9.9.9"}, {lo}, "10.9.9.9"},
      {"box", {"127.0.1.1"}, {lo, {ip("10.5.5.5"), 0}, {ip("10.1.2.3"), IFF_UP}}, "10.1.2.3"},
      {"box", {}, {lo, {ip("10.1.2.3"), IFF_UP}}, "10.1.2.3"},
      {"box", {}, {lo}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected ? c.expected : "none");
    g_double.host_name = c.host_name;
    g_double.hosts.clear();
    if (!c.resolves_to.empty()) g_double.hosts["box"] = c.resolves_to;
    g_double.interfaces = c.interfaces;
    // The caches are not emptied between rows, so the answer has to be worked out afresh on each
    // call.
    const uint32_t mine = NET_MYADDRESS();
    if (c.expected) {
      EXPECT_EQ(dotted(mine), c.expected);
    }
    else EXPECT_EQ(mine, 0xFFFFFFFFu);
  }
}

// ---- Binding and the slots' forms --------------------------------------------------------------

TEST_F(NetName, BindToAHeldPortAnswersInUse) {
  const uint16_t held = hold_port();
  // It must be a datagram endpoint like the held socket, because udp and tcp ports are separate
  // and a stream could bind to the same number.
  net_endpoint* e = endpoint(kEndpointDatagram);
  EXPECT_EQ(NET_BIND(e, ip("127.0.0.1"), htons(held), 1), 135);
  // 10048 is the Winsock number for an address in use: the system's own error is recorded in that
  // numbering.
  EXPECT_EQ(e->last_error, 10048u);
}

TEST_F(NetName, BoundAddressForms) {
  net_endpoint* e = endpoint(kEndpointFramed);
  ASSERT_EQ(NET_BIND(e, ip("127.0.0.1"), 0, 1), 0);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ASSERT_EQ(getsockname(e->socket, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  // A zero port would let the comparisons below pass without proving anything.
  ASSERT_NE(bound.sin_port, 0);

  char text[NET_ADDRESS_TEXT_SIZE];
  int32_t length = -1;
  // The last argument picks the form: 1 writes text, whose length leaves out the NUL, 0 writes the
  // socket address itself, and an unknown form such as 7 only sets the length to 0.
  NET_BOUNDADDRESS(e, text, &length, 1);
  const std::string expected = "ZKNODE:127.0.0.1,ZKPORT:" + std::to_string(ntohs(bound.sin_port));
  EXPECT_EQ(std::string(text), expected);
  EXPECT_EQ(length, static_cast<int32_t>(expected.size()));

  sockaddr_in slot{};
  NET_BOUNDADDRESS(e, &slot, &length, 0);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(slot.sin_family, AF_INET);
  EXPECT_EQ(slot.sin_port, bound.sin_port);
  EXPECT_EQ(slot.sin_addr.s_addr, ip("127.0.0.1"));

  NET_BOUNDADDRESS(e, text, &length, 7);
  EXPECT_EQ(length, 0);

  // Peer of a stream endpoint that is not connected: nothing written.
  length = -1;
  // Unlike the unknown form, this leaves the length alone too, so a caller has to preset it to
  // notice.
  NET_PEERADDRESS(e, text, &length, 1);
  EXPECT_EQ(length, -1);
}

TEST_F(NetName, PeerAddressOfAConnectedStream) {
  net_endpoint* server = endpoint(kEndpointFramed);
  ASSERT_EQ(NET_BIND(server, ip("127.0.0.1"), 0, 1), 0);
  // No accept is needed: the kernel completes the connection from the backlog, so the client
  // already has a peer.
  ASSERT_EQ(listen(server->socket, 1), 0);
  net_endpoint* client = endpoint(kEndpointFramed);
  // The plain connect call bypasses the module, so the peer's address has to come from the socket
  // and not from the endpoint's remote slot.
  ASSERT_EQ(connect(client->socket, reinterpret_cast<sockaddr*>(&server->own), sizeof server->own),
            0);
  char text[NET_ADDRESS_TEXT_SIZE];
  int32_t length = 0;
  NET_PEERADDRESS(client, text, &length, 1);
  EXPECT_EQ(std::string(text),
            "ZKNODE:127.0.0.1,ZKPORT:" + std::to_string(ntohs(server->own.sin_port)));
}

TEST_F(NetName, BindTypesZeroAndTwoFillSlotsOnly) {
  net_endpoint* e = endpoint(kEndpointFramed);
  EXPECT_EQ(NET_BIND(e, ip("127.0.0.1"), htons(4000), 0), 0);
  EXPECT_EQ(e->own.sin_family, AF_INET);
  EXPECT_EQ(e->own.sin_addr.s_addr, ip("127.0.0.1"));
  EXPECT_EQ(ntohs(e->own.sin_port), 4000);
  sockaddr_in name{};
  socklen_t size = sizeof name;
  ASSERT_EQ(getsockname(e->socket, reinterpret_cast<sockaddr*>(&name), &size), 0);
  EXPECT_EQ(name.sin_port, 0);  // not bound

  net_endpoint* client = endpoint(kEndpointFramed);
  EXPECT_EQ(NET_BIND(client, ip("127.0.0.1"), htons(4001), 2), 0);
  EXPECT_EQ(client->remote.sin_addr.s_addr, ip("127.0.0.1"));
  EXPECT_EQ(ntohs(client->remote.sin_port), 4001);
  EXPECT_EQ(client->remote.sin_family, AF_INET);
  // The client's socket is bound to any adapter on a port of the system's choice.
  EXPECT_EQ(client->own.sin_addr.s_addr, 0u);
  ASSERT_EQ(getsockname(client->socket, reinterpret_cast<sockaddr*>(&name), &size), 0);
  EXPECT_NE(name.sin_port, 0);
  EXPECT_EQ(client->own.sin_port, name.sin_port);
}

// A bind to any adapter records the machine's address; without one the slot stays 0, so that a
// datagram endpoint's writes never turn into broadcasts.
TEST_F(NetName, BindToAnyAdapterRecordsOwnAddress) {
  g_double.hosts["box"] = {"10.9.9.9"};
  g_double.host_name = "box";
  net_endpoint* e = endpoint(kEndpointDatagram);
  // All ones and 0 both ask for any adapter; this call uses the first and the one below the
  // second.
  ASSERT_EQ(NET_BIND(e, 0xFFFFFFFFu, 0, 1), 0);
  EXPECT_EQ(dotted(e->own.sin_addr.s_addr), "10.9.9.9");

  g_double.hosts.erase("box");
  // Only a loopback interface is left, so no own address is found. That answer is all ones, the
  // broadcast address, and must not reach the slot.
  g_double.interfaces = {{ip("127.0.0.1"), IFF_UP | IFF_LOOPBACK}};
  net_endpoint* f = endpoint(kEndpointDatagram);
  ASSERT_EQ(NET_BIND(f, 0, 0, 1), 0);
  EXPECT_EQ(f->own.sin_addr.s_addr, 0u);
}

TEST_F(NetName, BindDebugLines) {
  daemon_settings.output_enabled = true;
  daemon_settings.debug_mode = true;
  daemon_settings.plain_output = true;
  net_endpoint* e = endpoint(kEndpointDatagram);
  // Capture begins after the endpoint exists, so only the bind's output is examined.
  testing::internal::CaptureStdout();
  ASSERT_EQ(NET_BIND(e, ip("127.0.0.1"), 0, 1), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  daemon_settings.plain_output = false;
  // The number is the network-order address read as a little-endian integer: bytes 7f 00 00 01
  // make 0x0100007f, printed without its leading zero. The port shown is the 0 that was asked for,
  // not the one the system chose.
  EXPECT_NE(out.find("Binding on 0x100007f [127.0.0.1]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("...bound on 0x100007f [127.0.0.1] on port 0/udp\n"), std::string::npos)
      << out;
}

// The first two helpers change the variable in place and also return the new value;
// net_network_order takes a plain value. Four different bytes make any wrong swap visible.
TEST_F(NetName, ByteOrderHelpers) {
  uint32_t value = 0x01020304;
  EXPECT_EQ(NET_COBOL_ORDER(&value), htonl(0x01020304));
  EXPECT_EQ(value, htonl(0x01020304));
  EXPECT_EQ(NET_MACHINE_ORDER(&value), 0x01020304u);
  EXPECT_EQ(value, 0x01020304u);
  EXPECT_EQ(net_network_order(0x01020304), htonl(0x01020304));
}

}  // namespace
