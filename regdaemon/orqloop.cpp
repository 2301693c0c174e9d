// The request loop and the pending searches. See orqloop.h.
#include "regdaemon/orqloop.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "regdaemon/orqguard.h"
#include "regdaemon/orqmsg.h"
#include "regdaemon/orqnames.h"
#include "regdaemon/transport/netendpt.h"
#include "regdaemon/transport/netname.h"

namespace {

// The wait also sets how fast searches age on a quiet network, since each full time-out is a tick
// of reply_list_timer: every 2 seconds in debug mode, every 6 otherwise.
constexpr int32_t kDebugWait = 20;   // tenths
constexpr int32_t kPlainWait = 60;   // tenths
// Used only for the deadline that governs ticks while datagrams keep arriving or the wait is
// shortened.
constexpr int64_t kTickSeconds = 6;
constexpr int32_t kCountWait = 10;   // tenths: the event log's one line a second per kind
// The tick that answers not found instead of sending again. With the send made by reply_list_add,
// a search goes out three times: on entry and at ticks 1 and 2.
constexpr int kLastTry = 3;
constexpr const char* kNoServices = "There are no ORQ services currently registered with this daemon";

bool debug_mode() { return daemon_settings.debug_mode.load(); }

// Catalogue message number with its number and without the component, then the end of the
// program.
[[noreturn]] void fatal_message(int number) {
  // Starts empty so that fatal_exit gets a valid string even if no message text is filled in.
  char text[256] = "";
  message_get(number, text, sizeof text, nullptr, "ORQTCP2", kMsgNoComponent);
  fatal_exit(text);
}

void print_dashes(Daemon& d) { trace_print(d.out, "%s\n", std::string(70, '-').c_str()); }

// Leaves out type and request_id, so a client's repeat of its request counts as the same search
// even under a fresh id.
bool same_search(const SearchBlock& a, const SearchBlock& b) {
  return a.protocol == b.protocol && a.name_length == b.name_length &&
         a.program_type == b.program_type && a.address_key == b.address_key &&
         std::strcmp(a.name, b.name) == 0;
}

void toggle_log_copy(Daemon& d) {
  // Both notices are printed while the flag is on: the stop notice before it is cleared, the start
  // notice after it is set.
  if (daemon_settings.log_copy.load()) {
    trace_print(d.out, "...stopped writing console output to file\n");
    daemon_settings.log_copy = false;
  } else {
    daemon_settings.log_copy = true;
    trace_print(d.out, "Writing console output to file...\n");
  }
}

void serve_key(Daemon& d) {
  switch (d.io.key(d.io.context)) {
    case kKeyF2: list_services(d); break;
    case kKeyF4: toggle_log_copy(d); break;
    default: break;
  }
}

void serve_control(Daemon& d) {
  // The answer is a set of bits tested one by one, so a reload and a stop asked together are both
  // carried out. Stop only sets the flag; wait_for_datagram sees it at the top of its next pass.
  const int asked = d.io.control(d.io.context);
  if (asked & kControlReload) {
    daemon_reload_addresses(d);
    load_allow_list(d);
  }
  if (asked & kControlStop) d.stop = true;
}

// Step 4 of a request: waits until a datagram is ready, running the timer on time-outs and on
// data after the deadline. Counts left without their event-log line shorten the wait to a second,
// after which they are written; such a shortened wait ticks the searches only past the deadline.
// Answers the source to read, or 0 when the loop is to stop.
int wait_for_datagram(Daemon& d, int32_t wait_tenths) {
  for (;;) {
    if (d.stop) return 0;
    const bool keys = debug_mode();
    uint32_t error = 0;
    // With no search pending there is nothing to tick, so the wait has no limit (-1).
    int32_t tenths = d.pending ? wait_tenths : -1;
    const bool counts = counts_waiting(d);
    // A wait without limit counts as longer than a second. With a search pending in plain mode, 60
    // tenths become 10 while counts wait to be logged.
    const bool shortened = counts && (tenths < 0 || tenths > kCountWait);
    if (shortened) tenths = kCountWait;
    const int ready = d.io.wait(d.io.context, tenths, keys, &error);
    switch (ready) {
      case kWaitTimeout:
        if (counts) count_flush(d, false);
        // A shortened time-out is only a second long. Ticking on each one would use up a search's
        // three tries in about three seconds, so the deadline decides; a full-length time-out
        // always ticks.
        if (d.pending && (!shortened || d.io.clock(d.io.context) > d.deadline)) reply_list_timer(d);
        break;
      case kWaitDaemon:
      case kWaitBroadcastOnly:
        if (d.pending) {
          ORQ_DEBUG(d, "Net data available\n");
          // Steady traffic can keep the wait from ever timing out, so the searches are aged here
          // too. This runs before the datagram is read: a reply arriving after the deadline of the
          // last try finds its search already answered and gone.
          if (d.io.clock(d.io.context) > d.deadline) reply_list_timer(d);
        }
        return ready;
      case kWaitKey:
        if (keys) serve_key(d);
        break;
      case kWaitControl: serve_control(d); break;
      default:
        // A socket that is no longer valid is replaced and the wait starts again; other errors
        // simply wait again.
        if (error == kWsaBadHandle) {
          daemon_settings.daemon_endpoint = recreate_endpoint(daemon_settings.daemon_endpoint.load());
        }
        break;
    }
  }
}

}  // namespace

