// The name table and the request handlers. See orqnames.h.
#include "regdaemon/orqnames.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "regdaemon/orqguard.h"
#include "regdaemon/orqloop.h"
#include "regdaemon/transport/netendpt.h"
#include "regdaemon/transport/netname.h"
#include "regdaemon/transport/orqnet.h"

namespace {

unsigned long host_long(uint32_t network) { return ntohl(network); }

// Both 0 and all ones in a request mean that the protocol does not matter.
bool any_protocol(uint32_t protocol) { return protocol == 0 || protocol == 0xFFFFFFFFu; }

// The address a registration or deregistration from sender is held under: 127.0.0.1 stands for
// the machine's own address, when that is known.
uint32_t held_address(const Daemon& d, uint32_t sender) {
  // Without a known own address the entry stays under the loopback address; service_address_key
  // falls back the same way, so lookups still meet it.
  if (sender == d.loopback && d.own_address != kAnyMachine) return d.own_address;
  return sender;
}

// Whether the process holding a local entry still runs; a pid of 0 or below never does.
bool holder_alive(Daemon& d, int32_t pid) { return pid > 0 && d.io.pid_alive(d.io.context, pid); }

// A random request id: ids that count up could be guessed by anyone forging replies.
uint32_t new_request_id(Daemon& d) {
  uint32_t id = 0;
  // GRND_NONBLOCK keeps the daemon's one thread from waiting for the kernel's random pool; the
  // call fails instead and the fallback below is used.
  if (getrandom(&id, sizeof id, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof id)) {
    static uint32_t fallback = 0;
    // The counter makes two ids drawn within the same clock second differ.
    id = static_cast<uint32_t>(d.io.clock(d.io.context)) * 2654435761u + ++fallback;
  }
  return id;
}

}  // namespace

// ---- The daemon's state --------------------------------------------------------------------------

void* daemon_alloc(Daemon& d, size_t size, bool zero) {
  // A negative counter never fails a call. A value of 2 lets two calls through, fails the third
  // and then stands at -1, so exactly one allocation fails.
  if (d.fail_allocation_in >= 0 && d.fail_allocation_in-- == 0) return nullptr;
  return zero ? std::calloc(1, size) : std::malloc(size);
}

// The list is emptied and the address set back to kAnyMachine first, since that value is the
// "unknown" mark which held_address, service_address_key and broadcast_search test. If the
// callback supplies nothing, no stale address remains.
void daemon_reload_addresses(Daemon& d) {
  d.own_list.clear();
  d.own_address = kAnyMachine;
  d.io.own_addresses(d.io.context, &d.own_address, &d.own_list);
}

// The io callbacks must be in place first, because daemon_reload_addresses already calls through
// them.
void daemon_init(Daemon& d, const DaemonIo& io) {
  d.io = io;
  d.loopback = NET_LOCALHOSTADDRESS();
  daemon_reload_addresses(d);
  load_allow_list(d);
}

void daemon_free(Daemon& d) {
  while (d.pending_head) reply_list_remove(d, d.pending_head);
  // head refers to the chain's slot itself, so each slot ends up null and the table is empty
  // rather than dangling. The successor is read before its entry is freed.
  for (name_entry*& head : d.chains) {
    while (head) {
      name_entry* next = head->next;
      std::free(head->name);
      std::free(head);
      head = next;
    }
  }
  d.name_count = 0;
}

// Checks the structure without changing it: back links, each name in the chain its hash selects,
// name lengths, and both counters against what the lists really hold. The limits inside the loops
// also end the walk if a damaged list runs in a circle.
bool daemon_check(const Daemon& d) {
  size_t names = 0;
  for (size_t chain = 0; chain < kChains; ++chain) {
    const name_entry* previous = nullptr;
    for (const name_entry* e = d.chains[chain]; e; e = e->next) {
      // The null test has to come before name_hash, which reads the name.
      if (e->prev != previous || !e->name || name_hash(e->name) != chain) return false;
      if (std::strlen(e->name) > kMaxName || ++names > kMaxNames) return false;
      previous = e;
    }
  }
  if (names != d.name_count) return false;
  size_t pending = 0;
  const reply_list_entry* previous = nullptr;
  for (const reply_list_entry* e = d.pending_head; e; e = e->next) {
    if (e->prev != previous || !e->search || ++pending > kMaxPending) return false;
    previous = e;
  }
  return pending == d.pending_count;
}

// ---- The table ---------------------------------------------------------------------------------

uint32_t name_hash(const char* name) {
  uint32_t sum = 0;
  // The order of the bytes does not count: "AB" and "BA" both give 65 + 66 = 131 and share a
  // chain, which is why name_lookup still compares the whole name.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) sum += *p;
  return sum % kChains;
}

