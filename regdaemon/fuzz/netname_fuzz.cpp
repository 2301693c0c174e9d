// Feeds arbitrary name texts to parse_names with an override: the first byte picks client or
// server, then three texts separated by NUL bytes: the name text, the address text and the value
// of the override setting for the service. Look-ups answer from a double that knows only
// "localhost" and the service "zkcobol", so no query leaves the process.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "regdaemon/transport/netname.h"

namespace {

bool fuzz_host(const char* name, NetHostAnswer* answer) {
  if (std::strcmp(name, "localhost") != 0) return false;
  answer->name = name;
  answer->addresses.push_back(htonl(INADDR_LOOPBACK));
  return true;
}

bool fuzz_service(const char* name, const char*, uint16_t* port) {
  if (std::strcmp(name, "zkcobol") != 0) return false;
  *port = htons(86);
  return true;
}

bool fuzz_host_name(std::string* name) {
  *name = "localhost";
  return true;
}

bool fuzz_interfaces(std::vector<NetInterface>*) { return true; }

const NetLookup kFuzzLookup = {fuzz_host, fuzz_service, fuzz_host_name, fuzz_interfaces};

// The next NUL-ended piece of data, cut to fit an endpoint text.
std::string piece(const uint8_t*& data, const uint8_t* end) {
  const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(data, 0, end - data));
  if (!stop) stop = end;
  std::string text(reinterpret_cast<const char*>(data), stop - data);
  data = stop == end ? end : stop + 1;
  return text.substr(0, kEndpointTextSize - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static net_endpoint* endpoint = [] {
    setenv("ORQ_INI", "/nonexistent/ORQ.INI", 1);
    net_lookup_set(&kFuzzLookup);
    NET_INIT();
    return NET_CREATEENDPOINT(1);
  }();
  if (size < 1 || !endpoint) return 0;
  const int mode = (data[0] & 1) ? kNamesServer : kNamesClient;
  const uint8_t* at = data + 1;
  const uint8_t* end = data + size;
  const std::string name = piece(at, end);
  const std::string address = piece(at, end);
  const std::string value = piece(at, end);

  std::snprintf(endpoint->name_text, kEndpointTextSize, "%s", name.c_str());
  std::snprintf(endpoint->address_text, kEndpointTextSize, "%s", address.c_str());
  std::memset(endpoint->service_name, 0, kEndpointTextSize);
  const std::string variable =
      (mode == kNamesServer ? "ORQTCPS_" : "ORQTCPT_") + name.substr(0, name.find(','));
  const bool set = variable.find('=') == std::string::npos && !value.empty() &&
                   setenv(variable.c_str(), value.c_str(), 1) == 0;

  uint32_t addresses[kNetMaxAddresses];
  int count = 0;
  uint16_t port = 0;
  const int result = parse_names(endpoint, mode, addresses, &count, &port);
  if (set) unsetenv(variable.c_str());

  if (count < 0 || count > kNetMaxAddresses) std::abort();
  if (result != 0 && result != kNetLookUpByName && result != kNetBadName &&
      result != kNetConnRefused && result != kNetNoServiceName)
    std::abort();
  if (result == kNetLookUpByName &&
      std::strlen(endpoint->service_name) > kNetMaxServiceName)
    std::abort();
  for (const char* text : {endpoint->service_name, endpoint->name_text, endpoint->address_text,
                           endpoint->node_text})
    if (!std::memchr(text, 0, kEndpointTextSize)) std::abort();
  return 0;
}
