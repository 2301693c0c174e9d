// Stress test of the run-time heap under threads, for the ThreadSanitizer job: with checking off,
// threads allocate and free through their own caches while others allocate and free on shared
// owner lists, free each other's blocks, end and are replaced, and a controller flips the strategy,
// validates, compacts and re-sets the limit (each of which pauses the fast paths). Afterwards the
// total must be back where it started and the heap must validate.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "rts/core/mmkey.h"

namespace {

constexpr int kWorkers = 8;
constexpr int kRounds = 2;        // each round starts fresh threads, so ended threads' caches go back
constexpr int kSteps = 3000;
constexpr int kLists = 4;
constexpr uint16_t kTag = 0x8123;

// Sizes on both sides of the largest cached size, so that locked and fast paths mix.
constexpr std::array<size_t, 8> kSizes = {1, 16, 32, 100, 1000, 4096, 4097, 9000};

// The first and last bytes name the block's holder: a block handed out twice shows up as a
// mismatch when one holder checks it.
void stamp(unsigned char* p, size_t n, unsigned char who) {
  p[0] = who;
  p[n - 1] = who;
}
bool stamped(const unsigned char* p, size_t n, unsigned char who) { return p[0] == who && p[n - 1] == who; }

struct Held {
  unsigned char* data;
  size_t size;
  unsigned char who;
};

// Owner lists used by every worker; the heap guards their links.
std::array<MemOwnerList, kLists> g_lists{};

// Blocks one worker hands over for another to free.
std::mutex g_handed_lock;
std::vector<Held> g_handed;

void worker(int id, int round, std::latch& start, std::atomic<int>& faults) {
  std::mt19937 rng(static_cast<unsigned>(id * 7919 + round));
  auto who = static_cast<unsigned char>(id + 1 + round * kWorkers);
  std::vector<Held> own;
  std::vector<Held> listed[kLists];
  start.arrive_and_wait();
  for (int step = 0; step < kSteps; ++step) {
    size_t size = kSizes[rng() % kSizes.size()];
    switch (rng() % 6) {
      case 0:
      case 1: {
        auto* p = static_cast<unsigned char*>(mm_alloc(size, nullptr, nullptr, rng() % 2, kTag));
        if (!p) {
          ++faults;
          break;
        }
        stamp(p, size, who);
        own.push_back({p, size, who});
        break;
      }
      case 2: {
        int l = static_cast<int>(rng() % kLists);
        auto* p = static_cast<unsigned char*>(mm_alloc(size, &g_lists[l], nullptr, 0, kTag));
        if (!p) {
          ++faults;
          break;
        }
        stamp(p, size, who);
        listed[l].push_back({p, size, who});
        break;
      }
      case 3:
        if (!own.empty()) {
          Held h = own.back();
          own.pop_back();
          if (!stamped(h.data, h.size, h.who)) ++faults;
          std::lock_guard<std::mutex> hold(g_handed_lock);
          g_handed.push_back(h);
        }
        break;
      case 4: {
        Held h{};
        {
          std::lock_guard<std::mutex> hold(g_handed_lock);
          if (!g_handed.empty()) {
            h = g_handed.back();
            g_handed.pop_back();
          }
        }
        if (h.data) {
          if (!stamped(h.data, h.size, h.who)) ++faults;
          mm_free(h.data, nullptr, 0);
        }
        break;
      }
      default: {
        int l = static_cast<int>(rng() % kLists);
        if (!listed[l].empty()) {
          Held h = listed[l].back();
          listed[l].pop_back();
          if (!stamped(h.data, h.size, h.who)) ++faults;
          mm_free(h.data, &g_lists[l], 0);
        }
        if (!own.empty()) {
          Held h = own.front();
          own.erase(own.begin());
          if (!stamped(h.data, h.size, h.who)) ++faults;
          mm_free(h.data, nullptr, 0);
        }
        break;
      }
    }
  }
  // Own blocks go; listed blocks stay on the shared lists for the final free_list.
  for (Held& h : own) {
    if (!stamped(h.data, h.size, h.who)) ++faults;
    mm_free(h.data, nullptr, 0);
  }
}

TEST(HeapRace, ThreadsSharingOwnerListsLeaveTheTotalWhereItWas) {
  uint32_t off = 0;
  ASSERT_EQ(mm_strategy(1, &off), kMemOk);
  uint64_t start_total = mm_total();
  std::atomic<int> faults{0};

  for (int round = 0; round < kRounds; ++round) {
    std::latch start(kWorkers + 1);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int id = 0; id < kWorkers; ++id) {
      threads.emplace_back(worker, id, round, std::ref(start), std::ref(faults));
    }
    // The controller: everything that pauses the fast paths or closes their gate, in a loop.
    std::thread controller([&] {
      start.arrive_and_wait();
      for (unsigned i = 0; !done.load(std::memory_order_relaxed); ++i) {
        uint32_t s = (i % 4 == 1) ? uint32_t{kMemGuards} : 0u;
        mm_strategy(1, &s);
        MemValidation v{};
        if (mm_validate(i % 8 == 0 ? 0x80000001u : 0x1u, &v) != kMemOk) ++faults;
        mm_set_limit(0x7FFFFFFF);
        (void)mm_total();
        std::this_thread::yield();
      }
    });
    for (std::thread& t : threads) t.join();
    done.store(true, std::memory_order_relaxed);
    controller.join();
  }

  for (Held& h : g_handed) {
    if (!stamped(h.data, h.size, h.who)) ++faults;
    mm_free(h.data, nullptr, 0);
  }
  g_handed.clear();
  for (MemOwnerList& list : g_lists) mm_free_list(&list, 0);

  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(mm_total(), start_total);
  MemValidation v{};
  EXPECT_EQ(mm_validate(0x80000001u, &v), kMemOk);
  EXPECT_EQ(mm_total(), start_total) << "compaction keeps the total";
}

}  // namespace
