// The console-module layer: binding the console module's entry, opening a record's console, and
// one wrapper per console operation the run time uses.
//
// Owns the cached entry (bound once, under sh_context_monitor; cleared by the contexts' tidy hook
// because the loader's tidy unloads the module) and the name of the module asked for. This is a
// console program on Linux: only the console module is ever bound.
//
// Every wrapper works on the calling thread's current record. All but the close, show, scroll and
// cell wrappers start the terminal first, so no console operation reaches a record never started.
#pragma once

#include <cstdint>

#include "cobterm.h"

struct ThreadContext;

// Binds the module when the record has no console table yet, hands the record to it when it has
// none, then opens the console (operation 5), which stores columns and lines in size[0], size[1].
// Run-time error 164 naming the module path when the module or its entry is missing, or when its
// entry leaves no table.
int32_t op_console_open(ThreadContext* ctx, uint32_t* size);

const uint8_t* op_console_line_draw(ThreadContext* ctx);
const uint8_t* op_console_line_pairs(ThreadContext* ctx);
const uint8_t* op_console_graphics(ThreadContext* ctx);
const uint8_t* op_console_graphics2(ThreadContext* ctx);
const void* op_console_draw_chars(ThreadContext* ctx, int32_t* count);
void op_console_close(ThreadContext* ctx);
void op_console_resume(ThreadContext* ctx);
void op_console_suspend(ThreadContext* ctx);
int32_t opscreen_update_region(ThreadContext* ctx, int32_t first, int32_t count, uint8_t* characters,
                               uint32_t* attributes, int32_t column, int32_t row, int32_t mode);
int32_t opscreen_scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count);
int32_t opscreen_scroll_down(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count);
void op_console_beep(ThreadContext* ctx);
void op_console_op13(ThreadContext* ctx, void* block);
void op_console_op14(ThreadContext* ctx, void* block);
void op_console_op15(ThreadContext* ctx, void* block);
void op_console_adis(ThreadContext* ctx, int32_t word);
int32_t op_console_op17(ThreadContext* ctx);
int32_t op_console_op18(ThreadContext* ctx);
int32_t op_console_op19(ThreadContext* ctx);
int32_t op_console_read_key(ThreadContext* ctx, int32_t timeout);
void op_console_kbd_state(ThreadContext* ctx, uint16_t* state);
int32_t op_console_colour_count(ThreadContext* ctx, int32_t* count);
int32_t op_console_colour_value(ThreadContext* ctx, int32_t colour, uint16_t* rgb);
int32_t op_console_key_translate(ThreadContext* ctx, int32_t key);
int32_t op_console_kbd_table(ThreadContext* ctx);
void op_console_cells(ThreadContext* ctx, int32_t first, int32_t count, uint8_t* characters,
                      uint32_t* attributes, int32_t mode);

// Forgets the cached entry (the contexts' tidy hook).
void op_console_forget();

// Test seams: the module name asked for (default "cobconm"), and how often the module was bound.
extern const char* op_console_module_name;
extern int op_console_binds;