// ---- The loop ------------------------------------------------------------------------------------

const char* request_type_name(uint32_t type) {
  switch (type) {
    case kReqRegister: return "REGISTER_NAME";
    case kReqDeregister: return "DEREGISTER_NAME";
    case kReqService: return "SERVICE";
    case kReqExistence: return "EXISTENCE";
    case kReqSearch: return "BROADCAST_SEARCH";
    case kReqReply: return "BROADCAST_REPLY";
    case kReqDebugInfo: return "DEBUG_INFORMATION";
    default: return "UNKNOWN_REQUEST";
  }
}

void handle_datagram(Daemon& d, int source, unsigned char* buffer, size_t length, Sender sender) {
  // A datagram shorter than the type word has no type: never read one from older bytes.
  const bool typed = length >= 4;
  const uint32_t type = typed ? get_be32(buffer) : 0;
  ORQ_DEBUG(d, "<%s> request from address 0x%lx [%s], port 0x%x [%d]\n",
            typed ? request_type_name(type) : "UNKNOWN_REQUEST",
            static_cast<unsigned long>(ntohl(sender.address)), net_dotted_text(sender.address),
            static_cast<unsigned>(ntohs(sender.port)), static_cast<int>(ntohs(sender.port)));
  // Without a type word no handler can be chosen, so the datagram is counted and dropped before
  // any memory is taken for it.
  if (!typed) {
    count_datagram(d, kCountMalformed);
    ORQ_DEBUG(d, "Invalid request type %x\n", 0u);
    return;
  }
  // The broadcast-only socket serves other daemons' searches and nothing else.
  if (source == kWaitBroadcastOnly && type != kReqSearch) {
    count_datagram(d, kCountDropped);
    return;
  }
  // At least 1028 zeroed bytes whatever the length, so handlers can read each fixed field, and one
  // the datagram did not reach reads as 0.
  auto* work = static_cast<unsigned char*>(daemon_alloc(d, work_block_size(length), true));
  if (!work) {
    count_datagram(d, kCountDropped);
    return;
  }
  unpack_request(type, work, buffer, length);
  switch (type) {
    case kReqRegister: register_name(d, work, length, sender); break;
    case kReqDeregister: deregister_name(d, work, length, sender, false); break;
    case kReqService: service_lookup(d, work, length, sender); break;
    case kReqExistence: existence_reply(d, work, length, sender); break;
    case kReqSearch: broadcast_search(d, work, length, sender); break;
    case kReqReply: broadcast_reply(d, work, length, sender); break;
    // Gets the raw datagram: unpack_request leaves the block zero for this type, and the
    // sub-request is little-endian.
    case kReqDebugInfo: debug_information(d, buffer, length, sender); break;
    default:
      count_datagram(d, kCountMalformed);
      ORQ_DEBUG(d, "Invalid request type %x\n", type);
      break;
  }
  // The block lives only for this call. A handler must copy what it wants to keep, as a pending
  // search does with its own SearchBlock.
  std::free(work);
}

