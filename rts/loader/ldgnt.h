// Generated-code files: the loader format that reads a compiled program kept as a COFF object
// (extension "gnt", machine word 0x0329 with option bits) into one block of low code memory,
// relocates it, binds its external symbols, creates its program record and registers its entries;
// their cancel (logical: the image stays; physical: it goes); and the listing of a file's entry
// names without keeping the program.
//
// Owns each program's image (a low code block: code sections and the stubs read-execute, the
// other sections read-write, never both), its entry block (on the program record's owner list,
// whose destructor takes the entries out of the table) and the common data blocks (low storage,
// kept for the process: other programs may share them). Invariants: every patched place, with
// its width, lies in its section; an entry of the block is in the table only while its program
// is registered; the record's image, entry block and main entry belong to one load.
//
// Locks: a load runs inside the disk search (the format-list monitor held for reading) and takes
// the entry-table monitor only through the module entry table, so that other threads wait for a
// program being registered; the program monitor is made and held for writing until the
// registration ends. Cancel runs under the entry-table lock its caller holds; it takes the
// save-area monitor and then the program monitor.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

struct FsStatInfo;
struct LoadProbe;
struct ProgramHeader;
struct ThreadContext;

// Init hook (init 107): registers the type-code format ("GNT", ld_gnt_type_check) and the
// extension format ("gnt", ld_gnt_header_check), both loaded by ld_gnt_load, at priority 16, or
// 32 when the tunable program_search_intgnt is set.
void ld_gnt_register_format();
// Unlinks the two formats registered by the init hook (for a search that must see only its own).
void ld_gnt_unregister_format();

// The type-code checker: records RTS error 211 (with request flag kLoadRequestTypeErrors as
// status 2, else only when no error is set yet); never claims the file.
int ld_gnt_type_check(ThreadContext* ctx, LoadProbe* probe, uint32_t half, uint32_t unused);
// The extension checker: header word 1 holds the file's bytes 0-3 big-endian, so the machine word
// is bytes 0-1 and the section count bytes 2-3, both little-endian. Claims machine 0x0329,
// 0x032D, 0x0339, 0x033D, 0x03AD or 0x03BD with 1 to 4 sections.
int ld_gnt_header_check(ThreadContext* ctx, LoadProbe* probe, uint32_t header1, uint32_t header2);
// Loads the candidate through the probe's open handle (never by path, so library members load
// alike) and closes it. Answers 1 with the main entry in probe->found; 0 with status 2 and the RTS
// error: 105 no memory (image, tables, record), 120 empty string table, 123 unknown relocation
// type, 165 old layout, 198 unreadable, unmarked or malformed file (any offset, index, extent or
// patched place outside the file, its tables or its section; a 32-bit value that does not fit),
// or a clash of an entry name. With the thread's listing request set, the image and its name
// list are left in the loader area instead and the answer is 0 with error 198. A clash with a
// program another thread is registering answers that program's entry and drops this image.
int ld_gnt_load(ThreadContext* ctx, LoadProbe* probe, const FsStatInfo* unused);

// The image-keeping hook another subsystem installs: asked at a physical cancel whether to keep
// the image (non-zero keeps it; only the main entry then leaves the table). Null: never kept.
using GntKeepHook = int (*)(ThreadContext* ctx, ProgramHeader* header);
extern GntKeepHook ld_gnt_keep_hook;

// The routines patched code calls through relocation types 0x4004-0x400A: internal error 200
// (types 0x4004, 0x4006, 0x400A) and RTS error 165 (0x4005).
extern "C" [[noreturn]] void ld_gnt_bad_code();
extern "C" [[noreturn]] void ld_gnt_old_code();
