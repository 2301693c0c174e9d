// Names into addresses and ports: the look-up table, the daemon's port, the loopback, own and
// daemon-host addresses, and the parsing of endpoint name texts (see netname.h).
#include "regdaemon/transport/netname.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/registry.h"
#include "regdaemon/orqsync.h"
#include "regdaemon/orqutils.h"

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr uint32_t kHostLockWaitMs = 60000;
// Host order; each use passes it through htons, since ports leave this module in network order.
constexpr uint16_t kDirectPort = 23;
constexpr std::string_view kDirect = ",ZKDIRECT";

// ---- The system's look-ups ---------------------------------------------------------------------

bool system_host(const char* name, NetHostAnswer* answer) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return false;
  for (const addrinfo* item = list; item; item = item->ai_next) {
    // The canonical name is taken from the first item that carries one. The test comes before the
    // family check, so it does not depend on that item being an IPv4 one.
    if (item->ai_canonname && answer->name.empty()) answer->name = item->ai_canonname;
    if (item->ai_family != AF_INET) continue;
    const uint32_t address = reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr.s_addr;
    bool known = false;
    // With no socket type in the hints, getaddrinfo may list the same address once per type
    // (stream, datagram, raw), so repeats are dropped while the resolver's order is kept.
    for (uint32_t a : answer->addresses) known = known || a == address;
    if (!known) answer->addresses.push_back(address);
  }
  ::freeaddrinfo(list);
  // Without a canonical name the name asked for stands in, so a successful answer carries a name
  // for the host-entry copy.
  if (answer->name.empty()) answer->name = name;
  return !answer->addresses.empty();
}

bool system_service(const char* name, const char* protocol, uint16_t* port) {
  servent entry{};
  servent* found = nullptr;
  // The strings of entry point into this buffer, so nothing but the port number may outlive the
  // call. An entry too large for it makes the look-up fail.
  char buffer[4096];
  if (::getservbyname_r(name, protocol, &entry, buffer, sizeof buffer, &found) != 0 || !found)
    return false;
  *port = static_cast<uint16_t>(found->s_port);
  return true;
}

bool system_host_name(std::string* name) {
  char buffer[256];
  if (::gethostname(buffer, sizeof buffer) != 0) return false;
  // gethostname need not end a truncated name with a NUL, so one is forced into the last byte
  // before the buffer is read as a string.
  buffer[sizeof buffer - 1] = '\0';
  *name = buffer;
  return true;
}

bool system_interfaces(std::vector<NetInterface>* list) {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  for (const ifaddrs* item = all; item; item = item->ifa_next) {
    // An interface without an address has a null ifa_addr, which has to be tested before the
    // family is read.
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
    list->push_back({reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr,
                     item->ifa_flags});
  }
  ::freeifaddrs(all);
  return true;
}

const NetLookup kSystemLookup = {system_host, system_service, system_host_name,
                                 system_interfaces};
// Readers load this pointer afresh at each look-up and take no lock, so a replacement table must
// stay alive for as long as a call may still be using it.
std::atomic<const NetLookup*> g_lookup{&kSystemLookup};

// TCPGetHost for one look-up; after 60 s without it the look-up goes on unlocked.
class HostLock {
 public:
  // Only a result of 0 from sync_wait counts as holding the mutex. A timeout, another failure or a
  // library without the mutex leaves held_ false, and the destructor then releases nothing.
  HostLock() : held_(net_library.host_lock && sync_wait(net_library.host_lock, kHostLockWaitMs) == 0) {}
  ~HostLock() {
    if (held_) (void)mutex_release(net_library.host_lock);
  }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  // Keeps the release paired with a successful wait; without it a look-up that went on unlocked
  // would release a mutex another thread holds.
  bool held_;
};

// ---- Caches ------------------------------------------------------------------------------------

