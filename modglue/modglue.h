// The binding layer every compiled module links (libmodglue.a, whole): the module's entry at load
// and unload, its information record and entry-name table (weak defaults a module may replace),
// the registration with the run-time loader on the first entry of one of its programs, and the
// lazy binding of the run-time entries the module calls.
//
// A module calls a run-time entry by its own name; ZK_BIND_STUB(name) defines, once per module,
// a hidden stub of that name that jumps through a cell. The first call resolves the cell from the
// run-time library the layer locates (or the object library for names starting with OOP) and
// publishes it atomically; later calls jump straight through it. The stub keeps every argument
// register and the caller's stack, so it stands for an entry of any signature. No code is
// patched and no memory is both writable and executable.
#pragma once

#include <cstdint>

#include "cobmodule.h"

// A program's first entry (data not yet initialised): registers the module with the run-time
// loader once, then initialises the program's data; answers what the initialisation answers.
extern "C" __attribute__((visibility("hidden"))) int op_dll_program_init(
    void* header, unsigned char* data, uint32_t size, uint32_t offset,
    const unsigned char* values, int fill, void* code);

// The binding cell of a stub: the entry's address once bound, and the entry's name.
struct ZkBindCell {
  void* target;
  const char* name;
};

// Defines the hidden stub `name` and its cell. Use each name once per module, at namespace scope.
#define ZK_BIND_STUB(name)                                          \
  asm(".pushsection .data.zkbind." #name ",\"aw\",@progbits\n"      \
      ".p2align 3\n"                                                \
      "zk_bind_cell_" #name ":\n"                                   \
      "  .quad 0\n"                                                 \
      "  .quad zk_bind_name_" #name "\n"                            \
      ".popsection\n"                                               \
      ".pushsection .rodata.zkbind." #name ",\"a\",@progbits\n"     \
      "zk_bind_name_" #name ": .asciz \"" #name "\"\n"              \
      ".popsection\n"                                               \
      ".pushsection .text.zkbind." #name ",\"ax\",@progbits\n"      \
      ".p2align 4\n"                                                \
      ".globl " #name "\n"                                          \
      ".hidden " #name "\n"                                         \
      ".type " #name ", @function\n" #name ":\n"                    \
      "  .cfi_startproc\n"                                          \
      "  movq zk_bind_cell_" #name "(%rip), %r11\n"                 \
      "  testq %r11, %r11\n"                                        \
      "  jz 1f\n"                                                   \
      "  jmp *%r11\n"                                               \
      "1:\n"                                                        \
      "  leaq zk_bind_cell_" #name "(%rip), %r11\n"                 \
      "  jmp zk_bind_slow\n"                                        \
      "  .cfi_endproc\n"                                            \
      ".size " #name ", .-" #name "\n"                              \
      ".popsection\n")