namespace {

void serve_requests(Daemon& d) {
  unsigned char buffer[kReceiveSize];
  while (!d.stop) {
    // Clears the bytes of the previous datagram, so a short one is never followed by older data.
    std::memset(buffer, 0, sizeof buffer);
    // Debug mode keeps the flag up even with no searches, so the wait stays limited to kDebugWait;
    // reply_list_remove leaves it up for the same mode.
    if (debug_mode()) d.pending = true;
    const int32_t wait_tenths = debug_mode() ? kDebugWait : kPlainWait;
    // Left by break once a datagram has been handled or rejected as too long; a failed read goes
    // round again without the clearing above.
    for (;;) {
      ORQ_DEBUG(d, "Waiting for request\n");
      const int source = wait_for_datagram(d, wait_tenths);
      if (source == 0) return;
      Sender sender{};
      int32_t status = 0;
      bool too_long = false;
      const uint32_t length = d.io.read(d.io.context, source, buffer, sizeof buffer,
                                        &sender.address, &sender.port, &status, &too_long);
      // Tested before the length, because a cut datagram must not reach the handlers as if it were
      // whole.
      if (too_long) {
        count_datagram(d, kCountTooLong);
        break;
      }
      // No bytes means a failed read. Only a closed endpoint is replaced; after other failures the
      // same one is used again.
      if (length == 0) {
        ORQ_DEBUG(d, "net read error:- recovering\n");
        if (status == kNetClosed)
          daemon_settings.daemon_endpoint = recreate_endpoint(daemon_settings.daemon_endpoint.load());
        continue;
      }
      handle_datagram(d, source, buffer, length, sender);
      break;
    }
  }
}

}  // namespace

int request_loop(Daemon& d) {
  serve_requests(d);
  // Once the loop has ended no timer runs, so the remaining counts are written now. Searches still
  // pending are left to reply_list_finish.
  count_flush(d, true);
  return 0;
}

// ---- Pending searches ------------------------------------------------------------------------------

int reply_list_find(const Daemon& d, const SearchBlock& search, uint32_t address, uint16_t port) {
  // The requester's address and port are part of the match: two clients looking for the same name
  // each keep an entry and each get an answer.
  for (const reply_list_entry* e = d.pending_head; e; e = e->next)
    if (e->requester_address == address && e->requester_port == port && same_search(*e->search, search))
      return 1;
  return 0;
}

// Takes ownership of search, which must come from malloc or its like: it is freed when the search
// is already pending, the list is full or memory runs out, and otherwise belongs to the entry
// until reply_list_remove.
void reply_list_add(Daemon& d, SearchBlock* search, uint32_t address, uint16_t port) {
  if (reply_list_find(d, *search, address, port)) {
    std::free(search);
    return;
  }
  // Bounds the memory and the broadcasts that unanswered searches can cost. The requester gets no
  // answer from here; only the count records the loss.
  if (d.pending_count >= kMaxPending) {
    count_datagram(d, kCountDropped);
    std::free(search);
    return;
  }
  // Must be zeroed: prev has to be null for the new head, and tries has to start at 0 for the
  // timer's count.
  auto* entry = static_cast<reply_list_entry*>(daemon_alloc(d, sizeof(reply_list_entry), true));
  if (!entry) {
    ORQ_DEBUG(d, "Not enough memory to add broadcast to list\n");
    count_datagram(d, kCountDropped);
    std::free(search);
    return;
  }
  entry->search = search;
  entry->address_key = search->address_key;
  entry->requester_address = address;
  entry->requester_port = port;
  entry->next = d.pending_head;
  // The old head must point back to the new entry before the head moves, or reply_list_remove
  // would later unlink the wrong neighbour.
  if (d.pending_head) d.pending_head->prev = entry;
  d.pending_head = entry;
  ++d.pending_count;
  // Gives the next wait a time limit; without it wait_for_datagram could block with no limit and
  // the search would never be tried again.
  d.pending = true;
  ORQ_DEBUG(d, "Entry added to reply list\n");
  // A stopping daemon sends no search: reply_list_finish answers it.
  if (!d.stop) broadcast_send(d, entry);
}