struct NameCaches {
  std::mutex mutex;
  std::string port_name;  // the ORQTCP2_PORT text the cached port belongs to; "" none
  uint16_t port = 0;
  uint32_t loopback = 0;  // 0 until first use
  uint32_t own = kNoAddress;
  std::string daemon_host;  // "" none
  uint32_t daemon_address = kNoAddress;
  int port_host_order = -1;
};
NameCaches g_caches;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Setting = std::unique_ptr<char, FreeDeleter>;

// The port of service name over protocol (null: any): the services file ORQ_SERVICES_FILE names,
// else the system's database; -1 when not found.
int service_port(const char* name, const char* protocol) {
  Setting file(settings_get("ORQ_SERVICES_FILE"));
  if (file && *file) {
    const int port = services_file_port(file.get(), name, protocol);
    // The services file gives the port in host order while the system table gives network order;
    // the conversion here lets callers treat both sources alike.
    return port < 0 ? -1 : htons(static_cast<uint16_t>(port));
  }
  uint16_t port = 0;
  // Taken only on the system route: reading the services file needs no resolver and does not wait
  // for the lock.
  HostLock lock;
  // The port widens to an int from 0 to 65535, so -1 stays distinct from every port in either byte
  // order.
  return net_lookup().service(name, protocol, &port) ? port : -1;
}

bool is_loopback(uint32_t address) { return (ntohl(address) >> 24) == 127; }

// The first IPv4 address of an interface that is up and not the loopback; kNoAddress when none.
uint32_t interface_address() {
  std::vector<NetInterface> list;
  if (!net_lookup().interfaces(&list)) return kNoAddress;
  for (const NetInterface& item : list) {
    // The address is tested as well as the flag, because a 127.x address may also sit on an
    // interface not marked as the loopback.
    if ((item.flags & IFF_UP) && !(item.flags & IFF_LOOPBACK) && !is_loopback(item.address))
      return item.address;
  }
  return kNoAddress;
}

char** copy_list(const std::vector<std::string>& items) {
  // The extra zeroed element is the null that ends the list, so an empty vector gives a list
  // holding just that null, not a null pointer.
  auto** list = static_cast<char**>(std::calloc(items.size() + 1, sizeof(char*)));
  if (!list) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    list[i] = ::strdup(items[i].c_str());
    if (!list[i]) return list;  // the caller sees the gap through a shorter list and frees it
  }
  return list;
}

// Fills entry from answer: false when memory ran out (entry is then emptied).
bool copy_host_entry(const NetHostAnswer& answer, HostEntryCopy* entry) {
  // The old copy goes first, so an entry can be filled again and again without leaking the strings
  // of the earlier host.
  release_host_entry(entry);
  entry->address_type = AF_INET;
  entry->address_length = 4;
  entry->name = ::strdup(answer.name.c_str());
  entry->aliases = copy_list(answer.aliases);
  entry->addresses =
      static_cast<char**>(std::calloc(answer.addresses.size() + 1, sizeof(char*)));
  bool whole = entry->name && entry->aliases && entry->addresses;
  // copy_list returns a partly filled list when a string cannot be copied, so each alias is
  // checked here; a gap would otherwise pass for the end of the list.
  for (size_t i = 0; whole && i < answer.aliases.size(); ++i) whole = entry->aliases[i];
  for (size_t i = 0; whole && i < answer.addresses.size(); ++i) {
    // Each address is its own 4-byte block in network order, the layout of h_addr_list in a
    // hostent.
    entry->addresses[i] = static_cast<char*>(std::malloc(4));
    whole = entry->addresses[i];
    if (whole) std::memcpy(entry->addresses[i], &answer.addresses[i], 4);
  }
  // The pointers start out null from calloc, so a copy that stopped half way can be released in
  // the same manner as a whole one.
  if (!whole) release_host_entry(entry);
  return whole;
}

