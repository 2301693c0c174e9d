// Trace emission: the class and level words every traced routine tests, the emitters that build
// TraceEvent records, and the run time's registration as a trace component.
//
// Owns the class word, the level word, the component handle, the descriptor tables of the API
// events and the pointer to the trace module's operations table (CtfOps). The words are read by
// every emitter without a lock; the class word is written only through rt_trace_class_set and the
// level word by registration or the change callback, both called by the trace module. The table
// pointer is replaced only by the trace binding (rt_trace_ops_install). Event records and their
// argument arrays live on the emitting thread's stack. The level word 0xFFFFFFFF switches
// everything off; until a trace module is bound the built-in table swallows every event.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cobtrace.h"
#include "rts/core/rtexport.h"

// Class bits: class i (1..15) is bit i - 1; class 0 ("ALL") is not a bit.
inline constexpr uint32_t kTraceClassPgm = 1u << 0;      // class 1
inline constexpr uint32_t kTraceClassSysPgm = 1u << 1;   // class 2
inline constexpr uint32_t kTraceClassContainer = 1u << 2;  // class 3
inline constexpr uint32_t kTraceClassMemory = 1u << 3;   // class 4
inline constexpr uint32_t kTraceClassPgmLoad = 1u << 4;  // class 5
inline constexpr uint32_t kTraceClassSignal = 1u << 8;   // class 9
inline constexpr uint32_t kTraceClassFsys = 1u << 9;     // class 10
inline constexpr uint32_t kTraceClassApi = 1u << 11;     // class 12
inline constexpr int kTraceClassCount = 16;              // names, "ALL" included
extern const char* const rt_trace_class_names[kTraceClassCount];

inline constexpr uint32_t kTraceOff = 0xFFFFFFFFu;
inline constexpr uint32_t kTraceFlagEvent = 0x1000u;     // passed through the level argument
inline constexpr uint32_t kTraceApiArgs = 0x80000000u;   // id bit: arguments follow, by descriptor
inline constexpr uint32_t kTraceApiEntry = 0x80000038u;
inline constexpr uint32_t kTraceApiExit = 0x80000039u;
inline constexpr uint32_t kTraceEventText = 127;         // zK_CTF_TRACE
inline constexpr uint32_t kTraceEventError = 255;        // run-time error
inline constexpr int kTraceMaxArgs = 7;                  // per API event, the number included

extern std::atomic<uint32_t> rt_trace_flags;
extern std::atomic<uint32_t> rt_trace_level;
// Exported addresses of the two words, so that other modules test them without a call.
extern "C" ZK_API std::atomic<uint32_t>* rt_trace_flags_ptr;
extern "C" ZK_API std::atomic<uint32_t>* rt_trace_level_ptr;
// The component handle the trace module returned at registration.
extern "C" ZK_API void* rt_trace_component;
// The trace option the trace binding stores: while set (and the run time is initialised)
// rt_trace_event clears mode bit 0x01 of the calling thread's call state around the hand-over.
extern std::atomic<uint32_t> rt_trace_option;

// --- The trace module's operations table -------------------------------------------------------

// Change record of what 0 of the change callback: a class switched on or off.
struct CtfClassChange {
  uint32_t flags;    // bit 0: name is a class name
  const char* name;
  uint32_t on;       // non-zero: on
};
// Slot 14's block, CtfNotifyBlock, is in cobtrace.h.

using CtfForward = int32_t (*)(...);  // slots forwarded with their callers' arguments unchanged

// Slot n at word n. Every facility routine returns 0 on success.
struct CtfOps {
  void* unused0[2];
  int32_t (*comp_property_get)(uint32_t flags, void** component, const char* name, uint32_t,
                               uint32_t* value);                                  // 2
  CtfForward comp_property_set, dest, emitter, emitter_property_get, emitter_property_set,
      level, trace_text;                                                          // 3 - 9
  int32_t (*tracer_get)(uint32_t flags, const char* name, void** component);      // 10
  int32_t (*tracer_level_get)(uint32_t flags, void** component, uint32_t* level); // 11
  CtfForward tracer_notify;                                                       // 12
  int32_t (*trace)(uint32_t flags, void** component, const TraceEvent* event);    // 13
  int32_t (*notify)(uint32_t flags, const CtfNotifyBlock* block);                 // 14
  void* unused15[18];
  int32_t (*activate)(uint32_t flag);                                             // 33
  int32_t (*option_set2)(uint32_t value);                                         // 34
  int32_t (*option_set3)(uint32_t value);                                         // 35
  int32_t (*option_set1)(uint32_t value);                                         // 36
};
static_assert(offsetof(CtfOps, comp_property_get) == 2 * sizeof(void*));
static_assert(offsetof(CtfOps, tracer_get) == 10 * sizeof(void*));
static_assert(offsetof(CtfOps, trace) == 13 * sizeof(void*));
static_assert(offsetof(CtfOps, activate) == 33 * sizeof(void*));
static_assert(sizeof(CtfOps) == 37 * sizeof(void*));

