// Names into addresses and ports for the transport: the daemon's port, the loopback, own and
// daemon-host addresses, host look-ups into an endpoint's host-entry copy, and the parsing of an
// endpoint's name and address texts (service name, nodes, port) with the per-service overrides.
//
// Every host and service look-up goes through one table of procedures (net_lookup_set replaces
// it, so tests answer from a double and nothing leaves the machine) and runs under the host
// look-up lock TCPGetHost, waiting at most 60 s for it and then going on without it: a look-up
// stuck in the resolver must not stop every other endpoint for good.
//
// State: the caches (daemon port and its name, loopback address, own address, daemon host and its
// address) are guarded by one leaf mutex, never held across a look-up; the table pointer is
// atomic. Lock order: TCPGetHost, then nothing; the cache mutex, then nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "regdaemon/transport/netendpt.h"

// The answer of a host look-up: the official name, the aliases and the IPv4 addresses (network
// order), first address first.
struct NetHostAnswer {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<uint32_t> addresses;
};

// One IPv4 address of an interface, with the interface's flags (IFF_UP, IFF_LOOPBACK).
struct NetInterface {
  uint32_t address;  // network order
  unsigned flags;
};

// The system's look-ups. Each answers true when it found something.
struct NetLookup {
  bool (*host)(const char* name, NetHostAnswer* answer);
  // The port (network order) of service name over protocol ("udp", "tcp"; null: any).
  bool (*service)(const char* name, const char* protocol, uint16_t* port);
  bool (*host_name)(std::string* name);
  bool (*interfaces)(std::vector<NetInterface>* list);
};

// The table in use: the system's unless a test replaced it.
const NetLookup& net_lookup();
// Replaces the table (null: the system's again); answers the one replaced. Test seam.
const NetLookup* net_lookup_set(const NetLookup* table);
// Forgets every cache of this module. Test seam.
void net_names_forget();

// Modes of parse_names and find_Override_parms.
enum : int { kNamesClient = 1, kNamesServer = 2 };
// Results of the addressing routines.
enum : int32_t {
  kNetOverridden = 6,
  kNetLookUpByName = 4,
  kNetBadName = 151,
  kNetConnRefused = 161,
  kNetNoServiceName = 175,
};
constexpr int kNetMaxAddresses = 16;
constexpr size_t kNetMaxServiceName = 128;
constexpr size_t kNetMaxNodeText = 255;

// The address of name (dotted text at once, else a host look-up), or 0xFFFFFFFF. With entry, a
// found host's name, aliases and addresses replace the copy in entry; when memory runs out the
// copy is left empty and the answer is 134.
uint32_t net_address_entry(const char* name, HostEntryCopy* entry);

// Parses the endpoint's name text and (client) address text: fills its service name (and node
// text), addresses (room for 16), *count and *port (network order; 0 when none) and sets its kind
// and state. Answers 0 (direct or fully given), 4 (the daemon must be asked for the service
// name), 151 bad text, 161 "ZKCONN:" given, 175 no service name where one is needed.
int parse_names(net_endpoint* endpoint, int mode, uint32_t* addresses, int* count,
                uint16_t* port);

// Applies the override of the endpoint's service name: the setting "ORQTCPS_" (server) or
// "ORQTCPT_" (client) and the service name, else ORQ.INI [orqtcp-servers] / [orqtcp-targets].
// Answers 0 without one, 151 when it begins with neither "ZKNODE:" nor "ZKPORT:" (after one
// optional ",") or would not fit the endpoint's texts, 6 when the texts were changed.
int find_Override_parms(net_endpoint* endpoint, int mode);

// The text forms of addresses: NET_PEERADDRESS and NET_BOUNDADDRESS write at most this many
// bytes in form 1 ("ZKNODE:a.b.c.d,ZKPORT:n" and a NUL).
constexpr size_t kNetAddressTextSize = NET_ADDRESS_TEXT_SIZE;
// value in network order.
uint32_t net_network_order(uint32_t value);
// The dotted text of address (network order) in a buffer of the calling thread, valid until its
// next call; "" when it cannot be converted.
const char* net_dotted_text(uint32_t address);

// The daemon's port (kind 1 for stream, else 0) in host order, also kept in a static; -1 when none.
int daemon_port_host_order(int stream);