// ---- Name texts --------------------------------------------------------------------------------

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void set_text(char* field, std::string_view text) {
  // Longer text is cut to leave room for the NUL. Callers that must not lose text check the length
  // first, as find_Override_parms does.
  const size_t n = std::min(text.size(), kEndpointTextSize - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string_view token(const char* text) { return {text, token_length(text)}; }

// The port of text (what follows "ZKPORT:" or a positional comma, up to the next ","), in network
// order: 0 or 151.
int read_port(std::string_view text, uint16_t* port) {
  if (!text.empty() && text[0] == ',') text.remove_prefix(1);
  text = text.substr(0, text.find(','));
  *port = 0;
  if (text.empty()) return 0;
  // A first character that is no digit makes the whole field a service name, looked up without
  // regard to protocol. A field that starts with a digit is never looked up, so "80x" is refused.
  if (text[0] < '0' || text[0] > '9') {
    const std::string name(text);
    const int found = service_port(name.c_str(), nullptr);
    if (found < 0) return kNetBadName;
    *port = static_cast<uint16_t>(found);
    return 0;
  }
  unsigned base = 10;
  size_t at = 0;
  // "0x1F90" is read in base 16 and gives 8080. A plain leading zero does not mean octal: "010" is
  // port 10. "0x" with no digits is refused.
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
    if (at == text.size()) return kNetBadName;
  }
  uint32_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return kNetBadName;
    value = value * base + static_cast<uint32_t>(digit);
    // Checking after each digit keeps value far from wrapping in 32 bits, however long the text
    // is: "65536" is refused at its last digit, "655350" at its sixth.
    if (value > 0xFFFF) return kNetBadName;
  }
  *port = htons(static_cast<uint16_t>(value));
  return 0;
}

// The parse of one endpoint's texts: the addresses found so far and what was given.
struct NameParse {
  net_endpoint* endpoint;
  bool server;
  bool direct;
  // The caller's array, with room for kNetMaxAddresses entries; count tells how many are in use.
  uint32_t* addresses;
  int count = 0;
  uint16_t port = 0;
  // Set once a node field was seen, even if its address was not added because a client already had
  // one.
  bool node_given = false;
  bool port_given = false;
  // True only after a port text was read without error. It differs from port_given: a positional
  // server text ",5000" sets port_read alone.
  bool port_read = false;

  // Resolves node (cut at its first ",") into the list: 0 or 151.
  int add_node(std::string_view node) {
    node = node.substr(0, node.find(','));
    // The room is checked before the write below, so a seventeenth node gives 151 instead of
    // running past the caller's array.
    if (count >= kNetMaxAddresses || node.size() > kNetMaxNodeText) return kNetBadName;
    const std::string text(node);
    set_text(endpoint->node_text, text);
    // A node that cannot be resolved still takes a slot, holding 0xFFFFFFFF, and the parse goes
    // on. A later node found by a host look-up replaces the host-entry copy of the one before.
    addresses[count++] = net_address_entry(text.c_str(), &endpoint->host_entry);
    return 0;
  }

  int set_port(std::string_view text) {
    const int rc = read_port(text, &port);
    port_read = rc == 0;
    return rc;
  }

  // The keyword fields of rest (which begins at the "," after the service name): 0, 151 or 161;
  // *keywords tells whether a "ZKNODE:" or "ZKPORT:" field was seen.
  int keywords(std::string_view rest, bool* keywords) {
    *keywords = false;
    // A text with a service name and nothing behind it is valid: no node and no port were given,
    // and parse_names decides from the service name.
    if (rest.empty()) return 0;
    rest.remove_prefix(1);
    for (;;) {
      const size_t comma = rest.find(',');
      const std::string_view field = rest.substr(0, comma);
      const std::string_view after =
          comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      int rc = 0;
      if (field.empty()) {
        if (node_given) return kNetBadName;
        if (server || count == 0) rc = add_node("0");
        node_given = true;
        if (after.empty()) port = direct ? htons(kDirectPort) : 0;
      } else if (starts_with(field, "ZKNODE:")) {
        *keywords = true;
        // Nodes have to come before the port, so "ZKPORT:5000,ZKNODE:h" is refused, as is a second
        // port.
        if (port_given) return kNetBadName;
        // A server collects each node it is given, up to the limit; a client keeps the first and
        // skips the rest.
        if (server || count == 0) rc = add_node(field.substr(7));
        node_given = true;
      } else if (starts_with(field, "ZKPORT:")) {
        *keywords = true;
        if (port_given) return kNetBadName;
        rc = set_port(field.substr(7));
        port_given = true;
      } else if (starts_with(field, "ZKCONN:")) {
        // Ends the parse at once; fields after it are not looked at, while nodes and a port read
        // before it stay in the results.
        return kNetConnRefused;
      }
      if (rc != 0) return rc;
      if (comma == std::string_view::npos) return 0;
      rest = after;
    }
  }

