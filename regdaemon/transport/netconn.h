// What the stream connections (netconn.cpp), the daemon client (netclient.cpp) and the options
// and name handles (netopt.cpp) share inside the transport.
//
// Locks: the handle list's lock (recursive) is the one lock over the handle table's slots, the
// handle list and the links between handles and endpoints; it is taken before a socket set's
// mutex and never across a socket call that may block.
#pragma once

#include <cstdint>

#include "regdaemon/transport/netendpt.h"

// Results of the connection routines.
enum : int32_t {
  kConnNameTaken = 123,
  kConnRefused = 128,        // unknown request kind, bad handle text
  kConnDaemonBusy = 133,
  kConnBadVersion = 138,
  kConnNoTransact = 140,
  kConnDaemonRefused = 144,
  kConnNoPort = 148,
  kConnNoDaemon = 149,
  kConnNoSocket = 150,
  kConnBroken = 152,
  kConnUnknownOption = 161,
  kConnNoHandle = 163,
  kConnNoServerName = 175,
  kConnNoClientName = 176,
  kConnBadPortForm = 195,
  kConnBadConnectionForm = 196,
};
constexpr uint32_t kWsaAddressNotAvailable = 10049;
constexpr uint32_t kWsaTooManyFiles = 10024;

// A service answer as service_request_fn gives it, from the 16 bytes the daemon sent: the status
// and address words as they came, the protocol in host order, the port (network order).
struct ServiceAnswerBytes {
  uint32_t status;
  uint32_t address;
  uint32_t protocol;
  uint32_t port;
};
static_assert(sizeof(ServiceAnswerBytes) == 16);
void service_answer_take(const unsigned char raw[16], ServiceAnswerBytes* out);

// The first pass of applying the handle that the endpoint's name text names: the handle and
// the endpoint link each other, the server and machine names fill the name and address texts.
// 0 with *handle set, or 128 when the text names no handle. Takes the handle lock.
int name_handle_apply_first(net_endpoint* endpoint, name_handle** handle);
// The second pass, after parse_names answered parsed with addresses, *count and *port: the
// handle's connection form, addresses and port. 0, 4, 144, 151, 175, 195 or 196.
int name_handle_apply_second(net_endpoint* endpoint, name_handle* handle, int mode, int parsed,
                             uint32_t* addresses, int* count, uint16_t* port);
// Records result as the error of the endpoint's handle, when it has one. Takes the handle lock.
void name_handle_record_error(net_endpoint* endpoint, int32_t result);
// Unlinks the endpoint from its handle (before the endpoint is freed). Takes the handle lock.
void name_handle_forget_endpoint(net_endpoint* endpoint);

// NET_DISCONNECT without the freeing: closes the socket (negotiating the close), keeps the
// parent's sets and deregisters a named server. The result rule of NET_DISCONNECT. Kind not 0.
int disconnect_endpoint(net_endpoint* endpoint);
