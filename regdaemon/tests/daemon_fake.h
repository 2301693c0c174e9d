// A DaemonIo without network, terminal or real time, for the daemon's tests and its fuzzer:
// datagrams are queued, answers and broadcasts recorded, the clock moves only when a wait times
// out, and a wait without a time-out on an empty queue stops the loop.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "regdaemon/orqdaemon.h"

struct FakeDatagram {
  int source;
  Sender sender;
  std::vector<unsigned char> bytes;
};

struct FakeSent {
  uint32_t address;
  uint16_t port;
  std::vector<unsigned char> bytes;
};

struct FakeIo {
  int64_t now = 1'700'000'000;
  std::deque<FakeDatagram> queue;
  std::deque<int> keys;
  std::vector<FakeSent> replies;
  std::vector<FakeSent> broadcasts;
  std::vector<int32_t> waits;  // the time-out of each wait
  uint32_t primary = inet_addr("10.0.0.5");
  std::vector<uint32_t> all = {inet_addr("127.0.0.1"), inet_addr("10.0.0.5")};
  std::set<int32_t> alive;
  int timeouts_left = 100;  // then the loop is told to stop

  DaemonIo table() {
    return {this, clock, wait, read, reply, broadcast, own_addresses, pid_alive, control, key};
  }

  static FakeIo* self(void* context) { return static_cast<FakeIo*>(context); }
  static int64_t clock(void* c) { return self(c)->now; }
  static int wait(void* c, int32_t tenths, bool keys, uint32_t*) {
    FakeIo* io = self(c);
    io->waits.push_back(tenths);
    if (keys && !io->keys.empty()) return kWaitKey;
    if (!io->queue.empty()) return io->queue.front().source;
    if (tenths < 0 || io->timeouts_left-- <= 0) return kWaitControl;
    io->now += tenths / 10;
    return kWaitTimeout;
  }
  static uint32_t read(void* c, int, unsigned char* buffer, uint32_t size, uint32_t* address,
                       uint16_t* port, int32_t* status, bool* too_long) {
    FakeIo* io = self(c);
    FakeDatagram d = io->queue.front();
    io->queue.pop_front();
    *address = d.sender.address;
    *port = d.sender.port;
    *status = 0;
    *too_long = d.bytes.size() > size;
    if (*too_long) return 0;
    std::memcpy(buffer, d.bytes.data(), d.bytes.size());
    return static_cast<uint32_t>(d.bytes.size());
  }
  static int32_t reply(void* c, uint32_t address, uint16_t port, const void* data, uint32_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    self(c)->replies.push_back({address, port, std::vector<unsigned char>(p, p + n)});
    return static_cast<int32_t>(n);
  }
  static int32_t broadcast(void* c, uint32_t key, uint16_t port, const void* data, uint32_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    self(c)->broadcasts.push_back({key, port, std::vector<unsigned char>(p, p + n)});
    return static_cast<int32_t>(n);
  }
  static void own_addresses(void* c, uint32_t* primary, std::vector<uint32_t>* all) {
    *primary = self(c)->primary;
    *all = self(c)->all;
  }
  static bool pid_alive(void* c, int32_t pid) { return self(c)->alive.count(pid) != 0; }
  static int control(void*) { return kControlStop; }
  static int key(void* c) {
    FakeIo* io = self(c);
    const int k = io->keys.front();
    io->keys.pop_front();
    return k;
  }
};
