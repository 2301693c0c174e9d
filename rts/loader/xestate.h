// The layouts that compiled programs and the run time share on every call: the per-thread call
// state (slot 2 of the thread context) with the thread's chain of active program frames, the
// program frame each activation of a compiled program keeps, and the call descriptor emitted next
// to each CALL.
//
// 64-bit forms: address fields are 8 bytes; argument words and linkage slots are 8 bytes, and a
// by-value item of size s takes 1 + (s - 1) / 8 argument words. A call's caller frame and
// descriptor reach the called program through this state (the caller's frame and the descriptor
// of the call in progress), not through the code bytes after a call.
//
// Bases are "armed" flags: leaving to a base throws the run time's unwind (rtunwind.h), caught
// where the base was armed.
#pragma once

#include <cstddef>
#include <cstdint>

struct ProgramHeader;
struct ProgramRecord;
struct ThreadContext;

// --- Call descriptor -------------------------------------------------------------------------

// Emitted by the compiler next to each CALL: the count, flags, then one pair per argument.
struct CallArgDescriptor {
  uint32_t size;   // bytes of the item
  uint32_t flags;  // kArgByValue: the item's bytes lie in the argument list
};
struct CallDescriptor {
  uint16_t count;
  uint16_t zero;
  uint32_t flags;  // kCallHasByValue: at least one argument is passed by value
  CallArgDescriptor args[1];  // count entries
};
static_assert(offsetof(CallDescriptor, flags) == 4 && offsetof(CallDescriptor, args) == 8 &&
              sizeof(CallArgDescriptor) == 8);

inline constexpr uint32_t kCallHasByValue = 0x8000;
inline constexpr uint32_t kArgByValue = 0x8000;

// The argument words a by-value item of size bytes takes.
constexpr uint32_t xe_value_words(uint32_t size) { return size == 0 ? 1 : 1 + (size - 1) / 8; }

// --- Program frame ---------------------------------------------------------------------------

struct ProgramFrame {
  ProgramFrame* link;          // 0x00 the caller's frame on entry; the chain link once chained
  void* activation;            // 0x08 activation data (programs without state flags 0x03)
  ProgramHeader* header;       // 0x10
  ProgramRecord* record;       // 0x18
  uint64_t reserved_20;        // 0x20
  ThreadContext* ctx;          // 0x28 the running thread's context
  void* work_area;             // 0x30 base W of the work area
  void* work_area2;            // 0x38 the same W
  void* data_block;            // 0x40 per-context programs: the block of the activation
  const CallDescriptor* call_descriptor;  // 0x48 the descriptor of the call this frame makes
  void* adis_item_address;     // 0x50 the ADIS item address; cleared at the end of entry
  uint8_t cleared_58;          // 0x58 cleared on entry
  uint8_t argc8;               // 0x59 parameters received, 8-bit descriptors
  uint16_t frame_flags;        // 0x5A kFrame* flags
  uint8_t segment;             // 0x5C
  uint8_t reserved_5d;         // 0x5D
  uint16_t argc16;             // 0x5E parameters received, 16-bit form
};
static_assert(offsetof(ProgramFrame, header) == 0x10 && offsetof(ProgramFrame, ctx) == 0x28 &&
              offsetof(ProgramFrame, work_area) == 0x30 && offsetof(ProgramFrame, data_block) == 0x40 &&
              offsetof(ProgramFrame, call_descriptor) == 0x48 && offsetof(ProgramFrame, adis_item_address) == 0x50 &&
              offsetof(ProgramFrame, argc8) == 0x59 && offsetof(ProgramFrame, frame_flags) == 0x5A &&
              offsetof(ProgramFrame, segment) == 0x5C && offsetof(ProgramFrame, argc16) == 0x5E &&
              sizeof(ProgramFrame) == 0x60);

enum : uint16_t {
  kFrameCounted = 0x0100,       // counted in its program's record while on the chain
  kFrameOwnerCount = 0x0400,    // counted there in owner_frames (with kFrameCounted)
  kFrameInContext = 0x0200,     // counted in its thread's frames of a data context (rtcdc.h)
  kFrame16BitCounts = 0x0080,
  kFrameNotGenerated = 0x8000,  // the caller is not generated code
};

