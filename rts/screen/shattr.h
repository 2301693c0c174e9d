// Attributes and colours of the screen images (the layouts are in cobterm.h): the attribute word,
// the built-in tables, the colour maps read from the device, the colour names, the attribute
// routines of raw terminal slots 22-30 and 32-38, and the 16 system attributes.
//
// Owns every table an image holds and the saved tables no image holds. Invariants: a table is held
// by at most one image (its home); a saved table lives until it is restored, its image is freed or,
// replaced on its image, its record is closed (it waits on the process-wide homeless list, which
// names its record); a table with saves has one number in the second handle table, taken out before
// the table is freed; a number is restored only by a thread whose current record saved it; the
// built-in tables are constant and never installed (images hold heap copies). A private copy's use
// counts and free count agree: the free count is the number of counts that are 0.
//
// Locks: the routines run under the caller's lock record lock (the record's monitor, recursive for
// its holder); the homeless list's lock is a leaf taken inside it, and the handle table's own lock
// inside that.
#pragma once

#include <cstdint>

#include "cobterm.h"

struct ThreadContext;

inline constexpr uint32_t kAttrShared = 0x01;
inline constexpr uint32_t kAttrSystemLoaded = 0x08;
inline constexpr uint32_t kAttrAllocatable = 0x40;
inline constexpr uint32_t kAttrMapsDue = 0x80;
inline constexpr uint32_t kAttrDbcsRebuild = 0x100;

// Init hook: puts the attribute procedures in slots 22-30 and 32-38 of the raw terminal table.
void shattr_init();

// The table a new image of the record gets: a copy of the built-in table its selector names (an
// unknown selector: table 0); null without memory.
AttributeTable* shattr_image_table(uint32_t selector);
// Makes table the image's. A null table installs nothing (0). Otherwise the replaced table is freed
// unless it is saved, and the result is 1.
int shattr_table_install(ScreenImage* image, AttributeTable* table);
// Frees the image's table with its colour maps (its saves' numbers first) and clears the field.
void shattr_table_release(ScreenImage* image);
// Frees the saved tables of the record that no image holds, their numbers first (at close).
void shattr_homeless_free(TerminalRecord* record);
// Frees the record's colour-name list and buffer.
void shattr_names_free(TerminalRecord* record);

// Reads the device colours into the table's colour map (run-time error 105 without memory) and, in
// a double-byte code page, rebuilds the words of a table that asks for it.
void sh_maps_build(ThreadContext* ctx, TerminalRecord* record, AttributeTable* table);
// Makes the current image's table ready for a slot: screen entered, maps built, and, when change is
// set, a private copy made of a saved or shared table (kept as it is when no copy can be had).
AttributeTable* shattr_prepare(ThreadContext* ctx, bool change);

// The system-attribute indices of the caller's screen out of and into a 16-byte area.
void sh_colours_set(const uint8_t* area);
// The index of the current table whose word is the word, else the nearest word's index.
uint8_t sh_attr_index(ThreadContext* ctx, uint32_t word);
// The word rotated left by 8 bits.
inline uint32_t sh_attr_rotate(uint32_t word) { return (word << 8) | (word >> 24); }
// The word with its missing colours filled (background black, foreground white).
uint32_t sh_attr_normalise(uint32_t word);
