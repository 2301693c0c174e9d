// The daemon's request loop: the wait, the dispatch of each datagram to its handler by type, the
// pending searches with their broadcast timer, the replies of other daemons, the remote listing
// and the console keys of debug mode.
//
// A pending search is broadcast when queued and at each of the next two timer ticks, and answered
// "not found" at the third. Ticks come when a wait times out (2 s in debug mode, 6 s otherwise)
// and when a datagram arrives after the common deadline (6 s after the last tick). Outside debug
// mode with nothing pending the loop waits without a time-out, unless bad-datagram counts wait
// for their event-log line: then it wakes a second later to write it.
//
// Beyond the plain protocol: a datagram shorter than the type word is an unknown type; a reply
// counts only from the daemon port with the search's name and program type; at most kMaxPending
// searches wait; senders not allowed to register get the refused listing record; from the
// broadcast-only socket only searches reach a handler.
//
// State: the Daemon passed; the daemon's one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "regdaemon/orqdaemon.h"

// Runs until the control descriptor asks it to stop (or d.stop is set by a handler), then writes
// the counts left without their event-log line: 0.
int request_loop(Daemon& d);

// Queues search (taking it) for the requester and broadcasts it; drops it when the same search
// is pending, memory is lacking or kMaxPending are pending.
void reply_list_add(Daemon& d, SearchBlock* search, uint32_t address, uint16_t port);
// 1 when the same search is pending for the same requester.
int reply_list_find(const Daemon& d, const SearchBlock& search, uint32_t address, uint16_t port);
void reply_list_remove(Daemon& d, reply_list_entry* entry);
// One broadcast of entry's search to the daemon port; ends the program when there is no port.
void broadcast_send(Daemon& d, reply_list_entry* entry);
// One tick over every pending search; the deadline becomes now + 6 s.
void reply_list_timer(Daemon& d);
// Answers every pending search "not found" at once, as its last tick would, and empties the list
// (a stopping daemon).
void reply_list_finish(Daemon& d);
// Another daemon's answer to one of our searches.
void broadcast_reply(Daemon& d, unsigned char* work, size_t length, Sender sender);
// The listing request (the received bytes themselves).
void debug_information(Daemon& d, const unsigned char* buffer, size_t length, Sender sender);
void send_debug_records(Daemon& d, Sender sender);
// The console listing of F2 (debug mode only).
void list_services(Daemon& d);
// Closes old and binds a new daemon endpoint; ends the program when it cannot.
net_endpoint* recreate_endpoint(net_endpoint* old);

// The name of a request type for debug output.
const char* request_type_name(uint32_t type);
// Handles one datagram of length bytes in buffer (1028 bytes) from sender, read from source.
void handle_datagram(Daemon& d, int source, unsigned char* buffer, size_t length, Sender sender);

// A console key from the bytes read: F2 (ESC O Q, ESC [ 1 2 ~), F4 (ESC O S, ESC [ 1 4 ~), else
// kKeyNone.
int parse_key(const unsigned char* bytes, size_t length);
