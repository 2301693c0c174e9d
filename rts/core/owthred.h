// Thread records: the identity of every thread known to the run time.
//
// Each thread that enters the library has one ThreadRecord, kept in its facility slot of
// ow_thread_slot_key. The record owns nothing else; every state change happens under the
// thread-record lock, which is a leaf lock.
//
// This is the least layer the thread keys and contexts need: records for threads the library did
// not start, their release at thread end, detach, and the kill request of the thread reset.
// Starting, joining and ending library threads come with the thread routines.
#pragma once

#include <atomic>
#include <cstdint>

#include "rts/core/owsync.h"
#include "rts/core/rtexport.h"

enum : uint32_t {
  kThreadRunning = 0x10BABE01,
  kThreadDetached = 0x10DEAC01,  // running; nobody will join it
  kThreadExited = 0xF0DEAD0F,    // ended, not yet joined or detached
  kThreadFreed = 0x10DEAD01,     // written just before the record is given back
};

enum : int {
  kThreadOk = 0,
  kThreadNoMemory = 4096,
  kThreadInvalid = 4097,
  kThreadGone = 4098,
  kThreadIsDetached = 4099,
};

struct ThreadRecord {
  std::atomic<uint32_t> state;
  uint32_t thread_id;
  uint64_t handle;                  // operating-system thread identity
  uint32_t (*start)(void*);         // null for a thread the library did not start
  void* argument;
  std::atomic<uint32_t> kill_requested;  // set by the thread reset; the thread ends itself
};

// Facility key number whose slot holds each thread's record.
extern "C" ZK_API uint32_t ow_thread_slot_key;

// The thread-record lock; made by ow_start, deleted by ow_stop.
extern OsCritSec ow_thread_lock;

// Makes a record for the calling thread (one the library did not start), stores it in the
// thread's slot and returns it. Null only when no memory.
extern "C" ZK_API ThreadRecord* ow_thread_self_record();

// The calling thread's record, made with ow_thread_self_record when it has none.
ThreadRecord* ow_thread_record_get();
// The calling thread's record, or null; never makes one.
ThreadRecord* ow_thread_record_peek();

// End of a thread the library did not start: frees its record and clears its slot.
void ow_thread_record_release();
// Detaches the thread whose record the word holds. Statuses as above.
int ow_thread_detach(ThreadRecord** word);
// Asks the thread to end at its next run-time entry or wait; the thread then frees its record.
int ow_thread_kill(ThreadRecord* record);
// Clears the start routine of the calling thread's record.
void ow_thread_mark_foreign();

// Run when a thread the library did not start ends, before its record is freed: the thread
// context layer drops its references to the record there.
extern void (*ow_thread_end_notify)();

// Called by ow_start once the facility runs: creates ow_thread_slot_key and the thread-record
// lock, and arranges for records to be released when threads end.
void ow_thread_layer_start();
void ow_thread_layer_stop();
