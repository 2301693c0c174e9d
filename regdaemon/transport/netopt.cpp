// NET_OPTION and NET_GETERROREX: closing a listener, readiness recording, the close-negotiation
// setting, and the name handles (creation, information, freeing and their application to an
// endpoint by NET_SETADDRESS).
//
// Invariants: a handle is on the handle list from creation until it is freed, and in exactly one
// slot of the table, whose number it records; a handle's endpoint, when set, has the handle as
// its owner.
//
// Locks: the handle list's lock guards the slots, the list and the handle-endpoint links, so
// threads creating and freeing handles at once never share a slot or free a handle twice. It is
// recursive: the list's own add and remove take it again inside.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "regdaemon/orqutils.h"
#include "regdaemon/transport/netconn.h"
#include "regdaemon/transport/netname.h"

static_assert(offsetof(net_handle_parameters, text) == 8);
static_assert(offsetof(net_handle_parameters, server_name) == 48);
static_assert(offsetof(net_handle_parameters, machine_name) == 56);
static_assert(offsetof(net_handle_parameters, connection_form) == 64);
static_assert(offsetof(net_handle_parameters, address) == 72);
static_assert(offsetof(net_handle_parameters, address_form) == 80);
static_assert(offsetof(net_handle_parameters, port) == 88);
static_assert(offsetof(net_handle_parameters, port_form) == 96);
static_assert(offsetof(net_handle_parameters, timeout_version2) == 228);
static_assert(offsetof(net_handle_parameters, timeout) == 232);
static_assert(sizeof(net_handle_parameters) == 240);
static_assert(offsetof(net_handle_information, information) == 8);
static_assert(offsetof(net_handle_information, error_code) == 12);
static_assert(offsetof(net_handle_information, error_text) == 32);
static_assert(offsetof(net_handle_information, error_length) == 40);
static_assert(offsetof(net_handle_information, handle_text) == 48);
static_assert(sizeof(net_handle_information) == 216);

