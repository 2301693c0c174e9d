# Forwarding stubs (x86-64 System V). See xefwd.h.
#
# Owns the stubs and their cells (.bss, hidden). A stub loads its cell into r11 (scratch at a
# call, so the caller loses nothing) and jumps to it; an empty cell leaves the cell's address in
# r11 and jumps to its group's common stub, which saves the argument registers, asks the resolver
# and enters the answer as if the caller had called it. The stubs call nothing themselves, so one
# frame description (the CFA is rsp + 8) holds throughout each.

#include "rts/loader/xefwd.h"
#include "rts/loader/xeresolve.inc"

	.hidden	sv_forward_resolve
	.hidden	xml_forward_resolve
	.hidden	ld_int_forward_resolve

	.macro	FORWARD name, cells, index, common
	.text
	.p2align 4
	.globl	\name
	.type	\name, @function
\name:
	.cfi_startproc
	movq	\cells+8*\index(%rip), %r11
	testq	%r11, %r11
	jz	1f
	jmp	*%r11
1:	leaq	\cells+8*\index(%rip), %r11
	jmp	\common
	.cfi_endproc
	.size	\name, .-\name
	.endm

	.macro	COMMON name, resolver
	.text
	.p2align 4
	.type	\name, @function
\name:
	RESOLVE_AND_JUMP \resolver
	.size	\name, .-\name
	.endm

	COMMON	sv_forward_common, sv_forward_resolve
	COMMON	xml_forward_common, xml_forward_resolve
	COMMON	ld_int_forward_common, ld_int_forward_resolve

# The server-support routines (svdynind.cpp's table has the same order).
	FORWARD	zK_SERVER_LOAD, sv_forward_cells, 0, sv_forward_common
	FORWARD	CBL_ZK_DEREGISTER_MEM, sv_forward_cells, 1, sv_forward_common
	FORWARD	CBL_ZK_GET_AMODE, sv_forward_cells, 2, sv_forward_common
	FORWARD	CBL_ZK_GET_SIZE, sv_forward_cells, 3, sv_forward_common
	FORWARD	CBL_ZK_ZK_TO_NATIVE, sv_forward_cells, 4, sv_forward_common
	FORWARD	CBL_ZK_NATIVE_TO_ZK, sv_forward_cells, 5, sv_forward_common
	FORWARD	CBL_ZK_REGISTER_MEM, sv_forward_cells, 6, sv_forward_common
	FORWARD	CBL_ZK_SET_AMODE, sv_forward_cells, 7, sv_forward_common
	FORWARD	ZKPM, sv_forward_cells, 8, sv_forward_common
	FORWARD	_zKgZKPMgetlinear, sv_forward_cells, 9, sv_forward_common
	FORWARD	_zKgZKPMgetnative, sv_forward_cells, 10, sv_forward_common
	FORWARD	zK_xe_ZKPM_register, sv_forward_cells, 11, sv_forward_common
	FORWARD	zK_xe_ZKPM_info, sv_forward_cells, 12, sv_forward_common
	FORWARD	MVS_JOB_STEP_EXECUTION_MGR, sv_forward_cells, 13, sv_forward_common
	FORWARD	MVS_CONSOLE_IO, sv_forward_cells, 14, sv_forward_common
	FORWARD	MVS_CONTROL_BLOCK_INIT, sv_forward_cells, 15, sv_forward_common
	FORWARD	MVS_CONTROL_BLOCK_GET, sv_forward_cells, 16, sv_forward_common
	FORWARD	MVS_CONTROL_BLOCK_TERM, sv_forward_cells, 17, sv_forward_common

# The XML routines (svxml.cpp).
	FORWARD	CBL_XMLIO, xml_forward_cells, 0, xml_forward_common
	FORWARD	CBL_XMLIO_INTERFACE, xml_forward_cells, 1, xml_forward_common
	FORWARD	CBL_XMLPARSE_INTERFACE, xml_forward_cells, 2, xml_forward_common
	FORWARD	CBL_XMLPARSE_EXCEPTION, xml_forward_cells, 3, xml_forward_common

# The executor's entries (ldint1.cpp).
	FORWARD	_zKiD7B5, ld_int_forward_cells, 0, ld_int_forward_common
	FORWARD	zK_xe_onecycle, ld_int_forward_cells, 1, ld_int_forward_common
	FORWARD	_zKiD790, ld_int_forward_cells, 2, ld_int_forward_common
	FORWARD	cob_db_runquery, ld_int_forward_cells, 3, ld_int_forward_common

	.bss
	.p2align 3
	.globl	sv_forward_cells
	.hidden	sv_forward_cells
	.type	sv_forward_cells, @object
	.size	sv_forward_cells, XE_SV_FORWARD_COUNT * 8
sv_forward_cells:
	.zero	XE_SV_FORWARD_COUNT * 8
	.globl	xml_forward_cells
	.hidden	xml_forward_cells
	.type	xml_forward_cells, @object
	.size	xml_forward_cells, XE_XML_FORWARD_COUNT * 8
xml_forward_cells:
	.zero	XE_XML_FORWARD_COUNT * 8
	.globl	ld_int_forward_cells
	.hidden	ld_int_forward_cells
	.type	ld_int_forward_cells, @object
	.size	ld_int_forward_cells, XE_INT_FORWARD_COUNT * 8
ld_int_forward_cells:
	.zero	XE_INT_FORWARD_COUNT * 8

	.section .note.GNU-stack,"",@progbits
