// The transport's supporting structures (see netsupp.h for what this module owns and its locks).
#include "regdaemon/transport/netsupp.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "regdaemon/orqmsg.h"

// Keeps socket sets, mutex-guarded linked lists and name-handle texts for the transport, with
// small helpers for error texts, blocking mode and clock texts. The socket-set calls that read or
// change the array lock the set's mutex, then work on one int vector through find_socket and
// reserve. A guarded list gets its mutex on its first lock, under the protection lock; add and
// remove then walk it while holding that mutex. DynFdInit has to come before the other calls on a
// set.
NameHandleTable name_handle_table;

namespace {

constexpr int32_t kSetStep = 64;

// ---- Socket sets ----

// Grows the array to hold at least wanted sockets (and 2); false when memory is lacking.
bool reserve(DynFdSet* set, int32_t wanted) {
  // The floor matters when DynFdCopy asks for room for an empty source, a wanted of 0.
  if (wanted < 2) wanted = 2;
  if (set->array && set->capacity >= wanted) return true;
  // The two extra words hold the count and the closing 0. The result goes to a separate pointer
  // because a failed realloc leaves the old block valid and still owned by the set.
  int* grown =
      static_cast<int*>(std::realloc(set->array, (static_cast<size_t>(wanted) + 2) * sizeof(int)));
  if (!grown) return false;
  // A fresh block is uninitialised, and find_socket takes its loop limit from word 0.
  if (!set->array) grown[0] = 0;
  set->array = grown;
  set->capacity = wanted;
  return true;
}

// The caller holds the set's mutex and has checked that array is not null. The pointer returned is
// good until reserve moves the array.
int* find_socket(DynFdSet* set, int socket) {
  for (int i = 1; i <= set->array[0]; ++i)
    if (set->array[i] == socket) return &set->array[i];
  return nullptr;
}

// ---- Guarded lists ----

// The list-protection lock and the master list of lock records, made once.
struct ListProtection {
  std::once_flag made;
  int status = 0;
  GuardedList master{};
};

ListProtection g_protection;

// Appends without the lock: the caller holds it.
void append(GuardedList* list, GuardedElement* element) {
  element->next = nullptr;
  element->previous = list->last;
  if (list->last) list->last->next = element;
  else list->first = element;
  list->last = element;
}

}  // namespace

// ---- Socket sets -------------------------------------------------------------------------------

int DynFdInit(DynFdSet* set) {
  if (!set) return kNetBadAddress;
  set->capacity = 0;
  set->array = nullptr;
  set->mutex = new (std::nothrow) std::mutex;
  return set->mutex ? 0 : kNetNoBuffers;
}

int DynFdAdd(int socket, DynFdSet* set) {
  if (!set || !set->mutex) return kNetBadAddress;
  std::lock_guard<std::mutex> lock(*set->mutex);
  if (set->array && find_socket(set, socket)) return 0;
  const int32_t count = set->array ? set->array[0] : 0;
  // The first add finds capacity 0 and reserves 64 sockets (66 words); the 65th finds count 64
  // equal to capacity and grows to 128.
  if (count == set->capacity || !set->array) {
    if (!reserve(set, set->capacity + kSetStep)) return kNetNoBuffers;
  }
  set->array[count + 1] = socket;
  set->array[0] = count + 1;
  set->array[count + 2] = 0;
  return 0;
}

void DynFdRemove(int socket, DynFdSet* set) {
  if (!set || !set->mutex) return;
  std::lock_guard<std::mutex> lock(*set->mutex);
  if (!set->array) return;
  int* at = find_socket(set, socket);
  if (!at) return;
  int* end = set->array + set->array[0] + 1;  // the 0 behind the last socket
  // Removing 7 from 3,5,7,9,0 moves the two words 9,0 down one place, giving 3,5,9,0 once the
  // count drops to 2. The closing 0 travels with the tail.
  std::memmove(at, at + 1, static_cast<size_t>(end - at) * sizeof(int));
  --set->array[0];
}

void DynFdClear(DynFdSet* set) {
  if (!set || !set->mutex) return;
  std::lock_guard<std::mutex> lock(*set->mutex);
  if (set->array) {
    // The array and its capacity stay, so later adds reuse the memory.
    set->array[0] = 0;
    set->array[1] = 0;
  }
}

int DynFdIsSet(int socket, DynFdSet* set) {
  if (!set || !set->mutex) return 0;
  std::lock_guard<std::mutex> lock(*set->mutex);
  return set->array && find_socket(set, socket) ? 1 : 0;
}

int DynFdCount(DynFdSet* set) {
  if (!set || !set->mutex) return 0;
  std::lock_guard<std::mutex> lock(*set->mutex);
  return set->array ? set->array[0] : 0;
}

int DynFdCopy(DynFdSet* destination, DynFdSet* source) {
  // Must come before the locking, which would otherwise take the same mutex twice.
  if (destination && destination == source) return 0;
  if (!destination || !source || !destination->mutex || !source->mutex) return kNetBadAddress;
  std::scoped_lock lock(*destination->mutex, *source->mutex);
  if (destination->array && destination->array == source->array) return 0;
  // A source that never had a socket added has no array and is refused, leaving the destination as
  // it was; one that was cleared still has an array and copies as empty.
  if (!source->array) return kNetBadAddress;
  const int32_t count = source->array[0];
  if (!reserve(destination, count)) return kNetNoBuffers;
  std::memcpy(destination->array, source->array, (static_cast<size_t>(count) + 2) * sizeof(int));
  return 0;
}

