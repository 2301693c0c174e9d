# The slow path of every binding stub (x86-64 System V). A stub whose cell is still empty jumps
# here with the cell in r11. Every register that can carry an argument is saved (al counts the
# vector registers of a variadic call), ow_rts_bind(cell) answers the target, the registers are
# restored and the target is entered with the caller's arguments, stack and return address, as if
# the caller had called it.

#include "rts/loader/xeresolve.inc"

	.hidden	zk_bind_slow
	.hidden	ow_rts_bind

	.text
	.p2align 4
	.globl	zk_bind_slow
	.type	zk_bind_slow, @function
zk_bind_slow:
	RESOLVE_AND_JUMP ow_rts_bind
	.size	zk_bind_slow, .-zk_bind_slow

	.section .note.GNU-stack,"",@progbits
