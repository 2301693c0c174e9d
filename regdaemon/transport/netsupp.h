// The transport's supporting structures: growable socket sets, guarded lists, the name-handle
// record and its table, the error texts of transport results, the blocking switch of a socket and
// the date and time texts, and the update of the services file (netsvcs.cpp).
//
// A socket set keeps its sockets in one vector laid out as count, sockets, 0; the transport turns
// it into a poll(2) array for its waits. It is never an fd_set, which cannot hold a descriptor
// above 1023. Sets grow by 64 sockets and never shrink.
//
// Locks: each socket set has its own mutex (DynFdCopy takes both of its sets' mutexes together,
// so two copies in opposite directions cannot deadlock). Each guarded list has its own mutex,
// made once under the list-protection lock orqLISTprot, which also guards the master list of lock
// records; orqLISTprot is taken before a list's mutex is made and released before it is locked.
#pragma once

#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "regdaemon/orqsync.h"

// Results of the socket-set calls (the socket layer's numbers).
enum : int {
  kNetBadAddress = 10014,  // no set, no mutex, or no source array
  kNetNoBuffers = 10055,   // no memory for the mutex or the array
};

struct DynFdSet {
  int32_t capacity = 0;        // sockets the array holds; 0 before the first add
  std::mutex* mutex = nullptr;  // made by DynFdInit
  int* array = nullptr;         // capacity + 2 words: count, sockets, 0
};

int DynFdInit(DynFdSet* set);
int DynFdAdd(int socket, DynFdSet* set);
void DynFdRemove(int socket, DynFdSet* set);
void DynFdClear(DynFdSet* set);
int DynFdIsSet(int socket, DynFdSet* set);
int DynFdCount(DynFdSet* set);
int DynFdCopy(DynFdSet* destination, DynFdSet* source);
void DynFdFree(DynFdSet* set);

// ---- Guarded lists -------------------------------------------------------------------------------

// Every element of a guarded list begins with its links.
struct GuardedElement {
  GuardedElement* next;
  GuardedElement* previous;
};

struct GuardedLockRecord;

struct GuardedList {
  GuardedElement* first;
  GuardedElement* last;
  int32_t users;  // 0 until the list's mutex exists
  GuardedLockRecord* lock_record;
  int32_t initial_owner;
  SyncHandle mutex;
};

// A list's mutex, kept on the master list of lock records.
struct GuardedLockRecord {
  GuardedElement links;
  int32_t initial_owner;
  SyncHandle mutex;
};

enum : int {
  kListOk = 0,
  kListNoMemory = 2,
  kListNone = 3,     // no list or no element
  kListPresent = 4,  // the element is already on the list
  kListFull = 5,     // the list holds 100 000 elements or more
};
constexpr int kListMaxElements = 100'000;

// Makes the list-protection lock and the master list when missing (the transport's start-up
// calls it; the first list lock does too).
int guarded_list_protection_init();
// Appends element unless it is already there: 0, 2, 3, 4 or 5. Takes the list's lock.
int guarded_list_add(GuardedList* list, GuardedElement* element);
// Unlinks element when it is on the list and clears its links. Takes the list's lock.
void guarded_list_remove(GuardedList* list, GuardedElement* element);
// Takes the list's mutex without limit, making it first when needed: 0, 2 or 3.
int guarded_list_lock(GuardedList* list);
void guarded_list_unlock(GuardedList* list);

// ---- Name handles ------------------------------------------------------------------------------

struct net_endpoint;

