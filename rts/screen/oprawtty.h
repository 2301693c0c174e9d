// The raw terminal's text and key slots (3-10 of op_rawtty_ops) and the scrolling of a screen
// image.
//
// The screen is the current image of the calling thread's current record: characters and attribute
// words are written into the image, and every change is sent to the device (sh_update_region),
// cell runs with mode -1, cursor placements with count 0 and mode 1. Teletype control characters
// are interpreted here. Keys come from the console module one word at a time (operation 20) and are
// delivered a byte at a time through the record's look-ahead in use: the character, and for an
// extended key 0 and then its scan code.
//
// Invariants: every store into the image stays inside its lines x columns cells; a cursor left past
// the line or below the screen by a caller is never written through. In a double-byte code page a
// lead byte and its trail byte stay together on one line.
//
// Holds no state of its own. Callers hold the lock record's lock (the COBOL-visible routines and
// the ACCEPT/DISPLAY entries take it); device updates take the thread's critical section inside
// sh_update_region.
#pragma once

#include <cstdint>

struct ThreadContext;

// Console operation 20 with the time-out (-1 wait, 0 do not wait): a key word other than -1 goes
// into the look-ahead in use with count 2; no key leaves it as it was.
void oprawtty_fill_key(ThreadContext* ctx, int32_t timeout);
// One key byte from the look-ahead in use, filled first with the time-out when it is empty: -1 no
// key; an extended key (character byte 0, or 0xE0 with a non-zero scan code) gives 0 and then its
// scan code; any other key its character, dropping the scan code.
int32_t oprawtty_take_key(ThreadContext* ctx, int32_t timeout);

// The teletype interpretation of one byte at the cursor: NUL and BEL ignored; BS back one column
// (not past 0); TAB to the next multiple of 8; LF down a line; FF clears every cell to a space with
// attribute 0 and shows the whole screen, cursor at 0, 0; CR to column 0. Every other byte is
// stored with the default attribute (unless write-mode bit 0 keeps the cell's attribute), shown,
// and the cursor advances, wrapping at the last column. A line advance on the scroll region's
// bottom line scrolls the region up one line.
void oprawtty_put_char(ThreadContext* ctx, uint8_t character);
// Copies length characters to the cells at the cursor (attributes as put_char), adds length to
// the cursor column without wrapping and shows the run. Callers keep the run within the line; a
// run reaching past the screen's last cell is cut there.
void oprawtty_put_run(ThreadContext* ctx, const uint8_t* text, int32_t length);

// Slot 3: reads a line with echo into buffer (length bytes). CR or LF ends it; BS erases the last
// character (both bytes of a double-byte pair); 255 erases the whole input; an extended key's scan
// code is dropped. Characters typed past the buffer are echoed but not stored. Answers the number
// of characters typed, at most length, or -2 when the console gives no key.
int32_t oprawtty_read_line(ThreadContext* ctx, char* buffer, int32_t length);
// Slot 4: writes text at the cursor with the control characters interpreted (LF as CR LF);
// answers length (0 for a length of 0 or less).
int32_t oprawtty_write(ThreadContext* ctx, const char* text, int32_t length);
// Slots 5 and 6: one key byte, waiting or with the caller's time-out; -1 for none.
int32_t oprawtty_read_key(ThreadContext* ctx);
int32_t oprawtty_read_key_timed(ThreadContext* ctx, int32_t timeout);
// Slot 7: writes one character as put_char does and places the device cursor.
void oprawtty_write_char(ThreadContext* ctx, int32_t character);
// Slot 8: the number of key bytes ready (0 or 2 after a look without waiting; 1 while a scan code
// is pending).
int32_t oprawtty_key_waiting(ThreadContext* ctx);
// Slot 10: with a time-out other than 0 and an empty look-ahead, waits up to the time-out for a
// key and keeps it. Answers 0.
int32_t oprawtty_wait_key(ThreadContext* ctx, int32_t timeout);

// Scrolls lines top..bottom of the current image up by count lines, in the image and on the
// device; the lines left behind become spaces with attribute 0 (write-mode bit 0) or the default
// attribute. Top below 0 is 0, bottom past the last line the last line; top after bottom, or a
// count of 0 or less, changes nothing; the shift is at most the region.
void sh_image_scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count);
// The same downwards: the first lines of the region are blanked.
void sh_scroll_down(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count);
// sh_enter with the program's write mode, sh_image_scroll_up, the device cursor placed.
void sh_scroll_up(ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count);
