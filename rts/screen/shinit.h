// Terminal records, screen images and the start and close of a screen (the layouts are in
// cobterm.h, shared with the console module).
//
// Owns the default record (one per process, a character-stream tty until started) and the
// emergency cell: the console table of the last record started, whose restore operation puts the
// device back when the process ends without its tidy.
//
// A record is initialised (tty table, open count 0), started (raw table, open count 1, primary
// image, own look-ahead, console open) and closed (tty table again; its console table is kept, so
// a later start opens the console again without handing the record to the module again). Every
// image holds room for at least 7920 cells and for the whole screen it was made for; its room is
// (characters - attributes) / 4 cells.
//
// Locks: a record's lock (a monitor, recursive for its holder) serialises the screen calls of the
// threads using it; sh_terminal_start takes the lock record's lock for writing. Device updates run
// inside the thread's critical run-time section. Binding the console module takes
// sh_context_monitor (cbscrcxt.h) inside the record lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobterm.h"

struct ThreadContext;

inline constexpr uint32_t kImageMinCells = 7920;

// Zeroes the record, stores the mode flags (bit 0: character-stream tty), picks its table and
// creates its lock. A failed lock creation leaves the record without a lock (unlocked use).
void sh_terminal_init(TerminalRecord* record, uint32_t mode);
// The process's default record.
TerminalRecord* sh_terminal_default();
// Frees the record's colour-name buffer and destroys its lock.
void sh_terminal_free(TerminalRecord* record);

// The thread's screen block, made when missing (the key must exist).
ScreenThreadBlock* sh_screen_block(ThreadContext* ctx);
// True while screen blocks can be had: the screen key exists and is not deleted.
bool sh_screen_usable();
// The calling thread's current record.
inline TerminalRecord* sh_current(ThreadContext* ctx) { return sh_screen_block(ctx)->current; }

// sh_terminal_start, then the primary image made current (sh_image_select).
void sh_enter(ThreadContext* ctx, int from_program);
// Makes image current. With from_program and an active program, write mode and default attribute
// come from the innermost program's record; otherwise 0 and the record's own attribute.
void sh_image_select(ThreadContext* ctx, ScreenImage* image, int from_program);

// A new image for the record's screen size, filled from the device; run-time error 105 when no
// memory. The record's cell count becomes lines x columns.
ScreenImage* sh_image_alloc(ThreadContext* ctx, TerminalRecord* record, int no_output);
// Fills the image from the device (console operation 27) and clears its second plane.
void sh_image_load(ThreadContext* ctx, TerminalRecord* record, ScreenImage* image);
// Releases the image's mouse handle and attribute table, then the image.
void sh_image_free(ScreenImage* image, TerminalRecord* record);
// Cells an image has room for.
inline uint32_t sh_image_capacity(const ScreenImage* image) {
  return static_cast<uint32_t>((image->characters - reinterpret_cast<uint8_t*>(image->attributes)) / 4);
}

// Shows count cells from first of the current image on the device (count 0 places the cursor),
// unless the image's no-output byte is set; a debugger asking for display events is told first.
void sh_update_region(ThreadContext* ctx, int32_t first, int32_t count, int32_t mode);
// Scrolls the device's lines top..bottom by count; when the console asks for it, the range is
// repainted from the image.
void sh_device_scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count);
void sh_device_scroll_down(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count);

// Closes the calling thread's current record (console closed, images and look-ahead freed).
void sh_terminal_close(ThreadContext* ctx);
// The tidy hook: the default record current, every screen context removed, the record closed.
void sh_tidy(ThreadContext* ctx);

// Look-ahead blocks: a new zero block (error 105 when no memory); the current record's look-ahead
// back to its own block; a block freed.
KeyLookahead* sh_keyahead_alloc();
void sh_keyahead_reset(ThreadContext* ctx);
void sh_keyahead_free(KeyLookahead* block);

// Puts the device back at once (console operation 41 of the last started record's table). For
// paths that end the process without the tidy; async-signal-safe.
void sh_terminal_emergency();