// Takes no lock, since it deletes the mutex itself: no other thread may be using the set. The null
// mutex left behind makes later calls return early until DynFdInit runs again.
void DynFdFree(DynFdSet* set) {
  if (!set) return;
  std::free(set->array);
  delete set->mutex;
  set->array = nullptr;
  set->mutex = nullptr;
  set->capacity = 0;
}

// ---- Guarded lists -----------------------------------------------------------------------------

int guarded_list_protection_init() {
  std::call_once(g_protection.made, [] {
    // The result of this single attempt is kept, and every later call answers the same status.
    g_protection.status = sync_create(&g_protection.master.mutex, 0, "orqLISTprot", 0);
    g_protection.master.users = 1;
  });
  return g_protection.status;
}

int guarded_list_lock(GuardedList* list) {
  if (!list) return kListNone;
  // This acquire load pairs with the release store below: a thread that sees a nonzero users also
  // sees the finished mutex handle, and skips the protection lock.
  if (__atomic_load_n(&list->users, __ATOMIC_ACQUIRE) == 0) {
    if (guarded_list_protection_init() != 0) return kListNoMemory;
    GuardedList& master = g_protection.master;
    if (sync_wait(master.mutex, kSyncForever) != 0) return kListNoMemory;
    int rc = kListOk;
    if (list->users == 0) {  // looked at again under the protection lock
      auto* record = static_cast<GuardedLockRecord*>(std::calloc(1, sizeof(GuardedLockRecord)));
      if (!record || sync_create(&record->mutex, 0, "orqLIST", 0) != 0) {
        // users stays 0 here, so the next lock call tries again to make the mutex.
        std::free(record);
        rc = kListNoMemory;
      } else {
        list->mutex = record->mutex;
        list->initial_owner = record->initial_owner;
        list->lock_record = record;
        append(&master, &record->links);
        // Stored last, because a nonzero users lets other threads use list->mutex without the
        // protection lock.
        __atomic_store_n(&list->users, list->users + 1, __ATOMIC_RELEASE);
      }
    }
    mutex_release(master.mutex);
    if (rc != kListOk) return rc;
  }
  // A failed wait also answers kListNoMemory, so that result does not prove that memory ran out.
  return sync_wait(list->mutex, kSyncForever) == 0 ? kListOk : kListNoMemory;
}

void guarded_list_unlock(GuardedList* list) {
  if (list && __atomic_load_n(&list->users, __ATOMIC_ACQUIRE) != 0) mutex_release(list->mutex);
}

int guarded_list_add(GuardedList* list, GuardedElement* element) {
  if (!list || !element) return kListNone;
  const int rc = guarded_list_lock(list);
  if (rc != kListOk) return rc;
  int result = kListOk;
  int count = 0;
  // One walk checks for a duplicate and counts. With 99,999 other elements the append still
  // happens and makes 100,000; with 100,000 the last one is compared first, then the count gives
  // kListFull.
  for (GuardedElement* e = list->first; e; e = e->next) {
    if (e == element) {
      result = kListPresent;
      break;
    }
    if (++count >= kListMaxElements) {
      result = kListFull;
      break;
    }
  }
  if (result == kListOk) append(list, element);
  guarded_list_unlock(list);
  return result;
}

void guarded_list_remove(GuardedList* list, GuardedElement* element) {
  if (!list || !element || guarded_list_lock(list) != kListOk) return;
  int count = 0;
  // Searching from the front, instead of trusting the element's own links, leaves an element that
  // is on another list untouched.
  for (GuardedElement* e = list->first; e && count < kListMaxElements; e = e->next, ++count) {
    if (e != element) continue;
    if (e->previous) e->previous->next = e->next;
    else list->first = e->next;
    if (e->next) e->next->previous = e->previous;
    else list->last = e->previous;
    e->next = e->previous = nullptr;
    break;
  }
  guarded_list_unlock(list);
}

// ---- Name handles ------------------------------------------------------------------------------

char* name_handle_text(int slot, char* buffer, size_t size) {
  std::snprintf(buffer, size, "ZKNAME:%lx", static_cast<unsigned long>(slot));
  return buffer;
}

int name_handle_slot(const char* text) {
  unsigned slot = 0;
  int used = 0;
  // sscanf does not count %n in its result, so 1 means the hex number was read. used then shows
  // where it ended: "ZKNAME:1a" gives 26, "ZKNAME:1az" fails on the trailing z, and "ZKNAME:100"
  // is 256, one past the last slot.
  if (!text || std::sscanf(text, "ZKNAME:%x%n", &slot, &used) != 1 || text[used] != '\0' ||
      slot >= static_cast<unsigned>(kNameHandleSlots))
    return -1;
  return static_cast<int>(slot);
}

// ---- Texts and sockets -------------------------------------------------------------------------

int get_error_text(int code, char* buffer, size_t size, size_t* length) {
  // So 169 stays 169, 170 becomes 62, and kNetBadAddress (10014) becomes 9906.
  const int number = code < 170 ? code : code - 108;
  return message_get(number, buffer, size, length, "ORQTCP", 0, {msg_text("ORQTCP")});
}

int set_blocking(int socket, int mode) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return -1;
  // F_SETFL replaces the status flags as a whole, so the new value is built from the current ones
  // to keep the others.
  const int wanted = mode ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return wanted == flags ? 0 : ::fcntl(socket, F_SETFL, wanted);
}

int date_time_text(char* date, char* time) {
  // One clock reading serves both texts, so a date and time asked for together cannot fall on
  // different sides of midnight.
  const time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  if (date) std::strftime(date, 9, "%m/%d/%y", &local);
  if (time) std::strftime(time, 9, "%H:%M:%S", &local);
  return 0;
}
