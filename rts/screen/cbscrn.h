// The COBOL screen and keyboard routines (CBL_CLEAR_SCR ... CBL_SCR_RESTORE, coblines, cobcols,
// declared in cobterm.h) and their transfer engine sh_scr_rw, which the call-by-number routines
// use too.
//
// Owns the process-wide device read-back byte and the screen saves. A save is a heap record
// {first cell, cell count, block of count attribute words then count characters}; programs get an
// xe_handle_add number for it, never its address. Invariant: a save is on the live list exactly
// while its number is in the handle table, so a number is honoured once and a number this module
// did not hand out (or already took back) is never followed.
//
// Locks: every routine holds the caller's lock record lock for writing while it works; the save
// list's mutex is a leaf taken inside it (the handle table's lock inside that). The read-back byte
// is shared by all threads without a lock.
#pragma once

#include <atomic>
#include <cstdint>

struct ThreadContext;

// Transfer types of sh_scr_rw.
enum : int32_t {
  kScrReadChars = 0,
  kScrWriteChars = 1,
  kScrReadAttrs = 2,
  kScrWriteAttrs = 3,
  kScrFillSpaces = 4,
  kScrFillDefault = 5,
  kScrFillChar = 6,
  kScrFillAttr = 7,
  kScrReadbackOff = 8,
  kScrReadbackOn = 9,
  kScrReadWords = 16,
  kScrWriteWords = 17,
  kScrFillWord = 135,
  kScrWriteCharsOnly = 136,
};

// 1 while every transfer first reads its run back from the device (console operation 27) and
// shows its change with mode 0 instead of -1. 1 at start.
extern std::atomic<uint8_t> sh_device_readback;

// Moves count cells from first of the current image (sh_enter with the program's write mode) to
// or from buffer by type. The run is cut to the image; a run empty after the cut answers -1
// (types 8 and 9 touch no cell and always answer 0). Read types fill the buffer; write types
// change the image and show the run. Answers 0 or -1. Run-time error 164 naming x"B7" for a type
// not listed above. Caller holds the lock record lock.
int32_t sh_scr_rw(ThreadContext* ctx, int32_t type, int32_t first, int32_t count, uint8_t* buffer);
// Stores the attribute-table index of each of count attribute words from first, one byte each;
// a run of equal words is looked up once.
void sh_attr_indices(ThreadContext* ctx, uint8_t* buffer, int32_t first, int32_t count);
// The position-based worker: -1 when row or column is off the screen; otherwise sh_scr_rw from
// row x columns + column with the big-endian length. With length_out, the length is written back
// cut to the cells left from the first cell (never below 0). Caller holds the lock record lock.
int32_t cbscrn_rw(ThreadContext* ctx, const uint8_t* position, uint8_t* buffer, uint8_t* length, int32_t type,
                  bool length_out);
// Tidy hook: frees the saves never restored.
void cbscrn_tidy(ThreadContext* ctx);
