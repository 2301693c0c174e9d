# Machine-level call routines (x86-64 System V). See xethunk.h.
#
# Owns: xe_call_words, the landing routines xe_entry_thunk and xe_entry_thunk_pop, the machine
# parts of the dynamic call _zKldyn (see ldfindp.h) and of CHAIN xe_chain (see xechain.h), and
# the entry thunk table (XE_THUNK_COUNT trampolines in read-execute text, one 8-byte slot each in
# .bss, and the common stub they jump to). No code is generated or modified at run time.
#
# Trampoline i starts at xe_thunk_table + i * XE_THUNK_STRIDE and is
#     lea xe_thunk_slots + 8 * i (%rip), %r11 ; jmp xe_thunk_common
# padded with int3. r11 is scratch at a call in this ABI, so carrying the slot in it costs the
# caller nothing.
#
# Every routine carries call-frame information so that an exception thrown below it unwinds
# through it. The routines that call out keep a frame pointer, so the CFA is rbp + 16 however
# far the stack pointer moves. The cells and the routines called through (xe_landing_target,
# xe_thunk_resolver, ld_dyn_landing, xe_chain_landing) are hidden, which keeps the rip-relative
# references and the direct calls valid in the shared library.

#include "rts/loader/xethunk.h"
#include "rts/loader/xeresolve.inc"

	.hidden	xe_landing_target
	.hidden	xe_thunk_resolver
	.hidden	ld_dyn_landing
	.hidden	xe_chain_landing

	.text

# int32_t xe_call_words(const void* target, size_t count, const void* const* words)
# Words past the sixth are copied from the highest down, so the stack is touched page by page
# in order however many there are.
	.p2align 4
	.globl	xe_call_words
	.hidden	xe_call_words
	.type	xe_call_words, @function
xe_call_words:
	.cfi_startproc
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	movq	%rdi, %r10		# target
	movq	%rsi, %rax		# count
	movq	%rdx, %r11		# words
	cmpq	$6, %rax
	jbe	.Lcw_registers
	leaq	-6(%rax), %rcx		# words on the stack
	leaq	15(,%rcx,8), %rdx
	andq	$-16, %rdx		# keeps rsp 16-byte aligned (it is after the push)
	subq	%rdx, %rsp
.Lcw_copy:
	movq	40(%r11,%rcx,8), %rdx	# words[6 + rcx - 1]
	movq	%rdx, -8(%rsp,%rcx,8)
	decq	%rcx
	jnz	.Lcw_copy
.Lcw_registers:
	# Only the words that exist are read; rsi and rdi last, as rax holds the count.
	cmpq	$6, %rax
	jb	1f
	movq	40(%r11), %r9
1:	cmpq	$5, %rax
	jb	2f
	movq	32(%r11), %r8
2:	cmpq	$4, %rax
	jb	3f
	movq	24(%r11), %rcx
3:	cmpq	$3, %rax
	jb	4f
	movq	16(%r11), %rdx
4:	cmpq	$2, %rax
	jb	5f
	movq	8(%r11), %rsi
5:	cmpq	$1, %rax
	jb	6f
	movq	(%r11), %rdi
6:	xorl	%eax, %eax		# no vector registers, for a variadic target
	call	*%r10
	leave
	.cfi_def_cfa %rsp, 8
	ret
	.cfi_endproc
	.size	xe_call_words, .-xe_call_words

# The landing routines and _zKldyn share one body: spill the six argument registers and call
# target(registers, first stack argument). At entry the first stack argument is just above the
# return address, which after the push of rbp is rbp + 16. The answer in rax goes back as it is.
	.macro	SPILL_AND_CALL target:vararg
	.cfi_startproc
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	subq	$48, %rsp		# six words: rsp stays 16-byte aligned
	movq	%rdi, (%rsp)
	movq	%rsi, 8(%rsp)
	movq	%rdx, 16(%rsp)
	movq	%rcx, 24(%rsp)
	movq	%r8, 32(%rsp)
	movq	%r9, 40(%rsp)
	movq	%rsp, %rdi
	leaq	16(%rbp), %rsi
	call	\target
	leave
	.cfi_def_cfa %rsp, 8
	ret
	.cfi_endproc
	.endm

# xe_entry_thunk, xe_entry_thunk_pop: call xe_landing_target.
	.p2align 4
	.globl	xe_entry_thunk
	.type	xe_entry_thunk, @function
	.globl	xe_entry_thunk_pop
	.type	xe_entry_thunk_pop, @function
xe_entry_thunk:
xe_entry_thunk_pop:
	SPILL_AND_CALL *xe_landing_target(%rip)
	.size	xe_entry_thunk, .-xe_entry_thunk
	.size	xe_entry_thunk_pop, .-xe_entry_thunk_pop

# int32_t _zKldyn(const char* name, void** cell, ...): calls ld_dyn_landing. The entry's first
# four words arrive in rdx, rcx, r8 and r9, the rest on the caller's stack. A jump to the entry
# would leave them two places off, and stack words cannot be moved down in the caller's frame,
# so the entry is called anew with a vector of the words.
	.p2align 4
	.globl	_zKldyn
	.type	_zKldyn, @function
_zKldyn:
	SPILL_AND_CALL ld_dyn_landing
	.size	_zKldyn, .-_zKldyn

# xe_chain(...): the CHAIN routine, entered in place of the target with the target's argument
# words; calls xe_chain_landing with them, which leaves by the run time's unwind and never
# comes back here. The unwind passes through this frame by its call-frame information.
	.p2align 4
	.globl	xe_chain
	.type	xe_chain, @function
xe_chain:
	SPILL_AND_CALL xe_chain_landing
	.size	xe_chain, .-xe_chain

# The common stub of the entry thunks; r11 holds the slot: resolves it through
# xe_thunk_resolver and jumps to the answer.
	.p2align 4
	.type	xe_thunk_common, @function
xe_thunk_common:
	RESOLVE_AND_JUMP *xe_thunk_resolver(%rip)
	.size	xe_thunk_common, .-xe_thunk_common

# The trampoline table. Each trampoline only jumps, so one frame description (the CFA is rsp + 8,
# the return address at the CFA - 8) holds for every instruction of the table.
	.p2align 4
	.globl	xe_thunk_table
	.hidden	xe_thunk_table
	.type	xe_thunk_table, @function
xe_thunk_table:
	.cfi_startproc
	.set	.Lxe_index, 0
	.rept	XE_THUNK_COUNT
	leaq	xe_thunk_slots + 8 * .Lxe_index(%rip), %r11
	jmp	xe_thunk_common
	.p2align 4, 0xcc
	.set	.Lxe_index, .Lxe_index + 1
	.endr
	.cfi_endproc
	.size	xe_thunk_table, .-xe_thunk_table
	.if	XE_THUNK_STRIDE != 16
	.error	"the trampolines are aligned to 16 bytes"
	.endif

# xe_store_fpu_double(double* out): stores the floating-point result of the call just made (still
# in xmm0) at out.
	.text
	.p2align 4
	.globl	xe_store_fpu_double
	.type	xe_store_fpu_double, @function
xe_store_fpu_double:
	.cfi_startproc
	movsd	%xmm0, (%rdi)
	ret
	.cfi_endproc
	.size	xe_store_fpu_double, .-xe_store_fpu_double

	.bss
	.p2align 3
	.globl	xe_thunk_slots
	.hidden	xe_thunk_slots
	.type	xe_thunk_slots, @object
	.size	xe_thunk_slots, XE_THUNK_COUNT * 8
xe_thunk_slots:
	.zero	XE_THUNK_COUNT * 8

	.section .note.GNU-stack,"",@progbits