  // The positional form of rest (which holds a comma): 0 or 151.
  int positional(std::string_view rest, bool has_service) {
    // The keyword pass ran over the same text first and may have counted an empty field as a node,
    // so its results are wiped before the positional reading.
    count = 0;
    port = direct ? htons(kDirectPort) : 0;
    port_read = node_given = port_given = false;
    const size_t first = rest.find(',');
    const size_t second = rest.find(',', first + 1);
    std::string_view node;
    std::string_view port_text;
    bool has_port_text = true;
    if (second == first + 1) {
      node = direct && !server ? "127.0.0.1" : "0";
      port_text = rest.substr(second + 1);
      port_given = true;
    } else if (second != std::string_view::npos) {
      // With two commas the node lies between them if the text starts with one. In ",host,5000"
      // first is 0 and second is 5, so the node is the 4 characters from index 1 and the port text
      // is "5000".
      node = first == 0 ? rest.substr(1, second - 1) : rest.substr(0, first);
      port_text = rest.substr((first == 0 ? second : first) + 1);
      port_given = true;
    } else if (server) {
      // A lone field means different things by side: for a server ",5000" is a port, while for a
      // client ",host" is a node and no port is read.
      node = direct ? "127.0.0.1" : "0";
      port_text = rest.substr(first + 1);
    } else {
      node = rest.substr(first + 1);
      has_port_text = false;
      if (!has_service && node.empty()) return kNetBadName;
    }
    // A direct endpoint has a port in any case, the default if none is written, so it counts as
    // given.
    if (direct) port_given = true;
    const int rc = add_node(node);
    if (rc != 0) return rc;
    node_given = true;
    if (!has_port_text) return 0;
    // An empty port text would make read_port answer port 0, so the direct default is put in
    // before it is called.
    if (direct && port_text.substr(0, port_text.find(',')).empty()) {
      port = htons(kDirectPort);
      port_read = true;
      return 0;
    }
    return set_port(port_text);
  }
};

bool is_reserved_service(std::string_view name) {
  for (std::string_view prefix : {"ZKPORT", "ZKNODE", "ZKCONN", "ZKDIRECT", "ZKNAME", ",ZK"})
    if (starts_with(name, prefix)) return true;
  return false;
}

}  // namespace

// ---- The table ---------------------------------------------------------------------------------

const NetLookup& net_lookup() { return *g_lookup.load(std::memory_order_acquire); }

const NetLookup* net_lookup_set(const NetLookup* table) {
  // The old pointer is returned so that a caller can put it back later; the exchange makes swap
  // and read one step.
  return g_lookup.exchange(table ? table : &kSystemLookup, std::memory_order_acq_rel);
}

void net_names_forget() {
  std::lock_guard<std::mutex> lock(g_caches.mutex);
  g_caches.port_name.clear();
  g_caches.port = 0;
  g_caches.loopback = 0;
  g_caches.own = kNoAddress;
  g_caches.daemon_host.clear();
  g_caches.daemon_address = kNoAddress;
  g_caches.port_host_order = -1;
}

// ---- Ports -------------------------------------------------------------------------------------