// The built-in table: slots 2-14 do nothing and return -1, slots 33-36 return 0.
extern const CtfOps rt_trace_builtin_ops;
// The table in use; never null.
const CtfOps* rt_trace_ops();
// The trace binding installs the module's table (null restores the built-in one).
void rt_trace_ops_install(const CtfOps* ops);

// --- Descriptor tables of rt_trace_api ---------------------------------------------------------

// Up to eight argument codes, ended by 0.
using TraceDescriptor = std::array<uint16_t, 8>;
inline constexpr uint16_t kTraceCodeSameArg = 0x8000;  // reuse the previous variable argument
inline constexpr uint16_t kTraceCodeEndIfZero = 0x4000;
inline constexpr uint16_t kTraceCodeEndIfSet = 0x2000;

struct TraceDescriptorGroup {
  uint32_t id;                    // event id, bit 31 clear
  uint32_t count;                 // entries; 1 with `shared`: one entry for every number
  bool shared;
  const TraceDescriptor* entries;
};
extern const TraceDescriptorGroup rt_trace_descriptor_tables[];
extern const size_t rt_trace_descriptor_groups;

// --- Interfaces --------------------------------------------------------------------------------

// Class i on or off: 0 sets every bit but SIGNAL and FSYS (on) or clears the word (off).
void rt_trace_class_set(uint32_t index, uint32_t on);

// Registers the run time as a trace component with the bound module (see the .cpp for the
// steps); with the built-in table it ends at the first step and changes nothing.
void rt_trace_register();
// Called by the trace module: what 1, the new level is the first word of data; what 0, data is a
// CtfClassChange.
void rt_trace_change_callback(void* handle, uint32_t what, const void* data);

// Hands one event to the trace module (slot 13). level may carry kTraceFlagEvent. values are
// 8-byte slots as cobtrace.h describes. Does not test the class or level words.
extern "C" ZK_API void rt_trace_event(uint32_t id, uint32_t level, uint32_t count,
                                      const uint32_t* types, const uint32_t* lengths,
                                      const uint64_t* values);
// The packed form: count values of one type and length lie one after another at data.
extern "C" ZK_API void rt_trace_event_args(uint32_t id, uint32_t level, uint32_t count,
                                           uint32_t type, uint32_t length, const void* data);
// For an id with kTraceApiArgs: the number, then one argument per descriptor code of the id's
// group and number, each made from the next pointer-width variable argument (pass numbers as
// uintptr_t). Without kTraceApiArgs no variable argument is read. Callers test the words first.
extern "C" ZK_API void rt_trace_api(uint32_t id, uint32_t level, uint32_t number, ...);
// A loader program event (types 6-39), when class PGM (SYSPGM for a system program) is on and the
// level admits it: the program's name ("????" when null), its header flags, then module_name as a
// text when given, else address when not null.
extern "C" ZK_API void rt_trace_loader_event(uint32_t type, const char* program_name,
                                             uint32_t header_flags, bool system_program,
                                             const char* module_name, const void* address);
// The same event without the class and level tests, at the level given.
void rt_trace_loader_emit(uint32_t type, uint32_t level, const char* program_name,
                          uint32_t header_flags, const char* module_name, const void* address);
// True when class PGMLOAD is on and the level word is at most max_level.
bool rt_trace_pgmload_on(uint32_t max_level);
// True when the program-record events are emitted: class PGMLOAD on, and the level below 2 or
// class CONTAINER on as well.
bool rt_trace_pgmload_events_on();
// Event 255, level 3 with kTraceFlagEvent: n and kind big-endian, then text and extra when given.
// Nothing while the level word is kTraceOff.
void rt_trace_error_event(uint32_t n, uint32_t kind, const char* text, const char* extra);

// The event of id (bit 31 clear) with the number as its only argument: what rt_trace_api gives
// for a number without descriptor entry.
void rt_trace_api_number(uint32_t id, uint32_t level, uint32_t number);

// The entry or exit event of API routine number, when the API class is on at level 1. Its callers
// pass no parameters, so the event carries the number alone: reading the descriptor's variable
// arguments would read past the call.
inline void rt_trace_api_mark(uint32_t id, uint32_t number) {
  if ((rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassApi) &&
      rt_trace_level.load(std::memory_order_relaxed) <= 1) {
    rt_trace_api_number(id & ~kTraceApiArgs, 1, number);
  }
}

// True when run-time events of level 0 or 1 (start-up, tidy) are to be emitted.
inline bool rt_trace_low_level() { return rt_trace_level.load(std::memory_order_relaxed) <= 1; }
