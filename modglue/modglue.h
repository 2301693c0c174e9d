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

#include <cstddef>
#include <cstdint>

#include "cobmodule.h"

// A program's first entry (data not yet initialised): registers the module with the run-time
// loader once, then initialises the program's data; answers what the initialisation answers.
extern "C" __attribute__((visibility("hidden"))) int op_dll_program_init(
    void* header, unsigned char* data, uint32_t size, uint32_t offset,
    const unsigned char* values, int fill, void* code);

// The windowed start-up values (instance, previous instance, command tail, show state) as a
// module written for the windowed entry asks for them. A Linux process is a console program: they
// are the process's own. The instance starts as the module's own handle.
// Sets the values from the process: the main program's handle, the command line after its first
// word and the blanks that follow, show state 1.
extern "C" __attribute__((visibility("hidden"))) void gp_winmain_args_init();
// Copies the four values out (each pointer may be null), first running gp_winmain_args_init when
// the instance is null; a tail never read yet is read from the process. Answers 0.
extern "C" __attribute__((visibility("hidden"))) int32_t gp_winmain_args_get(
    void** instance, void** previous, char** tail, int32_t* show);
// The instance value, after gp_winmain_args_init when it is null.
extern "C" __attribute__((visibility("hidden"))) void* gp_instance_get();
// Keeps the four values (a null instance: the main program's handle), then runs program through
// the run time's windowed main entry with instance as passed; ends the run unit.
extern "C" __attribute__((visibility("hidden"), noreturn)) void gp_winmain(
    void* instance, void* previous, char* tail, int32_t show, const void* program,
    const void* config, size_t config_length);
// gp_winmain without a configuration.
extern "C" __attribute__((visibility("hidden"), noreturn)) void gp_winmain_call(
    void* instance, void* previous, char* tail, int32_t show, const void* program);

// The binding cell of a stub: the entry's address once bound, and the entry's name.
struct ZkBindCell {
  void* target;
  const char* name;
};

// Binds cell: resolves the entry it names in the run-time library (or the object library) and
// publishes it; answers the entry's address. The stubs call it on their first call; a module that
// keeps a cell of its own calls it directly.
extern "C" void* ow_rts_bind(ZkBindCell* cell);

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
