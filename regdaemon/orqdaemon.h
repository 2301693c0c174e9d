// The daemon's state and its one injection table.
//
// Daemon holds everything the request loop and the handlers share: the name table (256 chains of
// name_entry), the pending searches (reply_list_entry), the loop's flags, the addresses the
// daemon counts as this machine, the senders allowed to change the table, and the counters of bad
// datagrams with their event-log rate limits. Everything the daemon asks of the system (the
// clock, the wait, reading and sending datagrams, broadcasts, the machine's addresses, whether a
// process lives, the program's control descriptor and the console keys) goes through DaemonIo, so
// tests and the fuzzer run without a network, a terminal or real time.
//
// Invariants (daemon_check): every entry is on chain name_hash(name), the chains are well linked
// (head's prev null, each next's prev the entry), name_count counts the entries and is at most
// kMaxNames; pending_count counts the pending list and is at most kMaxPending.
//
// Locks: none. One thread runs the loop and every handler; signals reach it only through the
// control descriptor, between datagrams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "regdaemon/orqformat.h"
#include "regdaemon/orqutils.h"

struct net_endpoint;

// Bounds on what senders can make the daemon hold.
constexpr size_t kMaxNames = 65536;
constexpr size_t kMaxPending = 1024;
constexpr size_t kChains = 256;
constexpr const char* kDaemonIdentity = "zk_ORQTCP2";

struct name_entry {
  char* name;  // own copy, NUL-ended, at most 128 bytes
  int32_t pid;
  uint32_t port;          // host order
  uint32_t protocol;
  uint32_t address;       // network order
  uint32_t service_type;
  char registered_date[9];
  char registered_time[9];
  char request_date[9];   // "" until a SERVICE look-up finds the entry (debug mode)
  char request_time[9];
  name_entry* next;
  name_entry* prev;       // null for the chain's head
};

struct reply_list_entry {
  SearchBlock* search;  // owned
  reply_list_entry* next;
  reply_list_entry* prev;  // null for the head
  uint32_t address_key;        // network order
  uint32_t requester_address;  // network order
  uint16_t requester_port;     // network order
  int32_t tries;
};

// What a wait found ready, in the order the loop serves them.
enum : int {
  kWaitError = -1,       // *error holds the socket layer's number
  kWaitTimeout = 0,
  kWaitDaemon = 1,       // a datagram on the daemon socket
  kWaitBroadcastOnly = 2,  // a datagram on the broadcast-only socket
  kWaitKey = 3,          // console input
  kWaitControl = 4,      // the program's control descriptor
};
// What the program's control descriptor asked for.
enum : int { kControlNone = 0, kControlStop = 1, kControlReload = 2 };
enum : int { kKeyNone = 0, kKeyF2 = 2, kKeyF4 = 4 };

struct DaemonIo {
  void* context;
  // Seconds of the wall clock.
  int64_t (*clock)(void* context);
  // Waits at most tenths (negative: without limit) for one of the sources (console keys only
  // when keys is set): kWait*.
  int (*wait)(void* context, int32_t tenths, bool keys, uint32_t* error);
  // Reads one datagram of source (kWaitDaemon or kWaitBroadcastOnly) into buffer: the bytes
  // read, with its sender; 0 with *status the transfer status on failure (*too_long set for a
  // datagram longer than size, which is dropped).
  uint32_t (*read)(void* context, int source, unsigned char* buffer, uint32_t size,
                   uint32_t* address, uint16_t* port, int32_t* status, bool* too_long);
  // Sends one datagram to address and port (network order): the bytes sent or -1.
  int32_t (*reply)(void* context, uint32_t address, uint16_t port, const void* data,
                   uint32_t length);
  // Broadcasts one datagram to the daemon port through a fresh endpoint whose own slot holds
  // address_key: the bytes sent; -1 when the endpoint could not be made (nothing sent).
  int32_t (*broadcast)(void* context, uint32_t address_key, uint16_t port, const void* data,
                       uint32_t length);
  // The machine's address as others reach it (0xFFFFFFFF when none) and all its addresses.
  void (*own_addresses)(void* context, uint32_t* primary, std::vector<uint32_t>* all);
  // Whether process pid (above 0) still exists.
  bool (*pid_alive)(void* context, int32_t pid);
  // Reads the control descriptor after kWaitControl: kControl* bits.
  int (*control)(void* context);
  // Reads console input after kWaitKey: kKey*; the input is flushed after F2 or F4.
  int (*key)(void* context);
};

// The kinds of datagrams the daemon counts and logs.
enum DaemonCount : int {
  kCountMalformed = 0,
  kCountRefused = 1,
  kCountTooLong = 2,
  kCountDropped = 3,
  kCountKinds = 4,
};

struct CountLog {
  uint64_t total;
  uint64_t since_line;  // counted since its last event-log line
  int64_t line_at;      // clock of that line
  bool logged;          // a line was written
};

// A sender a refusal line named, kept so the same sender is named at most once a minute.
struct NamedSender {
  uint32_t address;
  int64_t at;
};
constexpr size_t kNamedSenders = 32;

// An allowed source of registrations: address & mask == network (host order).
struct AllowRule {
  uint32_t network;
  uint32_t mask;
};

struct Daemon {
  DaemonIo io;
  FILE* out = nullptr;  // debug output; null for standard output

  std::array<name_entry*, kChains> chains{};
  size_t name_count = 0;

  reply_list_entry* pending_head = nullptr;
  size_t pending_count = 0;
  bool pending = false;  // the loop waits with a time-out before reading
  int64_t deadline = 0;  // seconds; a datagram after it brings the next tick forward

  uint32_t loopback = 0;                // network order
  uint32_t own_address = kAnyMachine;   // network order; kAnyMachine when unknown
  std::vector<uint32_t> own_list;       // every address of the machine
  std::vector<AllowRule> allow;         // from ORQTCP2_REGISTER_FROM

  std::array<CountLog, kCountKinds> counts{};
  std::array<NamedSender, kNamedSenders> named{};

  bool stop = false;
  // Test seam: the allocation that many allocations from now fails (negative: none does).
  long fail_allocation_in = -1;
};

// The sender of the datagram being handled; answers go back to it.
struct Sender {
  uint32_t address;  // network order
  uint16_t port;     // network order
};

// Sets up d over io: the loopback address, the machine's addresses and the allow list. Logs
// allow-list entries it ignores.
void daemon_init(Daemon& d, const DaemonIo& io);
// Frees the table and the pending list.
void daemon_free(Daemon& d);
// Re-reads the machine's addresses (on SIGHUP).
void daemon_reload_addresses(Daemon& d);
// True when the table and the pending list hold their invariants (see above).
bool daemon_check(const Daemon& d);
// A block of size bytes from malloc, zero-filled when zero is set; null on failure (and when the
// test seam says so).
void* daemon_alloc(Daemon& d, size_t size, bool zero);

// The daemon's debug lines: through trace_print, only in debug mode.
#define ORQ_DEBUG(d, ...)                                                        \
  do {                                                                           \
    if (daemon_settings.debug_mode.load()) trace_print((d).out, __VA_ARGS__);   \
  } while (0)
