// The daemon's name table and the handlers of the client requests and of other daemons'
// searches.
//
// The table is 256 chains of name_entry; a name's chain is name_hash(name), new entries go to
// the chain's tail, so a chain is in registration order. The table owns its entries and their
// names. Names compare exactly. Entries of this machine registered through 127.0.0.1 are held
// under the machine's own address (the loopback when that is unknown).
//
// Beyond the plain protocol: only allowed senders (orqguard.h) change the table; an entry of
// another live process of this machine is never taken over; the table holds at most kMaxNames
// entries; requests shorter than their header or with an empty name are malformed and change
// nothing.
//
// State: the Daemon passed; the daemon's one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "regdaemon/orqdaemon.h"

// Status answers.
enum : uint32_t {
  kRegistered = 0,
  kAlreadyRegistered = 1,
  kTakenOver = 2,  // also: held by another live local process, nothing changed
  kNoRoom = 3,
  kDeregistered = 0,
  kNotDeregistered = 1,
  kNotFound = 1,
  kAlive = 108,
};

// The sum of the name's bytes, unsigned, modulo 256.
uint32_t name_hash(const char* name);
// The first entry of the name's chain that matches: address 0xFFFFFFFF matches any machine (the
// protocol too when it is 0 or 0xFFFFFFFF); else with a protocol other than 0 and 0xFFFFFFFF
// address, service type and protocol must match; else address and service type.
name_entry* name_lookup(const Daemon& d, const char* name, uint32_t address, uint32_t service_type,
                        uint32_t protocol);
// Appends a new entry: 0, or 1 when memory is lacking or the table is full (nothing leaked).
int name_add(Daemon& d, uint32_t service_type, int32_t pid, uint32_t protocol, uint32_t address,
             uint32_t port, const char* name);
// Unlinks entry and frees it with its name.
void name_remove(Daemon& d, name_entry* entry);

// The handlers. work is the unpacked datagram (work_block_size(length) bytes), length the bytes
// received. Each answers sender unless said otherwise.
void register_name(Daemon& d, unsigned char* work, size_t length, Sender sender);
// An internal call (a registration taking a name over) answers nothing and is not checked.
void deregister_name(Daemon& d, unsigned char* work, size_t length, Sender sender, bool internal);
void existence_reply(Daemon& d, unsigned char* work, size_t length, Sender sender);
// Answers the asking daemon at the daemon port when the name is here; nothing otherwise.
void broadcast_search(Daemon& d, unsigned char* work, size_t length, Sender sender);
// Answers at once when the name is here, else queues a search (orqloop.h).
void service_lookup(Daemon& d, unsigned char* work, size_t length, Sender sender);

// The key a SERVICE's machine address is looked up under: an address of 127.0.0.0/8 names this
// machine.
uint32_t service_address_key(const Daemon& d, uint32_t address);
// Sends one status word to sender.
void send_status(Daemon& d, Sender sender, uint32_t status);
// The daemon port (network order); ends the program with text when there is none.
uint16_t daemon_port_or_exit(const char* text);
// The local date "mm/dd/yy" and time "hh:mm:ss" of the daemon's clock.
void stamp_now(const Daemon& d, char date[9], char time[9]);