// A text that equals the cached name answers the cached port; a failed look-up forgets the name,
// so that the next call looks again instead of answering a port never found.
int NET_COBOLPORT(unsigned char kind) {
  Setting setting(settings_get("ORQTCP2_PORT"));
  std::string name = "zkcobol";
  if (setting && *setting) {
    name = setting.get();
    {
      std::lock_guard<std::mutex> lock(g_caches.mutex);
      if (name == g_caches.port_name) return g_caches.port;
      g_caches.port_name = name;
    }
    // A text that begins with a digit is a port number, whole: 1 to 65535 and nothing after
    // it. Anything else is refused like a port not found, rather than cut to 16 bits or to its
    // leading digits, which would bind or ask a port nobody named.
    if (name[0] >= '0' && name[0] <= '9') {
      // strtoul reports overflow only through errno and does not clear it on success, so an older
      // error would make a good number look bad.
      errno = 0;
      char* end = nullptr;
      const unsigned long number = std::strtoul(name.c_str(), &end, 10);
      std::lock_guard<std::mutex> lock(g_caches.mutex);
      if (errno != 0 || *end != '\0' || number < 1 || number > 65535) {
        g_caches.port_name.clear();
        return -1;
      }
      g_caches.port = htons(static_cast<uint16_t>(number));
      return g_caches.port;
    }
  }
  // Other endpoint kinds have no protocol here and get -1 without a look-up.
  const char* protocol = kind == kEndpointDatagram                          ? "udp"
                         : kind == kEndpointFramed || kind == kEndpointRaw ? "tcp"
                                                                           : nullptr;
  const int port = protocol ? service_port(name.c_str(), protocol) : -1;
  std::lock_guard<std::mutex> lock(g_caches.mutex);
  if (port < 0) {
    // The mutex was free during the look-up, so another thread may have stored a different name by
    // now; only the name that failed is forgotten.
    if (g_caches.port_name == name) g_caches.port_name.clear();
    return -1;
  }
  g_caches.port = static_cast<uint16_t>(port);
  return port;
}

int daemon_port_host_order(int stream) {
  const int port = NET_COBOLPORT(stream ? kEndpointFramed : kEndpointDatagram);
  // -1 is passed on as it is; through ntohs it would turn into port 65535.
  const int host = port < 0 ? -1 : ntohs(static_cast<uint16_t>(port));
  std::lock_guard<std::mutex> lock(g_caches.mutex);
  g_caches.port_host_order = host;
  return host;
}

// ---- Addresses ---------------------------------------------------------------------------------

uint32_t net_address_entry(const char* name, HostEntryCopy* entry) {
  if (!name || !*name) return kNoAddress;
  in_addr dotted{};
  // Dotted text is answered without a look-up or the lock, and entry keeps what it held. inet_aton
  // also takes short forms: "0" gives 0.0.0.0.
  if (::inet_aton(name, &dotted) != 0) return dotted.s_addr;
  NetHostAnswer answer;
  bool found = false;
  {
    // The inner block lets go of the host lock before the answer is copied, so other look-ups do
    // not wait for the allocations.
    HostLock lock;
    found = net_lookup().host(name, &answer) && !answer.addresses.empty();
  }
  if (!found) return kNoAddress;
  if (entry && !copy_host_entry(answer, entry)) return kNetNoMemory;
  return answer.addresses[0];
}

uint32_t NET_ADDRESS(const char* name) { return net_address_entry(name, nullptr); }

uint32_t NET_LOCALHOSTADDRESS(void) {
  {
    std::lock_guard<std::mutex> lock(g_caches.mutex);
    if (g_caches.loopback != 0) return g_caches.loopback;
  }
  uint32_t address = NET_ADDRESS("localhost");
  if (address == kNoAddress) address = NET_ADDRESS("loopback");
  // This text is parsed by inet_aton without a look-up, so an address is found even when neither
  // name resolves.
  if (address == kNoAddress) address = NET_ADDRESS("127.0.0.1");
  std::lock_guard<std::mutex> lock(g_caches.mutex);
  g_caches.loopback = address;
  return address;
}