namespace {

enum : int32_t {
  kActionSet = 1001,
  kActionGet = 1002,
  kActionClose = 1003,
  kActionFree = 1004,
  kOptionCloseListener = 1,
  kOptionTracking = 2,
  kOptionNegotiation = 3,
  kOptionServerHandle = 123,
  kOptionClientHandle = 124,
};

// The handle lock; see the file header.
class HandleLock {
 public:
  HandleLock() : held_(guarded_list_lock(&name_handle_table.handles) == kListOk) {}
  ~HandleLock() {
    if (held_) guarded_list_unlock(&name_handle_table.handles);
  }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// The handle in the slot that text names; null when none. Handle lock held.
name_handle* handle_named(const char* text) {
  const int slot = name_handle_slot(text);
  return slot < 0 ? nullptr : name_handle_table.slots[slot];
}

void free_handle(name_handle* handle) {
  std::free(handle->error_text);
  std::free(handle->server_name);
  std::free(handle->machine_name);
  std::free(handle->address);
  std::free(handle->port);
  for (char* text : handle->owned_texts) std::free(text);
  std::free(handle);
}

// A copy of text from malloc in *copy (null stays null): false when memory is lacking.
bool copy_text(const char* text, char** copy) {
  *copy = text ? text_duplicate(text) : nullptr;
  return !text || *copy;
}

// Steps 3 to 5 of the creation into a new handle: 0, 134, or 151 for an address text too long
// for the 1024-byte buffer.
int fill_handle(const net_handle_parameters& block, int32_t tenths, name_handle* handle) {
  if (!copy_text(block.server_name, &handle->server_name) ||
      !copy_text(block.machine_name, &handle->machine_name))
    return kNetNoMemory;
  if (tenths > 0) handle->timeout_seconds = tenths / 10 > 0 ? tenths / 10 : 1;
  handle->connection_form = block.connection_form;
  if (block.address_form != 0) {
    const auto* value = static_cast<const char*>(block.address);
    int32_t form = block.address_form;
    if (!value) {
      value = kDefaultNodeKey;
      form = kAddressNodeKey;
    }
    size_t size = 0;
    if (form == kAddressIp4) size = 4;
    else if (form == kAddressSockaddr) size = 16;
    else if (form == kAddressNodeText || form == kAddressNodeKey) size = std::strlen(value) + 1;
    // The buffer is 1024 bytes: a longer text would overrun it.
    if (size > kNameHandleAddressSize) return kNetBadName;
    handle->address = static_cast<char*>(std::calloc(1, kNameHandleAddressSize));
    if (!handle->address) return kNetNoMemory;
    std::memcpy(handle->address, value, size);
    handle->address_form = form;
  }
  if (block.port_form == kPortNumber) {
    handle->port_form = kPortNumber;
    if (block.port) {
      handle->port = std::malloc(sizeof(uint16_t));
      if (!handle->port) return kNetNoMemory;
      std::memcpy(handle->port, block.port, sizeof(uint16_t));
    }
  } else if (block.port_form == kPortText) {
    handle->port_form = block.port ? kPortText : kPortNumber;
    if (block.port && !copy_text(static_cast<const char*>(block.port),
                                 reinterpret_cast<char**>(&handle->port)))
      return kNetNoMemory;
  } else {
    handle->port_form = block.port_form;
  }
  return 0;
}

int create_handle(int32_t option, net_handle_parameters* caller) {
  if (!caller) return kConnRefused;
  const int32_t version = caller->word0.version;
  if (version != 0 && version != 2 && version != 1000 && version != 1002) return kConnBadVersion;
  // Versions 1000 and 1002 are an image of the whole block; 0 and 2 are read field by field.
  net_handle_parameters block;
  if (version >= 1000) {
    std::memcpy(&block, caller, sizeof block);
  } else {
    block = net_handle_parameters{};
    block.text = caller->text;
    block.server_name = caller->server_name;
    block.machine_name = caller->machine_name;
    block.connection_form = caller->connection_form;
    block.address = caller->address;
    block.address_form = caller->address_form;
    block.port = caller->port;
    block.port_form = caller->port_form;
  }
  const int32_t tenths = version == 2 ? caller->timeout_version2 : version >= 1000 ? block.timeout : 0;
  if (option == kOptionServerHandle && !block.server_name && block.address_form == 0)
    return kConnNoServerName;
  if (option == kOptionClientHandle && !block.server_name && !block.machine_name &&
      block.address_form == 0)
    return kConnNoClientName;

  auto* handle = static_cast<name_handle*>(std::calloc(1, sizeof(name_handle)));
  if (!handle) return kNetNoMemory;
  if (const int rc = fill_handle(block, tenths, handle); rc != 0) {
    free_handle(handle);
    return rc;
  }
  HandleLock lock;
  if (!lock.held() || guarded_list_add(&name_handle_table.handles, &handle->links) != kListOk) {
    free_handle(handle);
    return kNetNoMemory;
  }
  caller->word0.handle = handle;
  int slot = 0;
  while (slot < kNameHandleSlots && name_handle_table.slots[slot]) ++slot;
  if (slot == kNameHandleSlots) {
    guarded_list_remove(&name_handle_table.handles, &handle->links);
    free_handle(handle);
    caller->word0.handle = nullptr;
    return kConnDaemonBusy;
  }
  name_handle_table.slots[slot] = handle;
  handle->slot = slot;
  if (block.text) name_handle_text(slot, block.text, NET_HANDLE_TEXT_SIZE);
  return 0;
}

int handle_information(net_handle_information* block, int32_t length) {
  if (!block || length != static_cast<int32_t>(sizeof *block)) return kConnRefused;
  HandleLock lock;
  name_handle* handle = lock.held() ? handle_named(block->handle_text) : nullptr;
  if (!handle) return kConnRefused;
  block->information = handle->information;
  block->error_code = handle->error_code;
  if (!handle->error_text) {
    handle->error_text = static_cast<char*>(std::calloc(1, kNameHandleErrorSize));
    if (!handle->error_text) return kNetNoMemory;
  }
  if (handle->error_code != 0) {
    size_t written = 0;
    (void)get_error_text(handle->error_code, handle->error_text, kNameHandleErrorSize, &written);
    handle->error_length = static_cast<int32_t>(written);
  }
  block->error_text = handle->error_text;
  block->error_length = handle->error_length;
  return 0;
}

int free_named_handle(const char* text, int32_t length) {
  if (!text || length < 8) return kConnNoHandle;
  HandleLock lock;
  name_handle* handle = lock.held() ? handle_named(text) : nullptr;
  if (!handle) return kConnNoHandle;
  name_handle_table.slots[handle->slot] = nullptr;
  guarded_list_remove(&name_handle_table.handles, &handle->links);
  if (handle->endpoint) handle->endpoint->owner_handle = nullptr;
  free_handle(handle);
  return 0;
}

// A 4-byte word option's value: false (answer 129) unless value and *length give one.
bool word_value(const void* value, const int32_t* length) {
  return value && length && *length == 4;
}

// The addresses of a node text: nodes separated by commas, each with or without "ZKNODE:".
int resolve_node_text(net_endpoint* endpoint, std::string_view text, uint32_t* addresses,
                      int* count) {
  *count = 0;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view node = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (node.substr(0, 7) == "ZKNODE:") node.remove_prefix(7);
    if (node.empty()) continue;
    if (*count >= kNetMaxAddresses || node.size() > kNetMaxNodeText) return kNetBadName;
    const std::string name(node);
    addresses[(*count)++] = net_address_entry(name.c_str(), &endpoint->host_entry);
  }
  return 0;
}

// The port of a port text ("ZKPORT:" and a number or a service name) in network order: 0 or 151.
int read_port_text(std::string_view text, uint16_t* port) {
  if (text.substr(0, 7) == "ZKPORT:") text.remove_prefix(7);
  if (text.empty()) return kNetBadName;
  const std::string name(text);
  char* end = nullptr;
  const unsigned long number = std::strtoul(name.c_str(), &end, 0);
  if (name[0] >= '0' && name[0] <= '9') {
    if (*end != '\0' || number > 0xFFFF) return kNetBadName;
    *port = htons(static_cast<uint16_t>(number));
    return 0;
  }
  return net_lookup().service(name.c_str(), "tcp", port) ? 0 : kNetBadName;
}

}  // namespace

