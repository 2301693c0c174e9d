// CHAIN: ends every active program of the thread and runs another program as if the run unit had
// started with it, handing over the CHAIN statement's arguments by content.
//
// The resolver answers a CHAIN request (kFindpChain) with xe_chain after recording the target as
// the pending entry of the thread's loader area; the chaining program calls xe_chain in place of
// the target, with its arguments, through the call routines. xe_chain copies the arguments into
// the thread's chain buffer, unwinds the thread's programs and leaves to the run-unit base
// (xebase.h); the base calls the resume routine xe_chain_resume, which cancels the run unit's
// other programs, starts the thread's per-thread state afresh and calls the target.
//
// Owns the chain buffer of each call state: a copy of the call descriptor (8 + 8 x count bytes),
// the argument vector (one 8-byte word per argument, a by-value item its xe_value_words), then
// the copies of the by-reference items' contents in argument order. It is kept for reuse and
// freed with the call state.
//
// Locks: xe_chain touches only the calling thread's state. The cancel of the other programs takes
// the run-unit monitor (waiting until no other thread is in the run unit), then the entry-table
// hold, then the save-area walk, in that order, and gives them back before the target is called.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

struct ThreadContext;
struct CallDescriptor;

// Flags of the resume routine; the call state's extra resume flags are ORed in.
enum : int {
  kChainCancelOthers = 0x01,  // cancel the run unit's other programs
  kChainFreshThread = 0x02,   // start the thread's per-thread state afresh
  kChainNeither = 0x04,       // do neither, whatever the other bits say
};

// The CHAIN routine, entered by generated code in place of the target with the target's argument
// words, through the call routines (xe_call_c_entry) so that the caller's frame and descriptor
// are known. Machine code in xeasm.S that spills the argument registers and calls
// xe_chain_landing. Never returns: a caller without a frame, or a thread whose run-unit base is
// not armed, is internal error 200; no memory for the chain buffer is run-time error 105.
extern "C" [[noreturn]] ZK_API void xe_chain(...);
// The address of xe_chain.
extern "C" ZK_API void* xe_chain_addr();

// The CHAIN routine for a run-time routine that chains on behalf of its caller with an argument
// vector of its own (count words as descriptor d describes them; null: no arguments), after the
// target was recorded as for a CHAIN (ld_call_target with kFindpChain). Never returns; a thread
// whose run-unit base is not armed is internal error 200, no memory run-time error 105.
[[noreturn]] void xe_chain_argv(ThreadContext* ctx, const CallDescriptor* d, uint32_t count,
                                void* const* argv);

// The C++ part of xe_chain: registers are its six argument registers, stack the caller's first
// stack argument.
extern "C" [[noreturn]] void xe_chain_landing(const void* const* registers,
                                              const void* const* stack);

// The resume routine xe_chain installs; the run-unit base calls it after the leave, with
// kChainCancelOthers | kChainFreshThread (the bases of the main entry, CBL_CALL and full
// entries), kChainCancelOthers (the exit-procedure runner) or kChainFreshThread (a thread start).
// Calls the pending entry with the copied arguments and answers its result. The thread's context
// and call state keep their addresses, so the base that called may go on using them. Missing
// per-thread areas, no pending entry or an entry of unknown calling style is internal error 200.
int32_t xe_chain_resume(ThreadContext* ctx, int flags);