// A host name that resolves into 127.0.0.0/8 (Debian maps it to 127.0.1.1) is no address other
// machines can reach: the first address of an interface that is up and not the loopback is taken
// instead.
uint32_t NET_MYADDRESS(void) {
  std::string name;
  uint32_t address = kNoAddress;
  if (net_lookup().host_name(&name)) {
    // Only the part before the first dot is looked up: "node1.lan" is asked for as "node1".
    name = name.substr(0, name.find('.'));
    NetHostAnswer answer;
    HostLock lock;
    if (!name.empty() && net_lookup().host(name.c_str(), &answer) && !answer.addresses.empty())
      address = answer.addresses[0];
  }
  // Reached after the block above has released the host lock; listing the interfaces does not need
  // it.
  if (address == kNoAddress || is_loopback(address)) address = interface_address();
  std::lock_guard<std::mutex> lock(g_caches.mutex);
  g_caches.own = address;
  return address;
}

// The setting ORQTCP2 set but empty means the local machine and leaves the registry unasked.
uint32_t Namer_address(void) {
  Setting setting(settings_get("ORQTCP2"));
  std::string name;
  if (setting && *setting) {
    name = setting.get();
    std::lock_guard<std::mutex> lock(g_caches.mutex);
    if (name == g_caches.daemon_host) return g_caches.daemon_address;
  } else if (!setting) {
    RegKey* key = nullptr;
    if (reg_open_key(kRegLocalMachine, "Software\\Veltranique\\Environment", &key) == kRegOk) {
      uint32_t type = 0;
      size_t size = 0;
      if (reg_query_value(key, "ORQTCP2", &type, nullptr, &size) == kRegMoreData ||
          size > 0) {
        // The first query passed no buffer and only asked for the size; this one reads the value.
        // Taking it through c_str() drops the terminating NUL that may be counted in the size.
        std::string data(size, '\0');
        if ((type == kRegSz || type == kRegExpandSz) &&
            reg_query_value(key, "ORQTCP2", &type,
                            reinterpret_cast<unsigned char*>(data.data()), &size) == kRegOk)
          name.assign(data.c_str());
      }
      reg_close_key(key);
    }
  }
  // A missing name and one starting with a space both mean the local machine. They become
  // "localhost", so they share one cache entry.
  const bool local = name.empty() || name[0] == ' ';
  if (local) name = "localhost";
  {
    std::lock_guard<std::mutex> lock(g_caches.mutex);
    // Checked again because a name from the registry, or the "localhost" put in just above, was
    // not known at the first check.
    if (name == g_caches.daemon_host) return g_caches.daemon_address;
  }
  const uint32_t address = local ? NET_LOCALHOSTADDRESS() : NET_ADDRESS(name.c_str());
  std::lock_guard<std::mutex> lock(g_caches.mutex);
  // Name and address are stored under one lock, so a reader that matches the name gets the address
  // that belongs to it.
  g_caches.daemon_host = name;
  g_caches.daemon_address = address;
  return address;
}

// ---- Name texts --------------------------------------------------------------------------------

int find_Override_parms(net_endpoint* endpoint, int mode) {
  const bool server = mode == kNamesServer;
  const std::string service = endpoint->service_name;
  const std::string variable = (server ? "ORQTCPS_" : "ORQTCPT_") + service;
  Setting setting(settings_get(variable.c_str()));
  std::string value;
  // A setting that is absent or empty falls through to the INI file; the two sources are not
  // merged.
  if (setting && *setting) {
    value = setting.get();
  } else {
    char buffer[256];
    if (ini_get_value(server ? "orqtcp-servers" : "orqtcp-targets", service.c_str(), nullptr,
                      buffer, sizeof buffer) > 0)
      value = buffer;
  }
  if (value.empty()) return 0;
  const std::string_view keyword = std::string_view(value).substr(value[0] == ',' ? 1 : 0);
  if (!starts_with(keyword, "ZKNODE:") && !starts_with(keyword, "ZKPORT:")) return kNetBadName;
  // A server's override becomes its whole name text, so the service name is put back in front:
  // "PAY" with "ZKPORT:5000" gives "PAY,ZKPORT:5000". A client's replaces the address text and
  // keeps only the leading comma.
  const std::string text = (server ? service : "") + (value[0] == ',' ? "" : ",") + value;
  if (text.size() >= kEndpointTextSize) return kNetBadName;
  set_text(server ? endpoint->name_text : endpoint->address_text, text);
  return kNetOverridden;
}

