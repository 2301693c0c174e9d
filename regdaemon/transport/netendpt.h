// The transport's endpoint record, its kinds and states, the library-wide state, and the helpers
// the transport's modules share: the socket layer's error numbers and the readiness wait.
//
// Invariants: an endpoint's socket is -1 or a descriptor it owns (0 is a valid descriptor); its
// own socket is in its all-sockets set unless it is of kind 0; the ready count is never below 0
// and counts sockets of the ready set not yet consumed; a held message exists only while an
// asynchronous read of a framed message is under way, and is as large as that message (at most
// kOrqMaxMessage bytes).
//
// Locks: the library keeps no lock over an endpoint (one thread uses it at a time). The ready set
// and all-sockets set of a listening endpoint are shared with its accepted endpoints and guarded
// by each set's own mutex; the ready count is atomic. The library-wide words are atomics; the
// start-up lock is a leaf held only while NET_INIT runs. The host look-up lock is taken before
// nothing else.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "regdaemon/orqsync.h"
#include "regdaemon/transport/netsupp.h"
#include "regdaemon/transport/orqnet.h"

enum : int32_t {
  kEndpointDatagram = 0,   // broadcast-capable; writes go to the own slot
  kEndpointFramed = 1,     // stream of messages with a 4-byte length header
  kEndpointDatagramTo = 2, // writes go to the remote slot
  kEndpointRaw = 3,        // raw byte stream, out-of-band data inline
};

enum : int32_t {
  kStateCreated = 0,
  kStateClientLookup = 1,
  kStateAccepted = 2,
  kStateServerNamed = 3,
  kStateServerPort = 4,
  kStateClientDirect = 5,
  kStateServerFixed = 6,
  kStateRawServer = 7,
  kStateRawClient = 8,
};

// Transfer statuses and results of the transport.
enum : int32_t {
  kNetDone = 0,
  kNetPending = 2,
  kNetHeaderNotSent = 120,
  kNetWouldBlock = 121,
  kNetNoRoom = 122,
  kNetSocketError = 128,
  kNetEmptyMessage = 129,
  kNetTooLong = 130,
  kNetClosed = 131,
  kNetNoMemory = 134,
  kNetDatagramCut = 147,
  kNetNotTracking = -162,
};

// The socket layer's error numbers the transport compares.
enum : uint32_t {
  kWsaInterrupted = 10004,
  kWsaBadHandle = 10009,
  kWsaBadAddress = 10014,
  kWsaWouldBlock = 10035,
  kWsaMessageSize = 10040,
  kWsaConnectionAborted = 10053,
  kWsaConnectionReset = 10054,
  kWsaShutDown = 10058,
  kWsaTimedOut = 10060,
  kWsaConnectionRefused = 10061,
};

// The largest framed message an asynchronous read holds: its held buffer is sized by the peer's
// header, which must not make us allocate gigabytes.
constexpr uint32_t kOrqMaxMessage = 16u * 1024 * 1024;
constexpr size_t kEndpointTextSize = 1224;
constexpr uint32_t kConnectRetryDefault = 1000;  // milliseconds

// The host entry of the last node looked up for an endpoint. Each text and list is from malloc;
// the lists end with a null element.
struct HostEntryCopy {
  char* name;
  char** aliases;
  int16_t address_type;
  int16_t address_length;
  char** addresses;
};

struct StreamReadState {
  uint32_t unread;  // bytes of the current message not read yet; 0 between messages
  uint32_t placed;  // bytes of it placed for the caller so far
  uint32_t length;  // the message's length from its header
};

struct StreamWriteState {
  uint32_t left;    // bytes of the current message still to send; 0 between messages
  uint32_t sent;
  uint32_t length;
};