// Work-area slots the call routines read (pointer-sized slots from the work-area base).
inline constexpr size_t kWorkLocalBase = 0x18;      // base of a stack frame's local storage
inline constexpr size_t kWorkDataBase = 0x28;       // the program's data base
inline constexpr size_t kWorkExceptionByte = 0x28;  // address of the CALL exception byte
inline constexpr size_t kWorkCodeBase = 0x38;         // the program's code base
inline constexpr size_t kWorkEntryDescriptor = 0x60;  // the entry descriptor the entry code saved
inline constexpr size_t kWorkSegment = 0x68;           // byte: the current segment number
inline constexpr size_t kWorkSlotsEnd = 0x70;          // the slots above the base end here
// Activation-data slots.
inline constexpr size_t kActivationFixValue = 0x18;  // stored by the executor's fix-up
inline constexpr size_t kActivationExceptionByte = 0x20;
inline constexpr size_t kActivationOwnerList = 0x28;
// The program's current code position (a word), saved and checked by the long jumps.
inline constexpr size_t kActivationCodePosition = 0x10;

// --- Thread call state ----------------------------------------------------------------------

// The pending argument count a caller hands to the program it calls is a descriptor without
// arguments: {count, 0, flags 0}.
using PendingCount = CallDescriptor;

struct ThreadCallState {
  uint64_t reserved_0;
  ProgramFrame* chain_head;       // innermost active program frame, null when none
  const CallDescriptor* call_descriptor;  // descriptor of the next entry the run time calls
  // The caller of the call in progress, as the call routines record it: its frame (null when the
  // caller has none) and whether it is generated code.
  ProgramFrame* caller_frame;
  uint32_t caller_generated;
  const CallDescriptor* pending_count;  // the caller's pending argument count, or null
  uint32_t thread_program;        // 1 while the thread's own base is armed (a COBOL thread)
  uint32_t session_base;          // 1 while a screen session routine runs a program
  uint32_t base_armed;            // 1 once the first outside call of the thread armed its base
  uint32_t terminating;           // run-unit termination in progress on this thread
  uint32_t rt_called;             // 1 while the run time itself runs a program on this thread
  ProgramFrame* unwind_to;        // the frame the chain is unwound to before leaving to the base
  int32_t (*resume)(ThreadContext* ctx, int code);  // called when a leave returns to the base
  int32_t run_unit_rc;            // the run unit's return code as cobexit stored it
  uint32_t run_unit_rc_set;       // 1 once a code was stored
  int32_t exit_value;
  uint32_t exit_flags;            // 0x04 STOP RUN; 0x10 a deferred signal
  int32_t exit_value2;
  uint32_t search_depth;          // the loader's disk-search depth
  uint32_t mode_bits;             // kMode* bits
  uint32_t buffer2_owned;         // the second buffer is freed only when set
  void* buffers[3];               // work buffers freed with the state
  void* program_blocks;           // the thread's program thread-local blocks (xethrst.h)
  ProgramHeader* base_program;    // the program whose call armed the run-unit base
  // CHAIN: the chained call's descriptor and argument vector (both inside the chain buffer), its
  // argument count, the buffer (kept for reuse, freed with the state) and its size, and the
  // extra flags the resume routine adds to its own.
  const CallDescriptor* chain_descriptor;
  void** chain_argv;
  int32_t chain_argc;
  uint32_t chain_resume_flags;
  void* chain_buffer;
  size_t chain_buffer_size;
  // Errors: the number being reported (0 none, -1 reporting failed), the guard that keeps naming
  // the current program from recursing, the last number reported, and the run-time error number
  // the file handler stored behind the last I/O status.
  int32_t error_in_progress;
  int32_t error_naming;
  int32_t last_error;
  int32_t file_error;
  // Non-zero while the library driver's match asks the switch about a library file, so that the
  // switch does not ask the driver again for the file's own directory.
  uint32_t lbr_match;
  // ACCEPT and DISPLAY upon the arguments and the environment (rts/screen/cxaccept.cpp): the
  // current argument number, valid once its set byte is 1 (it starts at 1 then); and the
  // 512-byte environment-name area (two 256-byte halves), made on first use, freed with the state.
  uint32_t arg_number;
  uint8_t arg_number_set;
  char* env_names;
};
static_assert(offsetof(ThreadCallState, chain_head) == 8 &&
              offsetof(ThreadCallState, call_descriptor) == 16);

inline constexpr uint32_t kModeSubsystem = 0x01;
inline constexpr uint32_t kModeServerRun = 0x02;
inline constexpr uint32_t kModeServerRunEnded = 0x04;  // the server run unit's subsystem ended
inline constexpr uint32_t kModeServerErrors = 0x800;  // a server-support module handles errors
inline constexpr uint32_t kModeNoThreadCreate = 0x100;  // CBL_THREAD_CREATE is refused
inline constexpr uint32_t kModeDebuggerEnded = 0x08000000;
inline constexpr uint32_t kModeErrorHandled = 0x04000000;  // a debugger saw a subsystem's error
inline constexpr uint32_t kModeRunFailed = 0x40000000;
inline constexpr uint32_t kModeListFailed = 0x20000000;  // an event-list firing had a failure
