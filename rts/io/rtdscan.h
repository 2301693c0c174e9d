// Directory scans: CBL_DIR_SCAN_START, _READ and _END for COBOL programs, and the scan functions
// of the call-by-number routine x"91" (first entry, next entry, end, single look-up) with their
// handle table, and x"91"'s disk-space query. Both kinds of scan run on the file-system switch's
// directory scans (rt_fsys_dir_scan).
//
// Owns every DirScanHandle (on the list of open scans from start to end) and the x"91" handle
// table with the driver scans stored in it. Invariants: a handle given out by CBL_DIR_SCAN_START
// is on the list until CBL_DIR_SCAN_END unlinks it, and no handle is used unless it is found on
// the list; a table slot holds a live driver scan or is free and on the free chain; slot 0 is never
// handed out, so a handle of 0 means no scan; no index above 0xFFFF is handed out.
// Locks: the list monitor guards the list; a read holds it for reading across the driver call, so
// that an end on another thread cannot free the handle under it. The table monitor guards the
// table; driver scans run outside it. Either monitor may be held when the file-system switch's
// list monitor or the heap lock is taken, never the other way round. Before the init hook makes
// the monitors the process has one thread and both are used unlocked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobdscan.h"

struct ThreadContext;

// --- x"91" ---------------------------------------------------------------------------------------
//
// Entry records: byte 0 the attribute bits (read-only 0x1, hidden 0x2, system 0x4, directory 0x10,
// archive 0x20); bytes 1-2 the DOS time and 3-4 the DOS date of the last write in local time (both
// 0 when it has no DOS form); bytes 5-8 the low 32 bits of the size, big-endian; from byte 9 the
// entry's name in COBOL form, ended by a space. Only the first entry_size bytes of the area are
// written: a name that does not fit gets a space in its first byte.
// Handles: 2 bytes, big-endian.

// Starts a scan of the COBOL name field (up to 259 characters, ended by a space), selecting by the
// attribute bits. Returns 0 with the handle set and the first entry written; 1 when nothing
// matches and 2 on error (the name cannot be converted or parsed, no driver scans it, or no handle
// index is left), both without taking a handle. Takes the table monitor; may allocate.
int ow_dscan_first(uint8_t* handle, const char* name_field, uint8_t attributes, uint8_t* entry,
                   size_t entry_size);
// Writes the scan's next entry: 0; 1 when there are no more (the scan is ended and the handle
// set to 0); 2 for an unknown or free handle, or a failing scan.
int ow_dscan_next(uint8_t* handle, uint8_t* entry, size_t entry_size);
// Ends the scan and sets the handle to 0: 0, or 2 when the driver's end failed. An unknown or free
// handle is 2 and stays as it is.
int ow_dscan_end(uint8_t* handle);
// The first entry of a scan that is ended at once: the first-entry result when it is not 0, else
// the end's.
int ow_dscan_find_one(const char* name_field, uint8_t attributes, uint8_t* entry,
                      size_t entry_size);

// The disk-space query: for the volume of the current directory (there are no drives; byte 1 of
// the block, the drive letter, is not read), bytes 0-3 get the free bytes the caller may use and
// bytes 4-7 the size of the volume, big-endian, each 0xFFFFFFFF when larger. Returns 0, or 3 when
// the volume cannot be queried.
int ow_disk_free_space(uint8_t* block);

// Init hook (makes both monitors) and tidy hook (ends every open scan of either kind, frees the
// table, destroys the monitors).
void rt_dscan_init();
void rt_dscan_tidy(ThreadContext* ctx);
