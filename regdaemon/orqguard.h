// Who may change the daemon's table, and the counting and logging of datagrams the daemon
// refuses or cannot use.
//
// Anyone who reaches the daemon port can send it a datagram. Registrations and deregistrations
// are honoured only from 127.0.0.1, the machine's own addresses and the addresses and
// a.b.c.d/n prefixes of the setting ORQTCP2_REGISTER_FROM (else the key of that name in
// [orqtcp-base] of ORQ.INI); other 127.0.0.0/8 addresses only when listed.
//
// Bad datagrams are counted by kind and never fatal. Each kind is written to the event log at
// most once a second, the line carrying the count since the kind's last line; a refusal line also
// names the sender and the name, a given sender at most once a minute. Counts no later datagram
// carries are written by the loop's timer a second after the kind's last line, and at stop.
//
// State: the fields of Daemon these routines name; the daemon's one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "regdaemon/orqdaemon.h"

// Parses an allow list (entries separated by commas or blanks; each an address or a.b.c.d/n)
// into rules; entries that are neither go to *bad.
void parse_allow_list(const char* text, std::vector<AllowRule>* rules,
                      std::vector<std::string>* bad);
// Reads the allow list of the setting or ORQ.INI into d.allow, logging ignored entries.
void load_allow_list(Daemon& d);

// Whether address (network order) may register and deregister.
bool sender_allowed(const Daemon& d, uint32_t address);
// Whether address (network order) is this machine's: one of its addresses or in 127.0.0.0/8.
bool address_is_local(const Daemon& d, uint32_t address);
bool address_is_loopback_net(uint32_t address);

// Counts one datagram of kind and writes the kind's event-log line when a second has passed
// since its last one. For refusals, sender and name (may be null) are named in the line unless
// that sender was named within the last minute.
void count_datagram(Daemon& d, DaemonCount kind, uint32_t sender = 0, const char* name = nullptr);
// Whether a kind has counts that no line has carried yet.
bool counts_waiting(const Daemon& d);
// Writes the line of every kind with counts left over whose last line is a second old (with
// stopping, of every kind with counts left over); these lines name no sender.
void count_flush(Daemon& d, bool stopping);
