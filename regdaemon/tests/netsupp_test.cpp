// The transport's supporting structures: socket sets, guarded lists, name-handle texts, error
// texts and the blocking switch.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/transport/netsupp.h"

namespace {

// A test starts from a set that DynFdInit has prepared and that holds no sockets. The answer 0 is
// asserted because adds to a set that was never initialised are refused, as SocketSetErrors shows.
class SocketSet : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DynFdInit(&set_), 0); }
  void TearDown() override { DynFdFree(&set_); }
  DynFdSet set_;
};

TEST_F(SocketSet, GrowsBy64AndHoldsEachSocketOnce) {
  EXPECT_EQ(DynFdCount(&set_), 0);
  // Sockets 2000 to 2063 fill the first 64 places exactly, so the capacity must still be 64
  // afterwards. None of these numbers is an open descriptor; the set takes them as plain numbers.
  for (int s = 0; s < 64; ++s) ASSERT_EQ(DynFdAdd(2000 + s, &set_), 0);
  EXPECT_EQ(set_.capacity, 64);
  EXPECT_EQ(DynFdAdd(2000, &set_), 0);  // already there
  EXPECT_EQ(DynFdCount(&set_), 64);
  EXPECT_EQ(DynFdAdd(5000, &set_), 0);  // the 65th, above any fd_set's reach
  EXPECT_EQ(set_.capacity, 128);
  EXPECT_EQ(DynFdCount(&set_), 65);
  // Sockets are stored from index 1 on, so the 65th sits at array[65], and array[66] must read 0
  // even though the array has just grown.
  EXPECT_EQ(set_.array[66], 0);  // the word behind the last socket
  EXPECT_EQ(DynFdIsSet(5000, &set_), 1);
}

TEST_F(SocketSet, RemoveAndClear) {
  for (int s : {7, 8, 9}) DynFdAdd(s, &set_);
  // Taking out the middle socket closes the gap: 7, 8, 9 becomes 7, 9, 0, with 9 moved from index
  // 3 to index 2 and the word it left zeroed. Removing 42, which was never added, changes nothing.
  DynFdRemove(8, &set_);
  DynFdRemove(42, &set_);
  EXPECT_EQ(DynFdCount(&set_), 2);
  EXPECT_EQ(set_.array[1], 7);
  EXPECT_EQ(set_.array[2], 9);
  EXPECT_EQ(set_.array[3], 0);
  EXPECT_EQ(DynFdIsSet(8, &set_), 0);
  DynFdClear(&set_);
  EXPECT_EQ(DynFdCount(&set_), 0);
  EXPECT_EQ(DynFdIsSet(7, &set_), 0);
}

TEST_F(SocketSet, Copy) {
  for (int s = 0; s < 100; ++s) DynFdAdd(s, &set_);
  // Copying a set onto itself must keep its contents. The 100 sockets also exceed the first
  // capacity of 64, so the copy below has to make room for more than one step of growth.
  EXPECT_EQ(DynFdCopy(&set_, &set_), 0);
  EXPECT_EQ(DynFdCount(&set_), 100);
  DynFdSet copy;
  ASSERT_EQ(DynFdInit(&copy), 0);
  EXPECT_EQ(DynFdCopy(&copy, &set_), 0);
  EXPECT_EQ(DynFdCount(&copy), 100);
  EXPECT_EQ(DynFdIsSet(99, &copy), 1);
  DynFdSet empty;
  ASSERT_EQ(DynFdInit(&empty), 0);
  EXPECT_EQ(DynFdCopy(&copy, &empty), kNetBadAddress);  // no source array
  EXPECT_EQ(DynFdCopy(nullptr, &set_), kNetBadAddress);
  DynFdFree(&empty);
  DynFdFree(&copy);
}

TEST(SocketSetErrors, MissingSetOrMutex) {
  EXPECT_EQ(DynFdInit(nullptr), kNetBadAddress);
  // This set never went through DynFdInit. An add reports the error, while a count answers plain
  // 0, so a caller cannot tell such a set from an empty one by its count.
  DynFdSet bare;
  EXPECT_EQ(DynFdAdd(1, &bare), kNetBadAddress);
  EXPECT_EQ(DynFdAdd(1, nullptr), kNetBadAddress);
  EXPECT_EQ(DynFdCount(&bare), 0);
}

struct Item {
  GuardedElement links;
  int value;
};

