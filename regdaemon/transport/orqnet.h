/* The transport library's public entries: start-up, endpoints, data transfer, the readiness
   tests, the address slots, binding, and the daemon's port and addresses. Usable from C99 and
   C++.

   An endpoint wraps one IPv4 socket and is of one kind: 0 a broadcast-capable datagram endpoint
   (writes go to its own-address slot), 1 a message stream whose messages carry a 4-byte
   big-endian length header, 2 a datagram endpoint whose writes go to its remote-address slot,
   3 a raw byte stream. One thread uses an endpoint at a time.

   Addresses and ports are in network byte order. Readiness time-outs count tenths of a second:
   -1 (or any negative value) waits without limit, 0 polls.

   Transfer status, passed in and given back by NET_READ and NET_WRITE: 0 in asks for a
   synchronous transfer, any other value an asynchronous one (2 in makes NET_READ return at
   once); out: 0 done, 2 not complete yet (call again), 120 a length header not sent, 121 an
   asynchronous write would block, 122 a synchronous write found no room within one tenth of a
   second, 128 a socket error, 129 an empty message or a bad buffer, 130 the message is longer
   than the buffer (the rest comes with the following reads), 131 the connection was closed or
   reset, 134 no memory for (or no sane size of) the held message, 147 a datagram cut to
   2 147 483 647 bytes. */
#ifndef ORQNET_H
#define ORQNET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct net_endpoint net_endpoint;

/* Starts the library once per process: 0, or 1 when the list-protection lock cannot be made. */
int NET_INIT(void);
/* A new endpoint of kind 0 to 3 with its own socket, or null on any failure. */
net_endpoint* NET_CREATEENDPOINT(unsigned char kind);
/* Closes the endpoint's socket (lingering up to 15 s on streams) and frees the endpoint. */
void NET_CLOSEENDPOINT(net_endpoint* endpoint);

/* Reads a datagram or (part of) a stream message into buffer: the bytes placed. */
uint32_t NET_READ(net_endpoint* endpoint, void* buffer, uint32_t size, int32_t* status);
/* Sends data: the bytes sent; for streams the message length once it is all sent, else 0;
   -1 on a datagram error. */
int32_t NET_WRITE(net_endpoint* endpoint, const void* data, uint32_t length, int32_t* status);
/* Sends a stream message's 4-byte length header: 1, or 0 with *status 120 or 128. */
int zKt_net_Send_Header(net_endpoint* endpoint, uint32_t length, int32_t* status);

/* 1 when the endpoint's socket is readable within tenths, 0 on time-out, -1 on error. */
int NET_TESTREAD(net_endpoint* endpoint, int32_t tenths);
/* As NET_TESTREAD, for out-of-band data. */
int NET_TESTEXCEPT(net_endpoint* endpoint, int32_t tenths);
/* As NET_TESTREAD, for room to write. */
int NET_TESTWRITE(net_endpoint* endpoint, int32_t tenths);
/* The number of readable sockets of a listening endpoint and its connections, 0 on time-out,
   -1 on error, -162 when the endpoint does not track readiness. */
int NET_TESTREADANY(net_endpoint* endpoint, int32_t tenths);
/* 1 when socket was found readable by the listening endpoint's last NET_TESTREADANY. */
int NET_ISREADY(net_endpoint* endpoint, int socket);

/* Sends one datagram to 255.255.255.255 on the own slot's port: the bytes sent or -1. */
int32_t NET_BROADCAST(net_endpoint* endpoint, const void* data, uint32_t length);
/* Sends one datagram from a kind-0 endpoint to address and port: the bytes sent or -1. */
int32_t NET_SENDTO(net_endpoint* endpoint, const void* data, uint32_t length, uint32_t address,
                   uint16_t port);
/* Sends one datagram from a kind-0 endpoint to its remote slot: the bytes sent or -1. */
int32_t NET_REPLYTO(net_endpoint* endpoint, const void* data, uint32_t length);

/* The remote slot (which != 0: refreshed from the socket's peer) or the own slot (which == 0:
   refreshed from the socket's name) into *address and *port (either may be null): 0. */