// Unlinks entry and frees it with its search, so a caller walking the list must take next
// beforehand and use nothing of entry afterwards.
void reply_list_remove(Daemon& d, reply_list_entry* entry) {
  if (entry->prev)
    entry->prev->next = entry->next;
  else
    d.pending_head = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  std::free(entry->search);
  std::free(entry);
  --d.pending_count;
  ORQ_DEBUG(d, "Entry removed from reply list\n");
  // The last search gone, the wait may be unlimited again, except in debug mode.
  if (!d.pending_head && !debug_mode()) d.pending = false;
}

// Sends the search once and leaves tries alone; reply_list_add makes the first send and
// reply_list_timer the repeats.
void broadcast_send(Daemon& d, reply_list_entry* entry) {
  const int port = NET_COBOLPORT(kEndpointDatagram);
  if (port < 0) fatal_message(118);
  ORQ_DEBUG(d, "Broadcast looking for service address 0x%lx [%s]\n",
            static_cast<unsigned long>(ntohl(entry->address_key)),
            net_dotted_text(entry->address_key));
  unsigned char out[kSearchSize];
  pack_search_block(*entry->search, out);
  // A failed send is only traced. The entry stays in the list, so the next tick tries again or
  // answers not found.
  if (d.io.broadcast(d.io.context, entry->address_key, static_cast<uint16_t>(port), out,
                     sizeof out) < 0)
    ORQ_DEBUG(d, "Could not create broadcast endpoint\n");
}

void reply_list_timer(Daemon& d) {
  for (reply_list_entry* e = d.pending_head; e;) {
    // Taken first because reply_list_remove frees e.
    reply_list_entry* next = e->next;
    // Counts up before comparing: ticks 1 and 2 send again, tick 3 answers the requester and drops
    // the entry.
    if (++e->tries < kLastTry) {
      broadcast_send(d, e);
    } else {
      // The address and port are read from the entry, so the answer must go out before the
      // removal.
      send_status(d, {e->requester_address, e->requester_port}, kNotFound);
      reply_list_remove(d, e);
    }
    e = next;
  }
  // Counted from now, not from the old deadline, so a late tick is not followed by a burst of
  // overdue ones.
  d.deadline = d.io.clock(d.io.context) + kTickSeconds;
}

void reply_list_finish(Daemon& d) {
  // Each removal moves the head on, so the loop ends with an empty list and every requester told
  // that the name was not found.
  while (d.pending_head) {
    reply_list_entry* e = d.pending_head;
    send_status(d, {e->requester_address, e->requester_port}, kNotFound);
    reply_list_remove(d, e);
  }
}

