// The server-support records: the per-thread service area (thread-context slot kSlotSv) and the
// run-unit block the server-support module keeps per run unit of a server process.
//
// The service area belongs to its thread; only that thread reads or writes it. A run-unit block is
// filled by the server-support module; its thread count and wait list are guarded by its own
// critical section and monitor, its subsystem-id array by the service monitor (sv_monitor). The
// run-time event lists of list 3 receive the block in place of a SubsystemRecord (rtinit.h), so
// its first four words have that record's layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobserver.h"
#include "rts/core/rtexport.h"

struct CallDescriptor;
struct GrowArray;
struct LoadedModule;
struct Monitor;
struct OsEvent;
struct RtMutex;
struct ThreadContext;
struct TunableRecord;
struct WaitList;

// A configuration buffer attached to a server run unit's programs: a record stream, with or
// without the configuration file's signature in front.
struct SvConfigBuffer {
  const void* data;
  size_t length;
};

// The error callback of a server-support module that handles errors (call-state mode bit 0x800):
// called by the error report in phases 1 (before the reset), 2 (the text built) and 3 (after the
// error procedures) with the routine that unwinds to the server run's base. A zero answer skips
// the reset in phase 1, the error procedures in phase 2, and makes the report return in phase 3.
using SvErrorUnwind = void (*)(ThreadContext* ctx);
using SvErrorCallback = int (*)(ThreadContext* ctx, int phase, SvErrorUnwind unwind);
// The unwind routine the report hands over (rterror.cpp): gives back the thread's holds of the
// error lock, clears the error in progress, unwinds the program chain to the server run's base
// frame and leaves to the server run-unit base. Does not return.
[[noreturn]] void rt_error_unwind_callback(ThreadContext* ctx);

// A subsystem's error as the report records it in the run-unit block.
struct SvErrorRecord {
  int32_t number;
  int32_t kind;
  int32_t segment;
  uint32_t pc;
  char* text;   // copies, tag 133; freed with the block
  char* extra;
};
static_assert(sizeof(SvErrorRecord) == 32 && offsetof(SvErrorRecord, text) == 16);

// Whether a program file lies outside the current subsystem: non-zero when it does.
using SvOutsideCheck = int (*)(const char* path, int argument);

struct SvRunUnitBlock {
  uint32_t flags;              //   0 kSvBlock* bits
  uint32_t kind;               //   4 as SubsystemRecord::kind
  uintptr_t identifier;        //   8 the word modules and libraries keep as their per-thread data
  LoadedModule* module;        //  16 a loaded-module object to unload at the end, or null
  uint16_t subsystem_id;       //  24 the current subsystem
  uint8_t no_exit;             //  26 non-zero: _zKgprogcheckexit always answers "return"
  uint8_t reserved;            //  27
  int32_t thread_count;        //  28 threads counted into the run unit
  SvOutsideCheck outside_check;  // 32
  GrowArray* subsystem_ids;    //  40 32-bit subsystem ids, or null
  Monitor* monitor;            //  48 or null
  RtMutex* lock;               //  56 the block's critical section, or null
  WaitList* waiters;           //  64 signalled as counted threads end, or null
  GrowArray* owned[2];         //  72 further arrays the block owns, or null
  void* buffers[2];            //  88 buffers the block owns (unlisted heap blocks), or null
  OsEvent* event;              // 104 or null
  SvErrorRecord error;         // 112 the error of a failed subsystem
  // What the server-support module gives the run unit before its start (list 2); the block does
  // not own these, they must outlive the run unit.
  const char* command;         // 144 the command text (program arguments), or null
  const CallDescriptor* parameters;  // 152 a ready parameter list, or null
  char** parameter_words;      // 160 its words, null-terminated, or null
  const char* program_name;    // 168 the run unit's program
  const SvConfigBuffer* config;  // 176 configuration buffers attached to its programs
  uint32_t config_count;       // 184
  uint32_t setting_count;      // 188 records of the run unit's own settings table
  const TunableRecord* settings;  // 192 the records item group 4 addresses by slot, or null
  void* settings_block;        // 200 the block those records' offsets address
};
static_assert(offsetof(SvRunUnitBlock, identifier) == 8 && offsetof(SvRunUnitBlock, module) == 16 &&
              offsetof(SvRunUnitBlock, subsystem_id) == 24 &&
              offsetof(SvRunUnitBlock, outside_check) == 32 &&
              offsetof(SvRunUnitBlock, event) == 104 && offsetof(SvRunUnitBlock, error) == 112 &&
              offsetof(SvRunUnitBlock, command) == 144 && offsetof(SvRunUnitBlock, config) == 176 &&
              offsetof(SvRunUnitBlock, settings_block) == 200 && sizeof(SvRunUnitBlock) == 208);

enum : uint32_t {
  kSvBlockKeepSubsystems = 0x01,  // keep the subsystems (and modules) at run-unit end
  kSvBlockFailed = 0x02,          // a subsystem of the run unit failed; error holds the error
  kSvBlockConfigSaved = 0x04,     // the configuration block was saved at the run unit's start
  kSvBlockCommandSaved = 0x08,    // the command-line state was saved at the run unit's start
  kSvBlockConvertConfig = 0x400,  // environment items of its configuration are converted
};

// The arrays and buffers of a block that the run time's own modules fill (freed with the block).
enum : int {
  kSvOwnedEnvironment = 0,  // owned[]: the environment entries the run unit changed
  kSvBufferConfig = 0,      // buffers[]: the configuration block as it was at the start
  kSvBufferCommand = 1,     // buffers[]: the command-line state as it was at the start
};

struct SvThreadArea {
  void* base_frame;                // 0  the bottom frame of the current server run
  SvRunUnitBlock* run_unit_block;  // 8  the current run-unit block, or null
  uint32_t flags;                  // 16 kSvArea* bits
  int32_t error_number;            // 20 the error being reported (server callback)
  const char* error_text;          // 24 its text in phase 2, else null
  SvErrorCallback error_callback;  // 32 null: none
};
static_assert(offsetof(SvThreadArea, run_unit_block) == 8 && offsetof(SvThreadArea, flags) == 16 &&
              offsetof(SvThreadArea, error_callback) == 32 && sizeof(SvThreadArea) == 40);

enum : uint32_t {
  kSvAreaOwnsBlock = 0x01,      // the thread owns its run-unit block (freed with the area)
  kSvAreaHandlesErrors = 0x02,  // the server module handles its subsystems' errors itself
};

// Frees a run-unit block: each growable array released, then freed; its buffers, the copies of its
// error texts, its monitor, critical section, wait list and event; then the block. Null does
// nothing. The block and what it owns are unlisted heap blocks. (Declared in cobserver.h.)