int NET_LASTADDRESS(net_endpoint* endpoint, uint32_t* address, uint16_t* port, int which);
/* Puts address and port into the remote slot (which != 0) or the own slot, without binding. */
void NET_STOREADDRESS(net_endpoint* endpoint, uint32_t address, uint16_t port, int which);

/* Bytes NET_PEERADDRESS and NET_BOUNDADDRESS write in form 1, with the NUL. */
#define NET_ADDRESS_TEXT_SIZE 40
/* The remote slot (asked from the socket first when a stream endpoint's is 0; nothing is written
   when that fails) into output: form 0 the 16-byte sockaddr_in, form 1 the text
   "ZKNODE:a.b.c.d,ZKPORT:n" (port in decimal); *length the bytes (without the NUL), 0 for
   other forms. */
void NET_PEERADDRESS(net_endpoint* endpoint, void* output, int32_t* length, int form);
/* As NET_PEERADDRESS, for the own slot as it stands. */
void NET_BOUNDADDRESS(net_endpoint* endpoint, void* output, int32_t* length, int form);
/* Fills the own slot (bind type 2: the remote slot, the own one 0) with address (0xFFFFFFFF
   means any adapter) and port and, for bind types 1 and 2, binds the socket to the own slot:
   0, or 160 access denied, 135 address in use, 152 network down, 133 no buffers, 136 other. */
int NET_BIND(net_endpoint* endpoint, uint32_t address, uint16_t port, int bind_type);

/* The daemon's port: the setting ORQTCP2_PORT as a number or service name, else the service
   "zkcobol", over udp (kind 0) or tcp (kinds 1, 3); -1 when none. A setting that begins with a
   digit must be a number from 1 to 65535 and nothing else, or there is none. */
int NET_COBOLPORT(unsigned char kind);
/* The loopback address ("localhost", "loopback", else 127.0.0.1), cached. */
uint32_t NET_LOCALHOSTADDRESS(void);
/* This machine's address as other machines reach it; 0xFFFFFFFF when none. */
uint32_t NET_MYADDRESS(void);
/* The address of a dotted address or host name; 0xFFFFFFFF when unknown or empty. */
uint32_t NET_ADDRESS(const char* name);
/* The address of the machine where the daemon runs: the setting ORQTCP2, else the registry
   value, else the loopback; 0xFFFFFFFF when it does not resolve. */
uint32_t Namer_address(void);
/* Converts *value to network order in place and returns it. */
uint32_t NET_COBOL_ORDER(uint32_t* value);
/* Converts *value to host order in place and returns it. */
uint32_t NET_MACHINE_ORDER(uint32_t* value);

/* ---- The daemon client, stream connections and name handles ---------------------------------

   Results: 0 done, -1 wrong kind or a connect error not retried, 2 not complete yet, 123 the
   service name is another process's, 128 bad request or handle, 133 no free handle slot or a
   busy daemon socket, 134 no memory, 138 bad version, 140 no answer to a transaction, 144 the
   daemon refused, 148 daemon port unknown, 149 no daemon, 150 no socket, 151 unknown machine,
   bind failure or text too long, 152 a short or broken exchange, 161 unknown option, 163 no such
   handle, 175/176 a handle lacking its names, 195 bad port form, 196 bad connection form. */

/* Bytes of a name handle's text "ZKNAME:<slot in hexadecimal>" with its NUL, at most. */
#define NET_HANDLE_TEXT_SIZE 16