void broadcast_reply(Daemon& d, unsigned char* work, size_t length, Sender sender) {
  ORQ_DEBUG(d, "Processing broadcast reply\n");
  // The work block would read missing fields as zero, so without this test a cut reply could pass
  // on an address or port of 0 as an answer.
  if (length < kReplySize) {
    count_datagram(d, kCountMalformed);
    return;
  }
  ReplyBlock reply;
  reply_from_work(work, &reply);
  // Anyone can send a reply: it counts only from a daemon, for the name and type searched.
  const int port = NET_COBOLPORT(kEndpointDatagram);
  reply_list_entry* e = d.pending_head;
  while (e && e->search->request_id != reply.request_id) e = e->next;
  // An unknown id is ignored without being counted: when several daemons know the name, the first
  // accepted reply removes the entry and the later ones end here.
  if (!e) return;
  // Both ports are in network order and are compared unconverted. A mismatch leaves the search
  // pending, so a matching reply can still answer it.
  if (port < 0 || sender.port != static_cast<uint16_t>(port) ||
      std::strcmp(e->search->name, reply.name) != 0 ||
      e->search->program_type != reply.program_type) {
    count_datagram(d, kCountRefused, sender.address, reply.name);
    return;
  }
  // Status 0 reports the name as found. The address is the one given in the reply, which need not
  // be the sender's.
  const ServiceAnswer answer{0, reply.address, reply.protocol, reply.port};
  ORQ_DEBUG(d, "Returning broadcast reply to 0x%lx [%s] port 0x%x [%d]\n",
            static_cast<unsigned long>(ntohl(e->requester_address)),
            net_dotted_text(e->requester_address), static_cast<unsigned>(ntohs(e->requester_port)),
            static_cast<int>(ntohs(e->requester_port)));
  unsigned char out[kServiceAnswerSize];
  pack_service_answer(answer, out);
  d.io.reply(d.io.context, e->requester_address, e->requester_port, out, sizeof out);
  reply_list_remove(d, e);
}

// ---- Listings ------------------------------------------------------------------------------------

void debug_information(Daemon& d, const unsigned char* buffer, size_t length, Sender sender) {
  ORQ_DEBUG(d, "Processing debug reply\n");
  // Keeps the read of bytes 4 to 7 within what the datagram carried.
  if (length < kDebugRequestSize) {
    ORQ_DEBUG(d, "Error: debug_info_request_block not fully read\n");
    count_datagram(d, kCountMalformed);
    return;
  }
  // Little-endian: bytes 01 00 00 00 give 1. Both accepted values, 0 and 1, lead to the same
  // listing.
  const uint32_t sub_request = get_le32(buffer + 4);
  if (sub_request != 0 && sub_request != 1) {
    ORQ_DEBUG(d, "Unknown debug information request\n");
    count_datagram(d, kCountMalformed);
    return;
  }
  send_debug_records(d, sender);
}

void send_debug_records(Daemon& d, Sender sender) {
  unsigned char out[kDebugRecordSize];
  // A listing is many times the request: only senders that may register get it.
  if (daemon_settings.refuse_remote_listing.load() || !sender_allowed(d, sender.address)) {
    ORQ_DEBUG(d, "Remote request to fetch local service data refused\n");
    // Only a sender missing from the allowed ones is counted as refused; when the setting turns
    // listings off, a request is answered but not logged.
    if (!daemon_settings.refuse_remote_listing.load())
      count_datagram(d, kCountRefused, sender.address, "");
    // All words are ones and all texts empty, which sets a refusal apart from an empty table,
    // whose record has zeros and the kNoServices text.
    const DebugRecord refused{"", ~0u, ~0u, ~0u, ~0u, ~0u, "", "", "", ""};
    pack_debug_record(refused, out);
    d.io.reply(d.io.context, sender.address, sender.port, out, sizeof out);
    return;
  }
  ORQ_DEBUG(d, "Fetching local service data for remote request\n");
  if (d.name_count == 0) {
    const DebugRecord none{kNoServices, 0, 0, 0, 0, 0, "", "", "", ""};
    pack_debug_record(none, out);
    d.io.reply(d.io.context, sender.address, sender.port, out, sizeof out);
    return;
  }
  // Each entry goes out as its own datagram, in chain order. No total and no closing record is
  // sent.
  for (const name_entry* head : d.chains) {
    for (const name_entry* e = head; e; e = e->next) {
      // An empty request date means the name has not been asked for yet; the time is then sent
      // empty as well, whatever the entry holds.
      const DebugRecord record{e->name, static_cast<uint32_t>(e->pid), e->port, e->protocol,
                               e->address, e->service_type, e->registered_date,
                               e->registered_time, e->request_date,
                               e->request_date[0] ? e->request_time : ""};
      pack_debug_record(record, out);
      d.io.reply(d.io.context, sender.address, sender.port, out, sizeof out);
    }
  }
}