TEST(GuardedLists, AddRemoveKeepTheLinks) {
  // A zeroed list is a valid start: nothing sets up its mutex here, and after the first adds the
  // list has a lock record that carries the same mutex.
  GuardedList list{};
  Item a{{}, 1}, b{{}, 2}, c{{}, 3};
  EXPECT_EQ(guarded_list_add(&list, &a.links), kListOk);
  EXPECT_EQ(guarded_list_add(&list, &b.links), kListOk);
  EXPECT_EQ(guarded_list_add(&list, &c.links), kListOk);
  EXPECT_EQ(guarded_list_add(&list, &b.links), kListPresent);
  EXPECT_EQ(guarded_list_add(nullptr, &b.links), kListNone);
  EXPECT_EQ(guarded_list_add(&list, nullptr), kListNone);
  // The adds before this line leave the user count at 1, so it does not grow with each call.
  EXPECT_EQ(list.users, 1);
  ASSERT_NE(list.lock_record, nullptr);
  EXPECT_EQ(list.lock_record->mutex, list.mutex);

  // The removals cover a middle element, the last one and then the sole one left. In turn they
  // must join the neighbours, move the list's last pointer back, and empty both ends.
  guarded_list_remove(&list, &b.links);
  EXPECT_EQ(list.first, &a.links);
  EXPECT_EQ(a.links.next, &c.links);
  EXPECT_EQ(c.links.previous, &a.links);
  EXPECT_EQ(b.links.next, nullptr);
  guarded_list_remove(&list, &c.links);
  EXPECT_EQ(list.last, &a.links);
  guarded_list_remove(&list, &a.links);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(guarded_list_lock(nullptr), kListNone);
}

TEST(GuardedLists, FullListRefusesAnAdd) {
  // One item more than the limit: the extra one is the add that must be refused. The vector is
  // never resized after this, so the pointers between its items stay valid.
  std::vector<Item> items(kListMaxElements + 1);
  GuardedList list{};
  for (int i = 0; i < kListMaxElements; ++i) {  // linked directly: adds would walk each time
    items[i].links.previous = i ? &items[i - 1].links : nullptr;
    items[i].links.next = i + 1 < kListMaxElements ? &items[i + 1].links : nullptr;
  }
  list.first = &items[0].links;
  list.last = &items[kListMaxElements - 1].links;
  EXPECT_EQ(guarded_list_add(&list, &items[kListMaxElements].links), kListFull);
  EXPECT_EQ(list.last, &items[kListMaxElements - 1].links);
}

TEST(GuardedLists, ConcurrentFirstLocksMakeOneMutex) {
  GuardedList list{};
  constexpr int kThreads = 4, kEach = 200;
  // Each thread adds its own 200 items, thread 1 those from 200 to 399, so the threads share the
  // list but no item.
  std::vector<Item> items(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) guarded_list_add(&list, &items[t * kEach + i].links);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(list.users, 1);
  int count = 0;
  // The walk must meet 4 * 200 = 800 elements. Two threads working under different mutexes could
  // overwrite each other's links, and the count would fall short.
  for (GuardedElement* e = list.first; e; e = e->next) ++count;
  EXPECT_EQ(count, kThreads * kEach);
}

TEST(NameHandles, Texts) {
  char text[32];
  // The slot is written in lower-case hexadecimal, and name_handle_slot reverses that: ff is 255,
  // while 100 would be 256 and is refused. Missing digits, a trailing character and null also
  // answer -1.
  EXPECT_STREQ(name_handle_text(255, text, sizeof text), "ZKNAME:ff");
  EXPECT_EQ(name_handle_slot("ZKNAME:ff"), 255);
  EXPECT_EQ(name_handle_slot("ZKNAME:0"), 0);
  EXPECT_EQ(name_handle_slot("ZKNAME:100"), -1);
  EXPECT_EQ(name_handle_slot("ZKNAME:"), -1);
  EXPECT_EQ(name_handle_slot("ZKNAME:1x"), -1);
  EXPECT_EQ(name_handle_slot(nullptr), -1);
}

TEST(ErrorTexts, ResultCodesSelectTheirMessage) {
  unsetenv("COBDIR");
  struct Case {
    int code;
    const char* text;
  };
  // The texts are compared character by character, so their odd spellings belong to the expected
  // result; correcting them here alone would make the test fail.
  const Case cases[] = {
      {175, "ORQTCP-0067E An eror was found in the 'publicname' parameter syntax."},
      {176, "ORQTCP-0068E An error was found in the 'machinenamne' parameter syntax."},
      {1, "ORQTCP-0001I A ORQTCP call has timed-out."},
      {169, "ORQTCP-0169"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    char buffer[128] = "";
    size_t length = 0;
    const int rc = get_error_text(c.code, buffer, sizeof buffer, &length);
    // For 169 just the answer 54 is checked; the text in its row is not compared.
    if (c.code == 169) {
      EXPECT_EQ(rc, 54);
      continue;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(length, std::strlen(c.text));
  }
}

TEST(Sockets, SetBlocking) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Despite the function's name, 1 switches O_NONBLOCK on and 0 switches it off.
  EXPECT_EQ(set_blocking(fds[0], 1), 0);
  EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(set_blocking(fds[0], 0), 0);
  EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  close(fds[0]);
  close(fds[1]);
  // The descriptor is closed by now, so the failure must come back as -1.
  EXPECT_EQ(set_blocking(fds[0], 1), -1);
}

TEST(Sockets, DateAndTimeTexts) {
  // Eight characters and the terminating null fill each buffer exactly.
  char date[9], time[9];
  EXPECT_EQ(date_time_text(date, time), 0);
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d\d/\d\d/\d\d)"))) << date;
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d\d:\d\d:\d\d)"))) << time;
  EXPECT_EQ(date_time_text(nullptr, nullptr), 0);
}

}  // namespace