/* NET_OPTION options 123 (server) and 124 (client), action 1001: the handle's parameters. */
typedef struct net_handle_parameters {
  union {
    int32_t version;             /* in: 0, 2, 1000 or 1002 */
    void* handle;                /* out: the new handle */
  } word0;
  char* text;                    /* receives the handle text (NET_HANDLE_TEXT_SIZE bytes) */
  uint32_t reserved1[8];
  const char* server_name;
  const char* machine_name;
  int32_t connection_form;       /* 0 none, 1 raw byte stream */
  int32_t reserved2;
  const void* address;           /* 4 bytes, a 16-byte sockaddr_in, or a text; null: default */
  int32_t address_form;          /* 0 none, 1 address, 2 sockaddr, 3 node text, 4 "ZKNODE:" text */
  int32_t reserved3;
  const void* port;              /* 2 bytes in network order, or a text; null: none */
  int32_t port_form;             /* 0 none, 1 number, 2 text */
  uint32_t reserved4[32];
  int32_t timeout_version2;      /* tenths of a second, version 2 */
  int32_t timeout;               /* tenths of a second, versions 1000 and 1002 */
} net_handle_parameters;

/* NET_OPTION options 123 and 124, action 1002: what a handle reports. */
typedef struct net_handle_information {
  uint32_t reserved1[2];
  uint32_t information;          /* out: the reserved word */
  int32_t error_code;            /* out: the result of the handle's last use */
  uint32_t reserved2[4];
  const char* error_text;        /* out: its explanation (kept by the handle) */
  int32_t error_length;          /* out */
  int32_t reserved3;
  const char* handle_text;       /* in: "ZKNAME:<slot>" */
  uint32_t reserved4[40];
} net_handle_information;

/* Closes a listener (option 1), switches readiness recording (2), reads or sets close
   negotiation (3), creates, reports on or frees name handles (123, 124). */
int NET_OPTION(net_endpoint* endpoint, int32_t action, int32_t option, void* value,
               int32_t* length);
/* The endpoint's last error into *error: 0. */
int NET_GETERROREX(net_endpoint* endpoint, uint32_t* error);

/* Mode 0 stores an address text; 1 sets a client's target, 2 a server's address and binds. */
int NET_SETADDRESS(net_endpoint* endpoint, const char* text, unsigned char mode);
/* Listens and, for a named server, registers its service name with the daemon. */
int NET_LISTEN(net_endpoint* endpoint);
/* The next connection of a listening endpoint as a new endpoint, or null. */
net_endpoint* NET_ACCEPT(net_endpoint* endpoint, int non_blocking);
/* Connects a client, asking the daemon where its service runs first when needed. deadline is in
   seconds of the uptime clock. */
int NET_CONNECT(net_endpoint* endpoint, int asynchronous, uint32_t deadline);
/* Ends a stream endpoint (deregistering a named server) and frees it. */
int NET_DISCONNECT(net_endpoint* endpoint);

/* Points the endpoint at the daemon and binds its socket: 0, 148, 149 or 151. */
int Namer_init(net_endpoint* endpoint);
/* Ends the endpoint's use of the daemon: gives a borrowed socket back, else closes it. 0. */
int Namer_deinit(net_endpoint* endpoint);
/* Kind 1 registers, 2 deregisters, 3 asks where name runs (answer: 16 bytes); other: 128.
   port is in network order; deadline is not used. */
int Namer_request(net_endpoint* endpoint, const char* name, const char* node, uint16_t port,
                  uint32_t service_type, void* answer, uint32_t deadline, int kind);
/* Probes the daemon (sending when send is 1): 0, 133, 149 or 152. */
int existence_check(net_endpoint* endpoint, int send);
/* Sends block and reads the 4-byte answer: 0, 140 or 152. */
int Namer_transact(net_endpoint* endpoint, const void* block, uint32_t length, void* answer);
/* Registers name with its port (network order): 0, 2, 123, 144 or a probe failure. */
int register_name_request_fn(net_endpoint* endpoint, const char* name, uint16_t port,
                             uint32_t service_type);
/* Removes the registration: 0, 2, 144 or a probe failure. */
int deregister_name_request_fn(net_endpoint* endpoint, const char* name, uint16_t port,
                               uint32_t service_type);
/* Where name runs on the machine node names (any when null or blank): the daemon's 16-byte
   answer with the protocol in host order and the port (network order) in the last word.
   0, 2, 151, 152 or a probe failure. */
int service_request_fn(net_endpoint* endpoint, const char* name, const char* node,
                       uint32_t service_type, void* answer);

#ifdef __cplusplus
}
#endif

#endif
