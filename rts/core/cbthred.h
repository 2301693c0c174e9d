// COBOL threads: the CBL_THREAD_* routines, the COBOL thread record every thread that enters the
// library has (slot 1 of its ThreadContext), and each thread's list of held synchronisation
// objects, released when the thread ends.
//
// Owns the records (tags 187 made by CBL_THREAD_CREATE, 190 made for any other thread), their
// parameter copies (188), identifier data (189) and allocated held-object nodes (191). A record is
// registered as a live handle while it exists; a handle is checked there before anything of it is
// read. A record lives until its thread has ended and it was waited for, detached or killed.
//
// Locks: the module lock (an RtMutex; CBL_THREAD_LOCK takes it too) guards every record's flags,
// suspend count, identifier data, held-object list and run-unit leave mark; the module condition is
// waited on with it.
//
// Lock order of thread start and end. Threads are created and end at any time, so a thread waits
// for one of these only while it holds none listed after it:
//   1. the thread-count monitor, for writing: a creator, from counting the thread in until the new
//      thread has started; rt_thread_leave_run_unit, briefly;
//   2. the run-unit block's critical section: a thread ending in a subsystem, with 3;
//   3. the run-unit block's monitor, for writing: a creator in a subsystem, as long as 1;
//      (a creator holding 1 and 3 waits for the start event, which the new thread sets after it
//      has taken 4, 5 and the run-unit monitor for reading, and nothing else);
//   4. the process key's lock: a context made or discarded (a thread's start and end), the list;
//   5. other thread keys' locks: per-thread areas made or freed, under 4 at a thread's end;
//   6. the module lock: records ended under 4 at a thread's end; the routines.
// So nobody holding 4, 5 or 6 waits for 1: the thread end and the kill decide under 6 which of the
// two takes the thread out of the run unit, and do it once 6 and 4 are let go. A caller holding 6
// through CBL_THREAD_LOCK may not create (1006), and a kill it makes leaves the leaving to the
// killed thread. The thread list takes 4 before 6 and holds both from list start to list end.
//
// Killing is a request: CBL_THREAD_KILL marks the record (0x100), takes the thread out of the run
// unit on its behalf and wakes the waits of the thread routines; the thread ends itself at its
// next kill point outside every lock and outside the run time's own steps (a monitor operation,
// its start and end steps, a creation, a join, a synchronisation routine between taking an object
// and recording the hold), unwinding to its thread base, so that the procedures of its held objects
// run on it and release them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cobthread.h"

struct EntryRecord;
struct SvRunUnitBlock;
struct ThreadContext;
struct ThreadRecord;

enum : uint32_t {
  kCbMagicValid = 0xBAABEE0,
  kCbMagicFreed = 0xDAADEE0,
};

enum : uint32_t {
  kCbCopied = 0x1,        // the parameter is the record's own copy
  kCbDetached = 0x2,
  kCbEnded = 0x4,
  kCbStartSuspended = 0x8,
  kCbCreated = 0x10,      // made by CBL_THREAD_CREATE
  kCbWaitedFor = 0x20,
  kCbHoldsList = 0x40,    // the thread holds the thread-list locks
  kCbNoHeldReport = 0x80,
  kCbKilled = 0x100,
};

// Called with its object when the thread that holds the object ends.
using CbHeldProc = void (*)(void* object);

// A node of a thread's held-object list: allocated by the list, or embedded at the start of the
// held object's handle (its flags then get 0x2 while listed).
struct CbHeldNode {
  CbHeldNode* next;    // the next node; for the list's end marker, null
  CbHeldNode** link;   // the previous node's next word (the list's head word for the first)
  CbHeldProc procedure;
  void* object;
  uint32_t flags;
};
static_assert(offsetof(CbHeldNode, link) == 8 && offsetof(CbHeldNode, procedure) == 16 &&
              offsetof(CbHeldNode, object) == 24 && sizeof(CbHeldNode) == 40);

enum : uint32_t {
  kCbNodeAllocated = 0x1,
  kCbNodeListed = 0x2,
  kCbNodeQuiet = 0x4,  // a program lock: let go at the thread's end without the held-object report
};

// The list: its head word and end marker stand for the first and last node's neighbours, so that
// inserting and unlinking never test for the ends. Empty: head points at the end marker, tail at
// the head word. A node n is a real one while n->next is not null.
struct CbHeldList {
  CbHeldNode* head;
  CbHeldNode* end;   // always null
  CbHeldNode* tail;  // the last node, or the head word as a node
};

struct CbThreadRecord {
  ThreadRecord* thread;
  ThreadContext* context;
  uint32_t magic;
  std::atomic<uint32_t> flags;  // kCb*; changed under the module lock, read by the kill hook
  char name[260];
  EntryRecord* entry;
  void* procedure;
  void* parameter;
  void* iddata;
  int32_t suspend_count;  // 1 while suspended, negative while resumes are pending
  int32_t exit_value;
  CbHeldList held;
  SvRunUnitBlock* server_block;  // the run-unit block the thread was counted into, or null
  uint32_t left_run_unit;        // 1 once the thread, or its killer for it, left the run unit
};
static_assert(offsetof(CbThreadRecord, magic) == 16 && offsetof(CbThreadRecord, flags) == 20 &&
              offsetof(CbThreadRecord, name) == 24 && offsetof(CbThreadRecord, entry) == 288 &&
              offsetof(CbThreadRecord, iddata) == 312 && offsetof(CbThreadRecord, held) == 328 &&
              sizeof(CbThreadRecord) == 368);

// Held-object list operations (the thread hook's operation argument).
enum : int {
  kCbHeldAdd = 1,
  kCbHeldRemove = 2,
  kCbHeldEnd = 3,
  kCbHeldTest = 4,
  kCbHeldAllocate = 0x80,  // with add: the list allocates the node
};

// Registers a procedure the kill runs so that a killed thread blocked in a wait of a family of
// synchronisation objects wakes and meets its kill. False when the list is full.
bool cb_thread_wake_register(void (*wake)());

// Takes a listed node out of the list of a thread that ended holding its object without running
// its procedures (the object was taken as abandoned): its entry no longer stands for a hold.
void cb_thread_held_forget(CbHeldNode* node);

// Init and tidy hooks.
void cb_thread_init();
void cb_thread_tidy(ThreadContext* ctx);
