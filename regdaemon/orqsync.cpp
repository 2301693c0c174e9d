// Synchronisation objects (see orqsync.h for what this module owns and its locks).
#include "regdaemon/orqsync.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

// Callers hold a handle that is simply an object's address; a table maps it to a shared pointer,
// and each operation looks the object up there first, then works on it with the table unlocked.
// Waits on a single object sleep in the pthread calls. A wait on several polls them in turn and
// sleeps on a global generation counter, which setting an event or releasing a mutex advances
// after the object's own state has changed.
struct SyncObject {
  bool is_event = false;
  std::string label;
  pthread_mutex_t mutex;  // the mutex itself, or the guard of an event's state
  pthread_cond_t cond;    // events only
  // Read and written under mutex once the handle is published; waits leave it set, so only
  // event_reset clears it.
  bool signalled = false;
  bool ready = false;  // the pthread objects exist

  ~SyncObject() {
    if (!ready) return;
    if (is_event) pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
};

namespace {

constexpr int kMaxWaitAny = 64;
// How often sync_wait_any looks again without a notice: a robust mutex's owner may die without
// calling mutex_release.
constexpr long kWaitAnySliceNs = 10'000'000;

// The live handles, guarded by mutex.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<SyncObject*, std::shared_ptr<SyncObject>> live;
};

// Bumped on every release and set, guarded by mutex; sync_wait_any sleeps on changed.
struct ChangeNotifier {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;
};

HandleTable g_handles;
ChangeNotifier g_changes;

// Returns a counted reference taken under the table lock, so the object outlives a concurrent
// handle_close for as long as the caller keeps it; null for a handle not in the table.
std::shared_ptr<SyncObject> find(SyncHandle handle) {
  std::lock_guard<std::mutex> lock(g_handles.mutex);
  auto it = g_handles.live.find(handle);
  return it == g_handles.live.end() ? nullptr : it->second;
}

// The count changes under the mutex, so a waiter cannot miss it between testing the generation and
// falling asleep.
void notify_change() {
  {
    std::lock_guard<std::mutex> lock(g_changes.mutex);
    ++g_changes.generation;
  }
  g_changes.changed.notify_all();
}

struct timespec deadline_after(uint32_t milliseconds) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
  // Carries into the seconds, as the pthread calls reject a nanosecond field of a full second:
  // 1250 ms from 10 s + 900,000,000 ns gives 11 s + 1,150,000,000 ns, stored as 12 s + 150,000,000
  // ns.
  if (t.tv_nsec >= 1'000'000'000) {
    t.tv_sec += 1;
    t.tv_nsec -= 1'000'000'000;
  }
  return t;
}

bool passed(const struct timespec& deadline) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// A lock answer as the wait's result: an owner that died leaves the mutex abandoned, which the
// new owner makes consistent and takes as signalled.
int lock_result(SyncObject& object, int rc) {
  if (rc == EOWNERDEAD) {
    // Needed before the next unlock, which would otherwise leave the mutex permanently unusable.
    pthread_mutex_consistent(&object.mutex);
    return 0;
  }
  if (rc == ETIMEDOUT) return kSyncTimedOut;
  return rc;
}

int wait_mutex(SyncObject& object, uint32_t milliseconds) {
  if (milliseconds == kSyncForever) return lock_result(object, pthread_mutex_lock(&object.mutex));
  const struct timespec deadline = deadline_after(milliseconds);
  return lock_result(object,
                     pthread_mutex_clocklock(&object.mutex, CLOCK_MONOTONIC, &deadline));
}

int wait_event(SyncObject& object, uint32_t milliseconds) {
  const struct timespec deadline = deadline_after(milliseconds);
  pthread_mutex_lock(&object.mutex);
  int rc = 0;
  // Loops because a condition wait may wake without a signal, or after another thread has already
  // reset the event.
  while (!object.signalled && rc == 0) {
    rc = milliseconds == kSyncForever
             ? pthread_cond_wait(&object.cond, &object.mutex)
             : pthread_cond_timedwait(&object.cond, &object.mutex, &deadline);
  }
  // The state decides before the return code does, so an event set just as the time runs out still
  // counts as signalled.
  const bool signalled = object.signalled;
  pthread_mutex_unlock(&object.mutex);
  if (signalled) return 0;
  return rc == ETIMEDOUT ? kSyncTimedOut : rc;
}

// One attempt without waiting: true when the object was signalled (the mutex is then owned).
bool try_take(SyncObject& object) {
  // A busy mutex gives EBUSY, which lock_result passes through as nonzero, hence false. A
  // recursive mutex the caller already owns is taken once more.
  if (!object.is_event) return lock_result(object, pthread_mutex_trylock(&object.mutex)) == 0;
  pthread_mutex_lock(&object.mutex);
  const bool signalled = object.signalled;
  pthread_mutex_unlock(&object.mutex);
  return signalled;
}