// Since name_add appends at the tail, the first match is the oldest registration. An entry stored
// with protocol 0 is found only by a request that accepts any protocol, because a specific one
// must be equal.
name_entry* name_lookup(const Daemon& d, const char* name, uint32_t address, uint32_t service_type,
                        uint32_t protocol) {
  for (name_entry* e = d.chains[name_hash(name)]; e; e = e->next) {
    if (e->service_type != service_type || std::strcmp(e->name, name) != 0) continue;
    if (address == kAnyMachine) {
      if (any_protocol(protocol) || e->protocol == protocol) return e;
    } else if (e->address == address && (any_protocol(protocol) || e->protocol == protocol)) {
      return e;
    }
  }
  return nullptr;
}

// Does not look for duplicates; register_name does that before it calls. Everything that can fail
// happens before the entry is linked, so a failure leaves the chains and the count as they were.
int name_add(Daemon& d, uint32_t service_type, int32_t pid, uint32_t protocol, uint32_t address,
             uint32_t port, const char* name) {
  if (d.name_count >= kMaxNames) return 1;
  // Zeroed memory gives the new tail its null next pointer and leaves the date and time texts
  // empty when debug mode is off.
  auto* entry = static_cast<name_entry*>(daemon_alloc(d, sizeof(name_entry), true));
  if (!entry) return 1;
  // A longer name is cut to kMaxName, the limit daemon_check enforces.
  const size_t length = strnlen(name, kMaxName);
  entry->name = static_cast<char*>(daemon_alloc(d, length + 1, false));
  if (!entry->name) {
    std::free(entry);
    return 1;
  }
  std::memcpy(entry->name, name, length);
  entry->name[length] = '\0';
  entry->pid = pid;
  entry->port = port;
  entry->protocol = protocol;
  entry->address = address;
  entry->service_type = service_type;
  if (daemon_settings.debug_mode.load()) {
    trace_print(d.out, "Registered name %s, type 0x%lx, protocol 0x%lx, port 0x%lx [%d] for pid 0x%lx\n",
                entry->name, static_cast<unsigned long>(service_type),
                static_cast<unsigned long>(protocol), static_cast<unsigned long>(port),
                static_cast<int>(port), static_cast<unsigned long>(static_cast<uint32_t>(pid)));
    stamp_now(d, entry->registered_date, entry->registered_time);
  }
  // link points at the pointer to be filled: the chain's slot when the chain is empty, otherwise
  // the last entry's next. One assignment therefore serves both cases, and previous stays null for
  // a first entry.
  name_entry** link = &d.chains[name_hash(entry->name)];
  name_entry* previous = nullptr;
  while (*link) {
    previous = *link;
    link = &(*link)->next;
  }
  entry->prev = previous;
  *link = entry;
  ++d.name_count;
  return 0;
}

void name_remove(Daemon& d, name_entry* entry) {
  // The trace reads the entry, so it must come before the frees.
  ORQ_DEBUG(d, "Deregistered name %s, type 0x%lx, protocol 0x%lx, port 0x%lx [%d] for pid 0x%lx\n",
            entry->name, static_cast<unsigned long>(entry->service_type),
            static_cast<unsigned long>(entry->protocol), static_cast<unsigned long>(entry->port),
            static_cast<int>(entry->port),
            static_cast<unsigned long>(static_cast<uint32_t>(entry->pid)));
  // No predecessor means the entry heads its chain. The slot is found by hashing the name, so the
  // name must still exist here. The caller's pointer is invalid after this function.
  if (entry->prev)
    entry->prev->next = entry->next;
  else
    d.chains[name_hash(entry->name)] = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  std::free(entry->name);
  std::free(entry);
  --d.name_count;
}

// ---- Helpers of the handlers ----------------------------------------------------------------------

void send_status(Daemon& d, Sender sender, uint32_t status) {
  unsigned char out[kStatusSize];
  pack_status(status, out);
  d.io.reply(d.io.context, sender.address, sender.port, out, sizeof out);
}

uint16_t daemon_port_or_exit(const char* text) {
  const int port = NET_COBOLPORT(kEndpointDatagram);
  // A negative result means that no port was found; fatal_exit then ends the program, so callers
  // need no error path.
  if (port < 0) fatal_exit(text);
  return static_cast<uint16_t>(port);
}

