// Monitors: the module locks of the run time. A monitor is a read, write and browse lock that is
// recursive for its owning thread, with read-to-write and browse-to-write upgrades and queued
// waiters.
//
// A browse hold is a read hold that also excludes every other browser. The owner is the pair
// (process id, ThreadRecord) of the write or browse holder. Nested holds of the owner never wait:
// a read or browse inside its own write adds to the write depth; a read inside its own browse adds
// to the browse depth and the count. Upgraders go before new writers.
//
// A monitor lives in a slot (a pointer word owned by the module that uses it, null while no monitor
// exists). Every monitor is on the list of all monitors unless made with kMonUnlisted, so that the
// thread reset can re-initialise it. The monitor-list lock is held across create and destroy.
//
// A monitor is in one of two modes. In fast mode its word holds the whole state (readers, a write or
// browse bit whose holder is the fast-owner pair) and an uncontended read, browse or write enter or
// leave is one compare-exchange on it. Any operation that must wait, nest or see the owner takes the
// critical section and sets the slow bit: from then on the word is frozen, the MonitorState is the
// state, and every operation goes through the section, until a leave of the section finds nobody
// waiting and nothing the word cannot express, and hands the state back to the word.
#pragma once

#include <atomic>
#include <cstdint>

#include "rts/core/owcond.h"
#include "rts/core/rtexport.h"

struct Monitor;
struct ThreadRecord;

enum : uint32_t {
  kMonReaderPref = 0x01,
  kMonWriterPref = 0x02,  // set when neither preference is asked for
  kMonNoError = 0x10,     // create: a taken slot is no error; destroy: an empty slot is no error
  kMonUnlisted = 0x20,
};

// The operations a monitor reaches its critical section and wait lists through.
struct MonitorOps {
  void (*init)(Monitor* m, uint32_t flags, int reserved);
  void (*destroy)(Monitor* m, uint32_t flags);
  void (*enter)(Monitor* m);
  void (*leave)(Monitor* m);
  void (*wait)(Monitor* m, int list);       // list 1 readers, 2 writers
  void (*broadcast)(Monitor* m, int list);
  void (*signal)(Monitor* m, int list);
};

struct MonitorState {
  uint32_t owner_pid;
  ThreadRecord* owner;       // write or browse holder, null when none
  int32_t count;             // read holds (browse included) when positive, -1 while written
  uint32_t waiting_writers;
  uint32_t waiting_readers;
  uint32_t waiting_upgraders;
  uint32_t write_depth;
  uint32_t browse_depth;
  uint32_t flags;
  uint32_t fast_held;        // the write or browse hold began in fast mode: its holder is the fast owner
};

struct Monitor {
  const MonitorOps* ops;
  MonitorState* state;
  MonitorState s;
  Monitor* next;             // list of all monitors
  Monitor** prev_link;
  OsCritSec cs;
  WaitList readers;          // list 1
  WaitList writers;          // list 2
  std::atomic<uint32_t> word;           // kMonWord* bits and the fast readers
  std::atomic<ThreadRecord*> fast_owner;  // holder of a write or browse taken in fast mode
  std::atomic<uint32_t> fast_pid;
};

enum : uint32_t {
  kMonWordSlow = 0x80000000u,    // the MonitorState holds the state; the word is frozen
  kMonWordWriter = 0x40000000u,
  kMonWordBrowser = 0x20000000u,
  kMonWordReaders = 0x1FFFFFFFu,  // read holds, the browse hold included
};

extern const MonitorOps rt_monitor_standard_ops;

// Creates a monitor in slot. A taken slot is error 108 (0 with kMonNoError); no memory is 105.
extern "C" ZK_API int rt_monitor_create(Monitor** slot, uint32_t flags);
// Destroys the monitor in slot and empties the slot. An empty slot is error 108 (0 with
// kMonNoError). Nobody may hold or wait on the monitor.
extern "C" ZK_API int rt_monitor_destroy(Monitor** slot, uint32_t flags);

// Each returns once the hold is granted or released.
extern "C" ZK_API void op_monitor_read(Monitor* m);
extern "C" ZK_API void op_monitor_unread(Monitor* m);
extern "C" ZK_API void op_monitor_write(Monitor* m);
extern "C" ZK_API void op_monitor_unwrite(Monitor* m);
extern "C" ZK_API void op_monitor_browse(Monitor* m);
extern "C" ZK_API void op_monitor_unbrowse(Monitor* m);
// Releases the caller's innermost kind of hold: write, else browse, else read.
extern "C" ZK_API void op_monitor_release(Monitor* m);
void op_monitor_read_to_write(Monitor* m);
void op_monitor_browse_to_write(Monitor* m);
void op_monitor_browse_to_read(Monitor* m);
void op_monitor_write_to_browse(Monitor* m);
// True when the calling thread holds m for writing.
bool op_monitor_write_held(Monitor* m);

// Holds a monitor for reading or writing for a scope; a null monitor holds nothing (before a
// module's monitor exists the process has one thread).
class MonitorHold {
 public:
  MonitorHold(Monitor* m, bool write) : m_(m), write_(write) {
    if (!m_) return;
    if (write_) op_monitor_write(m_);
    else op_monitor_read(m_);
  }
  ~MonitorHold() {
    if (!m_) return;
    if (write_) op_monitor_unwrite(m_);
    else op_monitor_unread(m_);
  }
  MonitorHold(const MonitorHold&) = delete;
  MonitorHold& operator=(const MonitorHold&) = delete;

 private:
  Monitor* m_;
  bool write_;
};

// Holds a monitor for writing for a scope and releases it only if still held: a run-time error
// re-initialises the run time's locks before it unwinds, and the unwind then leaves the reset
// monitor alone. A null monitor holds nothing.
class MonitorWriteHold {
 public:
  explicit MonitorWriteHold(Monitor* m) : m_(m) {
    if (m_) op_monitor_write(m_);
  }
  ~MonitorWriteHold() {
    if (m_ && op_monitor_write_held(m_)) op_monitor_unwrite(m_);
  }
  MonitorWriteHold(const MonitorWriteHold&) = delete;
  MonitorWriteHold& operator=(const MonitorWriteHold&) = delete;

 private:
  Monitor* m_;
};

// Re-initialises one monitor: holds and waiters are discarded, the owner pair is kept. An empty
// slot is internal error 200.
void rt_monitor_reset(Monitor** slot);
// Re-initialises the list lock and every listed monitor.
void rt_monitor_reset_all();

// Init and tidy hooks of the monitor list, and the init hook that records the process id.
void rt_monitor_module_init();
void rt_monitor_module_tidy(struct ThreadContext*);
void op_monitor_owner_init();