// The connection parameters a program registers once and then names by "ZKNAME:<slot>". Fields in
// their order; texts and buffers are owned by the handle and released with it.
struct name_handle {
  GuardedElement links;              // the handle list
  uintptr_t reserved1[2];
  uint32_t information;              // returned by the information call (0)
  int32_t error_code;                // of the last use
  uintptr_t reserved2[2];
  char* error_text;                  // 250 bytes, made on first request
  int32_t error_length;
  char* server_name;
  char* machine_name;
  int32_t connection_form;           // 0 none, 1 raw byte stream
  char* address;                     // a 1024-byte buffer
  int32_t address_form;              // kAddress*
  void* port;                        // the port (2 bytes, network order) or its text
  int32_t port_form;                 // kPort*
  char* owned_texts[4];
  int32_t timeout_seconds;
  net_endpoint* endpoint;            // the endpoint using the handle
  int32_t slot;
};
static_assert(offsetof(name_handle, links) == 0);
static_assert(offsetof(name_handle, information) == 32);
static_assert(offsetof(name_handle, error_text) == 56);
static_assert(offsetof(name_handle, server_name) == 72);
static_assert(offsetof(name_handle, address) == 96);
static_assert(offsetof(name_handle, port) == 112);
static_assert(offsetof(name_handle, owned_texts) == 128);
static_assert(offsetof(name_handle, endpoint) == 168);
static_assert(sizeof(name_handle) == 184);

enum : int32_t {
  kAddressIp4 = 1,        // a 4-byte address
  kAddressSockaddr = 2,   // a 16-byte socket address
  kAddressNodeText = 3,   // node texts separated by commas
  kAddressNodeKey = 4,    // a text beginning "ZKNODE:"
};
enum : int32_t {
  kPortNumber = 1,  // 16 bits, network order
  kPortText = 2,    // with or without "ZKPORT:"
};
constexpr const char* kDefaultNodeKey = ",ZKNODE:0";
constexpr int kNameHandleSlots = 256;
constexpr size_t kNameHandleAddressSize = 1024;
constexpr size_t kNameHandleErrorSize = 250;

// The handle table and the list of every handle from creation until it is freed; the table's
// slots are guarded by the handle list's lock.
struct NameHandleTable {
  name_handle* slots[kNameHandleSlots];
  GuardedList handles;
};
extern NameHandleTable name_handle_table;

// "ZKNAME:<slot in lower-case hex>" into buffer (size bytes); answers buffer.
char* name_handle_text(int slot, char* buffer, size_t size);
// The slot a handle text names, or -1 when it is not one.
int name_handle_slot(const char* text);

// ---- Texts and sockets -------------------------------------------------------------------------

// The explanation of a transport result: catalogue message code when below 170, else code - 108,
// with the component and the insert "ORQTCP", cut to size - 1. *length gets its length. Answers
// the catalogue's result (0, 2 or 54).
int get_error_text(int code, char* buffer, size_t size, size_t* length);

// Switches a socket to blocking (mode 0) or non-blocking (mode 1): 0, or -1 with errno.
int set_blocking(int socket, int mode);

// The current local date as "mm/dd/yy" and time as "hh:mm:ss" (9 bytes each; either may be
// null). Answers 0.
int date_time_text(char* date, char* time);

// ---- The services-file update (netsvcs.cpp) ----------------------------------------------------

// Adds the daemon's entry "zkcobol 86/udp" to the services file ORQ_SERVICES_FILE names (a link:
// its target), after copying the file to a free backup name. Answers 0 when the file was updated
// or does not open for reading (nothing changed), 1 on failure and when ORQ_SERVICES_FILE is
// unset or empty (the system's database is never edited unasked). A failure prints the step that
// failed on standard output: "Failed To Backup Services File", "Failed To Add Socket" (the new
// contents could not be written) or "Failed To Create New Services File" (they could not
// replace the file), each with a line end. The file is replaced by an
// atomic rename of a complete, synced copy that keeps its mode and owner. Allocates; blocks on
// file input and output.
int update_services_file();
// The first of directory + base + ".bak", ".bk1" ... ".bk8" that does not exist; when all nine
// exist, ".bk8" and ".bk9" are deleted and the ".bk9" name is answered. directory ends in "/"
// (or is empty). A copy from malloc the caller frees; null when memory is lacking.
char* backup_name(const char* directory, const char* base);
// Writes to new_path (created exclusively, owner-only, synced) the lines of old with the entry
// name and port text (e.g. "86/udp") added in port order, or disabled behind a warning when the
// port is another service's or the name has another port. Lines are read whole. 1 when written,
// 0 on failure (a partial new file is removed).
int rewrite_services_file(FILE* old, const char* new_path, const char* name,
                          const char* port_text);