// ---- Handles applied to endpoints ----------------------------------------------------------------

int name_handle_apply_first(net_endpoint* endpoint, name_handle** found) {
  HandleLock lock;
  name_handle* handle = lock.held() ? handle_named(endpoint->name_text) : nullptr;
  if (!handle) return kConnRefused;
  if (!handle->endpoint) handle->endpoint = endpoint;
  if (!endpoint->owner_handle) endpoint->owner_handle = handle;
  const auto set = [](char* field, const char* text) {
    const size_t n = text ? std::min(std::strlen(text), kEndpointTextSize - 1) : 0;
    std::memcpy(field, text ? text : "", n);
    field[n] = '\0';
  };
  set(endpoint->name_text, handle->server_name);
  set(endpoint->address_text, handle->machine_name);
  *found = handle;
  return 0;
}

// The handle stays alive while the endpoint uses it: freeing it unlinks the endpoint first, and
// one thread uses an endpoint at a time.
int name_handle_apply_second(net_endpoint* endpoint, name_handle* handle, int mode, int parsed,
                             uint32_t* addresses, int* count, uint16_t* port) {
  if (handle->connection_form != 0) {
    if (handle->connection_form != 1) return kConnBadConnectionForm;
    endpoint->kind = kEndpointRaw;
  }
  switch (handle->address_form) {
    case 0: break;
    case kAddressIp4:
      if (*count == 0) *count = 1;
      std::memcpy(&addresses[0], handle->address, 4);
      break;
    case kAddressSockaddr: return kConnDaemonRefused;
    default:
      if (const int rc = resolve_node_text(endpoint, handle->address, addresses, count); rc != 0)
        return rc;
  }
  switch (handle->port_form) {
    case 0: break;
    case kPortNumber:
      *port = 0;
      if (handle->port) std::memcpy(port, handle->port, sizeof *port);
      break;
    case kPortText:
      if (const int rc = read_port_text(static_cast<const char*>(handle->port), port); rc != 0)
        return rc;
      break;
    default: return kConnBadPortForm;
  }
  endpoint->handle_mode = 1;
  // The state again, as the texts and the handle give it together.
  const bool node_given = *count > 0 || handle->address_form != 0;
  const bool port_given = *port != 0 || handle->port_form != 0;
  const bool service = endpoint->service_name[0] != '\0';
  const bool raw = endpoint->kind == kEndpointRaw;
  if (mode == kNamesClient) {
    if (node_given && port_given) {
      endpoint->state = raw ? kStateRawClient : kStateClientDirect;
      return 0;
    }
    if (!service) return parsed == 0 ? kConnNoServerName : parsed;
    endpoint->state = kStateClientLookup;
    return kNetLookUpByName;
  }
  if (*port != 0) {
    endpoint->state = raw ? kStateRawServer : service ? kStateServerPort : kStateServerFixed;
    return service && !raw ? kNetLookUpByName : 0;
  }
  if (!service) return kConnNoServerName;
  endpoint->state = kStateServerNamed;
  return kNetLookUpByName;
}