void stamp_now(const Daemon& d, char date[9], char time[9]) {
  const time_t now = static_cast<time_t>(d.io.clock(d.io.context));
  // Each text is eight characters, as in "12/31/99", and the ninth byte holds the ending NUL.
  struct tm local {};
  localtime_r(&now, &local);
  std::strftime(date, 9, "%m/%d/%y", &local);
  std::strftime(time, 9, "%H:%M:%S", &local);
}

uint32_t service_address_key(const Daemon& d, uint32_t address) {
  // Addresses outside the loopback network pass unchanged, including kAnyMachine, which
  // name_lookup treats as a wildcard.
  if (!address_is_loopback_net(address)) return address;
  return d.own_address != kAnyMachine ? d.own_address : d.loopback;
}

// ---- Handlers ------------------------------------------------------------------------------------

void register_name(Daemon& d, unsigned char* work, size_t length, Sender sender) {
  char name[kMaxName + 1];
  // The name is taken out before the permission check so that a refusal can be counted together
  // with it.
  work_name(work, kRegNameLength, kRegName, name);
  if (!sender_allowed(d, sender.address)) {
    count_datagram(d, kCountRefused, sender.address, name);
    send_status(d, sender, kNoRoom);
    return;
  }
  // Refused and malformed requests get the same kNoRoom answer as a full table; only the counters
  // tell them apart.
  if (length < kRegisterHeader || name[0] == '\0') {
    count_datagram(d, kCountMalformed);
    send_status(d, sender, kNoRoom);
    return;
  }
  const int32_t pid = static_cast<int32_t>(work_word(work, kRegPid));
  const uint32_t port = work_word(work, kRegPort);
  const uint32_t protocol = work_word(work, kRegProtocol);
  const uint32_t service_type = work_word(work, kRegServiceType);
  const uint32_t address = held_address(d, sender.address);

  uint32_t status = kRegistered;
  if (name_entry* found = name_lookup(d, name, address, service_type, protocol)) {
    // A repeated registration with the same pid and port changes nothing. The same pid with a new
    // port falls through and replaces its entry.
    if (found->pid == pid && found->port == port) {
      ORQ_DEBUG(d, "name already registered by this process\n");
      send_status(d, sender, kAlreadyRegistered);
      return;
    }
    ORQ_DEBUG(d, "name already registered by another process\n");
    // Another live process of this machine keeps its name: no local process may take it.
    if (found->pid != pid && address_is_local(d, found->address) && holder_alive(d, found->pid)) {
      send_status(d, sender, kTakenOver);
      return;
    }
    ORQ_DEBUG(d, " ---- Deregistering ---- \n");
    // deregister_name removes an entry only when the block's pid equals the holder's. If pid 500
    // takes over from pid 400, the copy carries 400, while the caller's block keeps 500. The
    // internal flag suppresses a second answer to the client.
    unsigned char copy[kRegisterHeader + kMaxName + 1] = {};
    std::memcpy(copy, work, sizeof copy);
    set_work_word(copy, kRegPid, static_cast<uint32_t>(found->pid));
    deregister_name(d, copy, length, sender, true);
    status = kTakenOver;
  }
  if (name_add(d, service_type, pid, protocol, address, port, name) != 0) {
    // name_add returns 1 both for a full table and for lacking memory; the count tells which, and
    // only the full table is counted as dropped.
    if (d.name_count >= kMaxNames) count_datagram(d, kCountDropped);
    status = kNoRoom;
  }
  send_status(d, sender, status);
}

void deregister_name(Daemon& d, unsigned char* work, size_t length, Sender sender, bool internal) {
  char name[kMaxName + 1];
  work_name(work, kRegNameLength, kRegName, name);
  if (!internal && !sender_allowed(d, sender.address)) {
    count_datagram(d, kCountRefused, sender.address, name);
    send_status(d, sender, kNotDeregistered);
    return;
  }
  if (length < kRegisterHeader || name[0] == '\0') {
    count_datagram(d, kCountMalformed);
    if (!internal) send_status(d, sender, kNotDeregistered);
    return;
  }
  const uint32_t pid = work_word(work, kRegPid);
  const uint32_t port = work_word(work, kRegPort);
  const uint32_t protocol = work_word(work, kRegProtocol);
  const uint32_t service_type = work_word(work, kRegServiceType);
  ORQ_DEBUG(d, "about to de-register name %s, type 0x%lx, protocol 0x%lx, port 0x%lx [%d] for pid 0x%lx\n",
            name, static_cast<unsigned long>(service_type), static_cast<unsigned long>(protocol),
            static_cast<unsigned long>(port), static_cast<int>(port),
            static_cast<unsigned long>(pid));
  uint32_t status = kNotDeregistered;
  // The lookup uses the sender's own address, so a client reaches only names held under the
  // machine it sends from.
  name_entry* found = name_lookup(d, name, held_address(d, sender.address), service_type, protocol);
  // The pid must match as well; the port in the request is traced but not compared.
  if (found && static_cast<uint32_t>(found->pid) == pid) {
    name_remove(d, found);
    status = kDeregistered;
  }
  if (!internal) send_status(d, sender, status);
}

