// Machine-level call routines: calling a procedure with a vector of argument words, the landing
// routines that turn a direct call into a call with an argument vector, and the entry thunks (a
// prebuilt table of trampolines in read-execute code whose targets live in read-write data).
//
// x86-64 System V: argument words go in rdi, rsi, rdx, rcx, r8, r9, then on the stack; the
// caller removes stack arguments. Every routine here carries unwind information, so the run
// time's unwind (and a C++ exception) passes through it.
//
// The thunk table's size and stride are shared with the assembler source, which includes this
// header: only the macros below are visible to it.
#pragma once

// Number of entry thunks, and the distance in bytes between two trampolines of the table.
#define XE_THUNK_COUNT 4096
#define XE_THUNK_STRIDE 16

#ifndef __ASSEMBLER__

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

struct ThreadContext;

// Calls target with count argument words (8 bytes each) and answers its 32-bit result. The call
// is an ordinary one: words 0-5 in registers, the rest on the stack (word 6 lowest), the stack
// 16-byte aligned and al zero, so variadic and fixed-arity targets both take it.
extern "C" int32_t xe_call_words(const void* target, size_t count, const void* const* words);

// The landing routines: entered directly by a caller with its arguments, they call
// xe_landing(registers, stack) with the six register words and the address of the first stack
// word, and return its answer to the caller. The two are the same code: the caller removes its
// stack arguments either way.
extern "C" ZK_API int32_t xe_entry_thunk();
extern "C" ZK_API int32_t xe_entry_thunk_pop();
extern "C" int32_t xe_landing(const void* const* registers, const void* const* stack);
// What the landing routines call; xe_landing unless a test substitutes its own.
using XeLandingFn = int32_t (*)(const void* const* registers, const void* const* stack);
extern "C" XeLandingFn xe_landing_target;

// An entry thunk: code that, when called, calls ld_thunk_resolve(slot) with every argument
// register (and al, and xmm0-7) preserved and then jumps to the address it answers, the caller's
// stack and return address untouched. The slot holds what the owner of the thunk stores there;
// it is null when the thunk is taken.
struct XeThunk {
  void* code;
  void** slot;
};
// Takes a free thunk; false when all are in use.
bool xe_thunk_alloc(XeThunk* out);
// Gives a thunk back by its code address; other addresses are ignored.
void xe_thunk_free(const void* code);
// The slot of a thunk by its code address, or null when it is not a thunk in use.
void** xe_thunk_slot(const void* code);
// What a thunk's trampoline calls.
extern "C" void* ld_thunk_resolve(void** slot);
// What the thunks call; ld_thunk_resolve unless a test substitutes its own.
using XeResolverFn = void* (*)(void** slot);
extern "C" XeResolverFn xe_thunk_resolver;

// Init hook (every thunk free; the handle tables made, xehandle.h) and tidy hook (the handle
// tables freed; thunks may outlive a run).
void xe_thunk_init();
void xe_thunk_tidy(ThreadContext* ctx);

#endif  // __ASSEMBLER__