void name_handle_record_error(net_endpoint* endpoint, int32_t result) {
  HandleLock lock;
  if (endpoint->owner_handle) endpoint->owner_handle->error_code = result;
}

void name_handle_forget_endpoint(net_endpoint* endpoint) {
  HandleLock lock;
  if (name_handle* handle = endpoint->owner_handle) {
    if (handle->endpoint == endpoint) handle->endpoint = nullptr;
    endpoint->owner_handle = nullptr;
  }
}

// ---- Entries -------------------------------------------------------------------------------------

int NET_OPTION(net_endpoint* endpoint, int32_t action, int32_t option, void* value,
               int32_t* length) {
  switch (option) {
    case kOptionCloseListener:
      if (action != kActionClose) return kConnRefused;
      if (!length || *length != 0) return kNetEmptyMessage;
      if (!endpoint || (endpoint->state != kStateServerNamed &&
                        endpoint->state != kStateServerPort && endpoint->state != kStateServerFixed))
        return kConnRefused;
      {
        const int socket = endpoint->socket;
        const int result = disconnect_endpoint(endpoint);
        // The closed descriptor must leave the endpoint's own set: its number may be reused.
        DynFdRemove(socket, &endpoint->all_sockets);
        endpoint->ready_count = 0;
        endpoint->socket = -1;
        return result;
      }
    case kOptionTracking:
      if (action != kActionSet && action != kActionGet) return kConnRefused;
      if (!word_value(value, length)) return kNetEmptyMessage;
      if (!endpoint) return kConnRefused;
      if (action == kActionSet) {
        int32_t on = 0;
        std::memcpy(&on, value, 4);
        endpoint->no_tracking = on == 0;
      } else {
        const int32_t on = endpoint->no_tracking ? 0 : 1;
        std::memcpy(value, &on, 4);
      }
      return 0;
    case kOptionNegotiation:
      if (action != kActionSet && action != kActionGet) return kConnRefused;
      if (!word_value(value, length)) return kNetEmptyMessage;
      if (action == kActionSet) {
        if (net_library.negotiation_disabled) return kConnRefused;
        int32_t setting = 0;
        std::memcpy(&setting, value, 4);
        net_library.close_negotiation = setting;
      } else {
        const int32_t setting = net_library.close_negotiation;
        std::memcpy(value, &setting, 4);
      }
      return 0;
    case kOptionServerHandle:
    case kOptionClientHandle:
      if (action == kActionSet)
        return create_handle(option, static_cast<net_handle_parameters*>(value));
      if (action == kActionGet)
        return handle_information(static_cast<net_handle_information*>(value),
                                  length ? *length : 0);
      if (action == kActionFree)
        return free_named_handle(static_cast<const char*>(value), length ? *length : 0);
      return 0;
    default: return kConnUnknownOption;
  }
}

int NET_GETERROREX(net_endpoint* endpoint, uint32_t* error) {
  if (endpoint && error) *error = endpoint->last_error;
  return 0;
}