int parse_names(net_endpoint* endpoint, int mode, uint32_t* addresses, int* count,
                uint16_t* port) {
  const bool server = mode == kNamesServer;
  *count = 0;
  *port = 0;
  std::string name(token(endpoint->name_text));
  std::string address(token(endpoint->address_text));
  if (name.empty() && address.empty()) return kNetBadName;

  const bool direct = starts_with(name, kDirect);
  std::string service;
  if (!direct) {
    endpoint->kind = kEndpointFramed;
    service = name.substr(0, name.find(','));
    set_text(endpoint->service_name, service);
    if (!service.empty() && find_Override_parms(endpoint, mode) == kNetOverridden) {
      // The override rewrote one of the endpoint's texts, so the local copies are read again;
      // otherwise the old nodes and port would be parsed.
      name = token(endpoint->name_text);
      address = token(endpoint->address_text);
      service = name.substr(0, name.find(','));
    }
  } else {
    endpoint->kind = kEndpointRaw;
    *port = htons(kDirectPort);
    if (name == kDirect && address.empty()) {
      name += server ? ",ZKNODE:0,ZKPORT:23" : ",ZKNODE:127.0.0.1,ZKPORT:23";
      set_text(endpoint->name_text, name);
    }
  }

  // Trailing commas are cut so that the address text can be joined with exactly one: "PAY,," and
  // "host,5000" give "PAY,host,5000". A name of commas only becomes empty.
  std::string working = name.substr(0, name.find_last_not_of(',') + 1);
  if (!server && !address.empty()) working += (address[0] == ',' ? "" : ",") + address;
  // A view into working, which must therefore stay unchanged until both parses are done.
  const std::string_view rest =
      std::string_view(working).substr(std::min(working.size(), direct ? kDirect.size()
                                                                        : service.size()));

  NameParse parse{endpoint, server, direct, addresses};
  if (direct) parse.port = htons(kDirectPort);
  bool keywords = false;
  int rc = parse.keywords(rest, &keywords);
  // The positional reading applies only if no keyword was seen; in a mixed text the keyword
  // results stand.
  if (rc == 0 && !keywords && rest.find(',') != std::string_view::npos)
    rc = parse.positional(rest, !service.empty());
  *count = parse.count;
  *port = parse.port;
  if (rc != 0) return rc;
  // A client that names a port but no node has nowhere to connect: "PAY,ZKPORT:5000" as a client's
  // text gives 151.
  if (!server && parse.port_given && !parse.node_given) return kNetBadName;

  if (is_reserved_service(service)) service.clear();
  set_text(endpoint->service_name, service);

  if (direct) {
    endpoint->state = server ? kStateRawServer : kStateRawClient;
    return 0;
  }
  int result = kNetNoServiceName;
  // Port 0 from a text such as "ZKPORT:0" counts as no port, so a server with a service name is
  // then treated as a named one.
  const bool has_port = parse.port_read && parse.port != 0;
  if (!server) {
    // With both node and port known, the daemon is not needed, even if a service name was given as
    // well.
    if (parse.node_given && parse.port_given) {
      endpoint->state = kStateClientDirect;
      return 0;
    }
    if (!service.empty()) {
      endpoint->state = kStateClientLookup;
      result = kNetLookUpByName;
    }
  } else if (has_port) {
    // A port of its own does not spare a server with a service name the daemon: the answer is
    // still 4. Without a service name it is complete and gives 0.
    endpoint->state = service.empty() ? kStateServerFixed : kStateServerPort;
    result = service.empty() ? 0 : kNetLookUpByName;
  } else if (!service.empty()) {
    endpoint->state = kStateServerNamed;
    result = kNetLookUpByName;
  }
  // The length limit applies only where the daemon will be asked for the name; a client with node
  // and port has already returned and is not held to it.
  if (result == kNetLookUpByName && service.size() > kNetMaxServiceName) return kNetBadName;
  return result;
}