struct net_endpoint {
  int socket;                         // -1 when none
  int32_t tag;                        // -1 at creation; copied into accepted endpoints
  DynFdSet all_sockets;               // own socket; a listener's accepted sockets too
  DynFdSet ready;                     // sockets found readable and not yet consumed
  int32_t state;                      // kState*
  int32_t kind;                       // kEndpoint*
  std::atomic<int32_t> ready_count;   // entries of ready not yet consumed
  name_handle* owner_handle;          // the name handle that configured the endpoint
  uint32_t last_error;                // socket-layer error of the last failing call
  int saved_stream_socket;            // -1; a client's stream socket while a datagram is borrowed
  net_endpoint* parent;               // the listener that accepted this endpoint
  int* companion_socket;              // one more socket NET_TESTREADANY watches
  uint32_t last_request_time;         // uptime seconds of the last daemon request
  int32_t borrowed;                   // 1 while a datagram socket is borrowed
  unsigned char* held_message;        // the asynchronously read part of a framed message
  char service_name[kEndpointTextSize];
  char name_text[kEndpointTextSize];
  char address_text[kEndpointTextSize];
  char node_text[kEndpointTextSize];
  sockaddr_in own;                    // where bound; kind 0's write target
  sockaddr_in remote;                 // the peer; the sender of the last datagram read
  sockaddr_in saved_own;
  sockaddr_in saved_remote;
  sockaddr_in daemon;
  StreamReadState read_state;
  StreamWriteState write_state;
  uint32_t blocking_mode;             // 0 blocking, 1 non-blocking, as last set
  uint8_t no_delay;                   // 1 once TCP_NODELAY is on
  uint32_t no_tracking;               // accepted sockets and readiness are not recorded
  int32_t handle_mode;                // 1 when the address came from a name handle
  uint8_t framing_lost;               // a framed stream given up: reads answer 131
  uint8_t reserved[7];
  uint32_t service_type;              // sent in daemon requests; always 0
  HostEntryCopy host_entry;
  uint32_t connect_retry_ms;          // 0 until the first connect
};
static_assert(sizeof(sockaddr_in) == 16);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(offsetof(net_endpoint, tag) == 4);
static_assert(offsetof(net_endpoint, all_sockets) == 8);
static_assert(offsetof(net_endpoint, ready) == 32);
static_assert(offsetof(net_endpoint, state) == 56);
static_assert(offsetof(net_endpoint, ready_count) == 64);
static_assert(offsetof(net_endpoint, owner_handle) == 72);
static_assert(offsetof(net_endpoint, last_error) == 80);
static_assert(offsetof(net_endpoint, parent) == 88);
static_assert(offsetof(net_endpoint, held_message) == 112);
static_assert(offsetof(net_endpoint, service_name) == 120);
static_assert(offsetof(net_endpoint, own) == 120 + 4 * kEndpointTextSize);
static_assert(offsetof(net_endpoint, read_state) == 5096);
static_assert(offsetof(net_endpoint, blocking_mode) == 5120);
static_assert(offsetof(net_endpoint, no_tracking) == 5128);
static_assert(offsetof(net_endpoint, framing_lost) == 5136);
static_assert(offsetof(net_endpoint, host_entry) == 5152);
static_assert(offsetof(net_endpoint, connect_retry_ms) == 5184);
static_assert(sizeof(net_endpoint) == 5192);

// The library-wide state.
struct NetLibrary {
  std::atomic<bool> initialised{false};
  std::atomic<int32_t> close_negotiation{-2};       // -1 yes, 0 no, -2 unset, or a number
  std::atomic<bool> negotiation_disabled{false};
  std::atomic<int32_t> sockets_available{1};        // 0 after an accept lacked a socket
  std::atomic<uint32_t> connect_retry_default{kConnectRetryDefault};
  SyncHandle host_lock = nullptr;                   // TCPGetHost: host and service look-ups
  SyncHandle string_lock = nullptr;                 // TCPStrtok: made, never taken
};
extern NetLibrary net_library;

// The socket layer's number for errno: the table's entry, else 11000 + errno.
uint32_t orqnet_errno(int error);

// The time-out of tenths (negative: none) as ppoll wants it; null for none.
const timespec* net_timeout(int32_t tenths, timespec* storage);

// ppoll over fds for at most timeout (null: no limit), waiting again for the time left when a
// signal interrupts; a failure records its error in endpoint (when given). The ppoll result.
int net_wait(net_endpoint* endpoint, pollfd* fds, nfds_t count, const timespec* timeout);

// Frees every text and list of the copy and empties it.
void release_host_entry(HostEntryCopy* entry);

// Sets TCP_NODELAY on the endpoint's socket once.
void net_set_no_delay(net_endpoint* endpoint);
