# Machine-level call routines (x86-64 System V). See xethunk.h.
	.section .note.GNU-stack,"",@progbits
