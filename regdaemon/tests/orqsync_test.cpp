// Synchronisation objects: ownership, time-outs, abandoned mutexes, waits on several objects and
// handles that are no longer live.
#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "regdaemon/orqsync.h"

namespace {

// Checks the codes that waits, releases, sets and closes return for mutexes and events, with
// short-lived threads as the other party. In sync_create the second argument makes the calling
// thread the mutex's first owner, and the last picks the kind: 0 for a mutex, 1 for an event.
// Results from a helper thread are read after its join.
TEST(OrqSync, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  SyncHandle mutex = nullptr;
  ASSERT_EQ(sync_create(&mutex, 1, "orqLIST", 0), 0);
  EXPECT_EQ(sync_wait(mutex, 0), 0);  // the owner takes it again
  int other = 0;
  std::thread([&] {
    other = mutex_release(mutex);
    EXPECT_EQ(sync_wait(mutex, 20), kSyncTimedOut);
  }).join();
  EXPECT_EQ(other, kSyncNotOwner);
  // Creation and the wait above each count as one hold, so two releases succeed and the third is
  // refused.
  EXPECT_EQ(mutex_release(mutex), 0);
  EXPECT_EQ(mutex_release(mutex), 0);
  EXPECT_EQ(mutex_release(mutex), kSyncNotOwner);
  std::thread([&] { other = sync_wait(mutex, 0); mutex_release(mutex); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(handle_close(mutex), 0);
}

TEST(OrqSync, AbandonedMutexIsHandedOn) {
  SyncHandle mutex = nullptr;
  ASSERT_EQ(sync_create(&mutex, 0, nullptr, 0), 0);
  std::thread([&] { EXPECT_EQ(sync_wait(mutex, kSyncForever), 0); }).join();  // never released
  // Taking over from a thread that ended as owner returns plain 0, with no separate code for an
  // abandoned mutex.
  EXPECT_EQ(sync_wait(mutex, 1000), 0);
  EXPECT_EQ(mutex_release(mutex), 0);
  handle_close(mutex);
}

TEST(OrqSync, ManualResetEvent) {
  SyncHandle event = nullptr;
  ASSERT_EQ(sync_create(&event, 0, "named", 1), 0);
  EXPECT_EQ(event_wait(event, 10), kSyncTimedOut);
  // The set may come before or after the wait begins; both orders pass because the event stays
  // signalled.
  std::thread setter([&] { EXPECT_EQ(event_set(event), 0); });
  EXPECT_EQ(event_wait(event, kSyncForever), 0);
  setter.join();
  EXPECT_EQ(sync_wait(event, 0), 0);  // stays signalled until reset
  EXPECT_EQ(event_reset(event), 0);
  EXPECT_EQ(sync_wait(event, 0), kSyncTimedOut);
  EXPECT_EQ(mutex_release(event), EINVAL);
  handle_close(event);
}

TEST(OrqSync, WaitAnyGivesTheSignalledIndex) {
  SyncHandle objects[3];
  ASSERT_EQ(sync_create(&objects[0], 0, nullptr, 1), 0);
  ASSERT_EQ(sync_create(&objects[1], 0, nullptr, 1), 0);
  ASSERT_EQ(sync_create(&objects[2], 1, nullptr, 0), 0);  // a mutex this thread owns
  int index = -1;
  int rc = 0;
  // The wait needs another thread: this one owns the recursive mutex and would get it at once.
  std::thread([&] { rc = sync_wait_any(3, objects, 20, &index); }).join();
  EXPECT_EQ(rc, kSyncTimedOut);
  std::thread waiter([&] { rc = sync_wait_any(3, objects, kSyncForever, &index); });
  event_set(objects[1]);
  waiter.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(index, 1);
  // Left signalled, this event could satisfy the next wait before the mutex is released.
  event_reset(objects[1]);
  waiter = std::thread([&] {
    rc = sync_wait_any(3, objects, kSyncForever, &index);
    // A wait that ends on a mutex also takes it, so the same thread has to release it.
    if (rc == 0) mutex_release(objects[index]);
  });
  mutex_release(objects[2]);
  waiter.join();
  EXPECT_EQ(index, 2);
  EXPECT_EQ(sync_wait_any(0, objects, 0, &index), EINVAL);
  for (SyncHandle h : objects) handle_close(h);
}

TEST(OrqSync, ClosedOrMadeUpHandlesAreRefused) {
  SyncHandle event = nullptr;
  ASSERT_EQ(sync_create(&event, 0, nullptr, 1), 0);
  ASSERT_EQ(handle_close(event), 0);
  EXPECT_EQ(event_set(event), EBADF);
  EXPECT_EQ(sync_wait(event, 0), EBADF);
  EXPECT_EQ(handle_close(event), EBADF);
  // An address that was never a handle must be refused without being read as an object.
  int local = 0;
  EXPECT_EQ(mutex_release(reinterpret_cast<SyncHandle>(&local)), EBADF);
}

TEST(OrqSync, CloseDuringAWaitIsSafe) {
  SyncHandle event = nullptr;
  ASSERT_EQ(sync_create(&event, 0, nullptr, 1), 0);
  std::atomic<int> rc{1};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    waiting = true;
    rc = event_wait(event, 200);
  });
  while (!waiting) std::this_thread::yield();
  EXPECT_EQ(handle_close(event), 0);
  waiter.join();
  // A wait under way runs to its time-out on the object it holds; one that comes after the close
  // finds no handle. Either way nothing freed is touched.
  EXPECT_TRUE(rc == kSyncTimedOut || rc == EBADF) << rc;
}

}  // namespace