void existence_reply(Daemon& d, unsigned char*, size_t, Sender sender) {
  send_status(d, sender, kAlive);
}

void broadcast_search(Daemon& d, unsigned char* work, size_t length, Sender sender) {
  // Unlike the client requests, a malformed search gets no status answer.
  if (length < kSearchSize) {
    count_datagram(d, kCountMalformed);
    return;
  }
  SearchBlock search;
  search_from_work(work, &search);
  ORQ_DEBUG(d, "Someone looking for %s, type 0x%lx, protocol 0x%lx\n", search.name,
            static_cast<unsigned long>(search.program_type),
            static_cast<unsigned long>(search.protocol));
  const name_entry* found =
      name_lookup(d, search.name, search.address_key, search.program_type, search.protocol);
  if (!found) return;
  ReplyBlock reply{};
  reply.type = kReqReply;
  reply.request_id = search.request_id;
  // A loopback address would mean the asking machine itself to the receiver, so the own address
  // replaces it when known. This matters for entries registered before that address was known.
  reply.address = found->address == d.loopback && d.own_address != kAnyMachine ? d.own_address
                                                                                : found->address;
  reply.port = found->port;
  reply.protocol = found->protocol;
  reply.name_length = static_cast<uint32_t>(std::strlen(found->name));
  reply.program_type = search.program_type;
  // The extra byte copies the ending NUL.
  std::memcpy(reply.name, found->name, reply.name_length + 1);
  ORQ_DEBUG(d, "Found entry, replying to machine %lx\n", host_long(sender.address));
  const uint16_t port = daemon_port_or_exit("Could not find port number for zkcobol in services file");
  unsigned char out[kReplySize];
  pack_reply_block(reply, out);
  d.io.reply(d.io.context, sender.address, port, out, sizeof out);
}

void service_lookup(Daemon& d, unsigned char* work, size_t length, Sender sender) {
  char name[kMaxName + 1];
  work_name(work, kSvcNameLength, kSvcName, name);
  if (length < kServiceHeader || name[0] == '\0') {
    count_datagram(d, kCountMalformed);
    send_status(d, sender, kNotFound);
    return;
  }
  // The block is on the heap because it may outlive this call in the list of pending searches. It
  // is freed here when the name is found locally or the same search is already pending.
  auto* search = static_cast<SearchBlock*>(daemon_alloc(d, sizeof(SearchBlock), true));
  if (!search) {
    ORQ_DEBUG(d, "Could not allocate memory for broadcast block\n");
    count_datagram(d, kCountDropped);
    return;
  }
  search->type = kReqSearch;
  search->request_id = new_request_id(d);
  search->address_key = service_address_key(d, work_word(work, kSvcAddress));
  // Any protocol will do, both in the queued search and in the local lookup below, which passes
  // the other wildcard value.
  search->protocol = 0;
  search->name_length = work_word(work, kSvcNameLength);
  search->program_type = work_word(work, kSvcProgramType);
  std::memcpy(search->name, name, sizeof name);
  ORQ_DEBUG(d, "Looking for name %s, prog type 0x%lx\n", name,
            static_cast<unsigned long>(search->program_type));

  if (name_entry* found =
          name_lookup(d, name, search->address_key, search->program_type, 0xFFFFFFFFu)) {
    const ServiceAnswer answer{0, found->address, found->protocol, found->port};
    unsigned char out[kServiceAnswerSize];
    pack_service_answer(answer, out);
    d.io.reply(d.io.context, sender.address, sender.port, out, sizeof out);
    std::free(search);
    if (daemon_settings.debug_mode.load()) {
      trace_print(d.out, "Found on address 0x%lx [%s], port 0x%lx [%d]\n",
                  host_long(found->address), net_dotted_text(found->address),
                  static_cast<unsigned long>(found->port), static_cast<int>(found->port));
      // The request stamps are kept only in debug mode, like the registration stamps in name_add.
      stamp_now(d, found->request_date, found->request_time);
    }
    return;
  }
  if (reply_list_find(d, *search, sender.address, sender.port)) {
    std::free(search);  // the pending search answers this client
    return;
  }
  // The list takes the block over from here, so it is neither freed nor used again in this
  // function. The client has had no answer yet.
  reply_list_add(d, search, sender.address, sender.port);
}