void list_services(Daemon& d) {
  // The listing goes to the console, which takes keys only in debug mode.
  if (!debug_mode()) return;
  if (d.name_count == 0) {
    trace_print(d.out, "%s\n", kNoServices);
    return;
  }
  trace_print(d.out, "The following ORQ services are registered with this daemon:\n");
  print_dashes(d);
  for (const name_entry* head : d.chains) {
    for (const name_entry* e = head; e; e = e->next) {
      trace_print(d.out, "%s at address 0x%lx [%s] on port 0x%lx [%d]\n", e->name,
                  static_cast<unsigned long>(ntohl(e->address)), net_dotted_text(e->address),
                  static_cast<unsigned long>(e->port), static_cast<int>(e->port));
      trace_print(d.out, " - Registered on %s at %s\n", e->registered_date, e->registered_time);
      // The same test as in send_debug_records: an empty date stands for no request so far.
      if (e->request_date[0])
        trace_print(d.out, " - Last request for this service was made on %s at %s\n",
                    e->request_date, e->request_time);
      else
        trace_print(d.out, " - There have been no requests for this service yet\n");
    }
  }
  print_dashes(d);
}

// ---- The endpoint --------------------------------------------------------------------------------

net_endpoint* recreate_endpoint(net_endpoint* old) {
  // The port is looked up before the old socket is closed. A failure here or in the steps below
  // ends the program, so callers can store the result without testing it.
  const int port = NET_COBOLPORT(kEndpointDatagram);
  if (port < 0) fatal_message(118);
  // The new socket shares the port as the old one did (beside the program's wildcard socket when
  // bound to one address); the option must be set before its bind.
  int reuse_port = 0;
  socklen_t size = sizeof reuse_port;
  // Read before the close, since the option is lost with the socket. If it cannot be read, the new
  // socket goes without it.
  if (old && ::getsockopt(old->socket, SOL_SOCKET, SO_REUSEPORT, &reuse_port, &size) != 0)
    reuse_port = 0;
  // The old socket must release the port before the bind below. From here old is invalid, and the
  // caller has to replace its pointer with the result.
  if (old) NET_CLOSEENDPOINT(old);
  net_endpoint* endpoint = NET_CREATEENDPOINT(kEndpointDatagram);
  if (!endpoint) fatal_message(119);
  if (reuse_port)
    (void)::setsockopt(endpoint->socket, SOL_SOCKET, SO_REUSEPORT, &reuse_port, sizeof reuse_port);
  // The bind address is read afresh from the settings, not taken from the old socket.
  const int bound = NET_BIND(endpoint, daemon_settings.bind_address.load(),
                             static_cast<uint16_t>(port), 1);
  // Result 135 has a message of its own, 120; any other failure gives 121.
  if (bound == 135) fatal_message(120);
  if (bound != 0) fatal_message(121);
  return endpoint;
}

int parse_key(const unsigned char* bytes, size_t length) {
  const std::string_view keys(reinterpret_cast<const char*>(bytes), length);
  // Terminals send F2 as ESC O Q or ESC [12~, and F4 as ESC O S or ESC [14~, depending on their
  // mode. Only the start of the bytes is compared: what follows a sequence is ignored, and an
  // incomplete sequence gives kKeyNone.
  if (keys.starts_with("\x1bOQ") || keys.starts_with("\x1b[12~")) return kKeyF2;
  if (keys.starts_with("\x1bOS") || keys.starts_with("\x1b[14~")) return kKeyF4;
  return kKeyNone;
}
