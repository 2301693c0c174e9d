// Machine-level call routines: calling a procedure with a vector of argument words, the landing
// routines that turn a direct call into a call with an argument vector, and the entry thunks (a
// prebuilt table of trampolines in read-execute code whose targets live in read-write data).
//
// x86-64 System V: argument words go in rdi, rsi, rdx, rcx, r8, r9, then on the stack; the
// caller removes stack arguments. Every routine here carries unwind information, so the run
// time's unwind passes through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

struct ThreadContext;

// Calls target with count argument words (8 bytes each) and answers its 32-bit result.
extern "C" int32_t xe_call_words(const void* target, size_t count, const void* const* words);

// The landing routines: entered directly by a caller with its arguments, they call
// xe_landing(registers, stack) with the six register words and the address of the first stack
// word, and return its answer to the caller.
extern "C" ZK_API int32_t xe_entry_thunk();
extern "C" ZK_API int32_t xe_entry_thunk_pop();
extern "C" int32_t xe_landing(const void* const* registers, const void* const* stack);

// An entry thunk: code that, when called, calls ld_thunk_resolve(slot) with every argument
// register preserved and then jumps to the address it answers, the caller's stack and return
// address untouched. The slot holds what the owner of the thunk stores there.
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

// Init hook (the free list) and tidy hook.
void xe_thunk_init();
void xe_thunk_tidy(ThreadContext* ctx);
