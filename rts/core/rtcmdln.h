// The command line of the process and the main entry of an executable program.
//
// The process command line is built from the process's argument words (a word holding a blank or
// tab is put in double quotes), copied once and cut into words in place; a second word in
// parentheses is a switch string and leaves the word vector. The command-line buffer (a 2-byte
// length, high byte first, then the text) is what ACCEPT FROM and DISPLAY UPON COMMAND-LINE use;
// the argument mode decides whether arguments come from the word vector (mode 0 counting the
// program name, mode 1 not) or from the words of the buffer (mode 2, entered when the buffer is
// written in mode 1).
//
// Owns: the command-line copy (tag 10011), the word vector (10012), the buffer control (209) and
// buffer (208), the application name (346). Locks: every routine that touches the state holds the
// command-line monitor for writing, except the start-up split, which runs on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobcmdln.h"
#include "rts/core/rtexport.h"

struct ThreadContext;

// The main entries, the launcher entry, cobcommandline and the argument routines are in
// cobcmdln.h. The main entry applies the configuration compiled in (or $COBDIR/cobol.gcf), then
// the queued switches.

// Initialises the run time, rebuilds the buffer from words 1 onward (and the main-program
// parameter record on first use), runs the one-shot callback; answers the buffer.
unsigned char* rt_cmdline_ensure();
// Sets the procedure the next rt_cmdline_ensure calls once.
void rt_cmdline_one_shot(void (*procedure)());
// value when the tunable command_line_linkage is on, else 0.
extern "C" ZK_API int32_t rt_cmds_flag_select(int32_t value);

// Access routines (and zK_rt_cmdline_read of cobcmdln.h).
extern "C" ZK_API int32_t rt_cmdline_read_changed(char* field, int32_t length, int32_t mode);
extern "C" ZK_API int32_t rt_cmdline_read_clear(char* field, int32_t length);
extern "C" ZK_API int32_t rt_cmdline_write(const char* text, int32_t length);
extern "C" ZK_API int32_t rt_cmdline_write_mark(const char* text, int32_t length);
extern "C" ZK_API void rt_cmdline_clear();
// Disables or enables DISPLAY UPON COMMAND-LINE (it starts enabled).
void rt_cmdline_write_disable(bool disabled);
extern "C" ZK_API int32_t rt_cmdline_arg_count_digits(char* field, int32_t length,
                                                      int32_t* status);

// The directory of the program name (at most 259 bytes, no separator; empty when none).
extern "C" ZK_API const char* rt_program_dir();
// Keeps a copy of the application name; answers its length, and its address in *copy.
extern "C" ZK_API int32_t rt_app_name_set(const char* name, const char** copy);

// Init hook: registers, when event list 0 fires, the command line of server run units: at a run
// unit's start (list 2, once per block) the process's command-line state is put aside and the
// run unit gets its own from its block (its command text split behind its program name, or its
// ready parameter list); at its end (list 3) the process's state comes back. A block with flag 1
// is left alone.
void rt_cmdline_event_hook();

// Hooks: the split at start-up and the monitor (init); the frees at tidy.
void rt_cmdline_init();
void rt_cmdline_monitor_init();
void rt_cmdline_tidy_words(ThreadContext* ctx);
void rt_cmdline_tidy_buffer(ThreadContext* ctx);
void rt_cmdline_tidy_monitor(ThreadContext* ctx);

// The largest command-line text the 2-byte length can hold.
inline constexpr size_t kCmdlineMax = 65535;
// The process command line built from argument words; false (with nothing stored) when its
// buffer text (the words after the first, blank-separated) would exceed kCmdlineMax bytes.
bool rt_cmdline_compose(const char* const* words, size_t count, char** out, size_t* length);