int init_mutex(SyncObject& object) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  const int rc = pthread_mutex_init(&object.mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

int init_event(SyncObject& object) {
  int rc = pthread_mutex_init(&object.mutex, nullptr);
  if (rc != 0) return rc;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must match the clock deadline_after reads; the default realtime clock would misjudge its
  // deadlines.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  rc = pthread_cond_init(&object.cond, &attr);
  pthread_condattr_destroy(&attr);
  // ready is still false on this path, so the destructor would not destroy the mutex.
  if (rc != 0) pthread_mutex_destroy(&object.mutex);
  return rc;
}

}  // namespace

int sync_create(SyncHandle* out, int initial, const char* name, int event) {
  if (!out) return EINVAL;
  std::unique_ptr<SyncObject> made(new (std::nothrow) SyncObject);
  if (!made) return ENOMEM;
  made->is_event = event != 0;
  if (name) made->label = name;
  const int rc = made->is_event ? init_event(*made) : init_mutex(*made);
  if (rc != 0) return rc;
  made->ready = true;
  // No other thread can reach the object yet, so the state is set without its guard.
  if (made->is_event) made->signalled = initial != 0;
  else if (initial) pthread_mutex_lock(&made->mutex);
  std::shared_ptr<SyncObject> object(made.release());
  std::lock_guard<std::mutex> lock(g_handles.mutex);
  g_handles.live.emplace(object.get(), object);
  *out = object.get();
  return 0;
}

int mutex_release(SyncHandle handle) {
  std::shared_ptr<SyncObject> object = find(handle);
  if (!object) return EBADF;
  if (object->is_event) return EINVAL;
  const int rc = pthread_mutex_unlock(&object->mutex);
  if (rc == EPERM) return kSyncNotOwner;
  // Also sent when a recursive owner gives up just one level; waiters then look, find the mutex
  // still held and sleep again.
  if (rc == 0) notify_change();
  return rc;
}

int sync_wait(SyncHandle handle, uint32_t milliseconds) {
  std::shared_ptr<SyncObject> object = find(handle);
  if (!object) return EBADF;
  return object->is_event ? wait_event(*object, milliseconds) : wait_mutex(*object, milliseconds);
}

int event_wait(SyncHandle handle, uint32_t milliseconds) { return sync_wait(handle, milliseconds); }

int sync_wait_any(int count, const SyncHandle* handles, uint32_t milliseconds, int* index) {
  if (count < 1 || count > kMaxWaitAny || !handles) return EINVAL;
  std::shared_ptr<SyncObject> objects[kMaxWaitAny];
  for (int i = 0; i < count; ++i) {
    objects[i] = find(handles[i]);
    // All handles are resolved before any is tried, so a bad one fails the call with nothing
    // taken.
    if (!objects[i]) return EBADF;
  }
  const struct timespec deadline = deadline_after(milliseconds);
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(g_changes.mutex);
      // Read before the scan: if it is 7 here and an event is set after its turn, the count
      // becomes 8 and the sleep below ends at once.
      seen = g_changes.generation;
    }
    // The lowest index wins when several are ready, and no later object is touched.
    for (int i = 0; i < count; ++i) {
      if (try_take(*objects[i])) {
        if (index) *index = i;
        return 0;
      }
    }
    // Checked after the scan, so a wait of 0 ms still makes one attempt.
    if (milliseconds != kSyncForever && passed(deadline)) return kSyncTimedOut;
    std::unique_lock<std::mutex> lock(g_changes.mutex);
    g_changes.changed.wait_for(lock, std::chrono::nanoseconds(kWaitAnySliceNs),
                               [&] { return g_changes.generation != seen; });
  }
}

int event_set(SyncHandle handle) {
  std::shared_ptr<SyncObject> object = find(handle);
  if (!object) return EBADF;
  if (!object->is_event) return EINVAL;
  pthread_mutex_lock(&object->mutex);
  object->signalled = true;
  pthread_cond_broadcast(&object->cond);
  pthread_mutex_unlock(&object->mutex);
  // Comes after the state change; a waiter that saw the new generation but the old state would
  // sleep on.
  notify_change();
  return 0;
}

// Sends no notice, since a reset cannot satisfy a wait.
int event_reset(SyncHandle handle) {
  std::shared_ptr<SyncObject> object = find(handle);
  if (!object) return EBADF;
  if (!object->is_event) return EINVAL;
  pthread_mutex_lock(&object->mutex);
  object->signalled = false;
  pthread_mutex_unlock(&object->mutex);
  return 0;
}

int handle_close(SyncHandle handle) {
  std::shared_ptr<SyncObject> object;
  {
    std::lock_guard<std::mutex> lock(g_handles.mutex);
    auto it = g_handles.live.find(handle);
    if (it == g_handles.live.end()) return EBADF;
    // Moved out so that, if this is the last reference, the destructor runs after the table lock
    // is released.
    object = std::move(it->second);
    g_handles.live.erase(it);
  }
  return 0;  // the object goes when its last waiter lets go of it
}
