// The run unit's shared-memory segment: one mapped file per run unit that every process of the run
// unit maps at its own address, with a heap of blocks, a tree of named pointers, an 80-byte user
// area and the list of the processes that use it. Every link inside is a 32-bit byte offset from
// the segment start (0: none), in native byte order:
//
//   0   offset of the newest process record      28  user area, 80 bytes
//   4   offset of the root of the name tree      108 first block
//   8   offset of the first free block (free blocks by data size, smallest first)
//   12  16 bytes, zero
//
// A block is a 16-byte header {16-bit state 0xBABE in use or 0xDEAD free, 16 bits unused, 32-bit
// data size (a multiple of 4), next and previous free block (while free)} and its data; the blocks
// tile the segment from 108 to its end. A name node is the data of a block {offset of the value,
// left subtree (lower names), right subtree, the name and a zero byte}; a process record the data
// of a 16-byte block {next record, process id, 0, 0}. Tree and record links name data, free-list
// links name block headers.
//
// Offsets come from other processes: every one is checked against the segment before use, and a
// bad one ends the operation with status 200.
//
// Owns this process's mapping, the module lock (an RtMutex: the process-local half of the
// segment's lock, and the guard of the once-per-process open) and the offset of this process's
// record. Lock order: the module lock, then the file lock, then nothing else but the heap's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobmem.h"

struct ThreadContext;

// The segment file of a run unit: "/dev/shm/ZKSHM.<uid>.<run-unit id as %08X>".
void cb_shmem_path(uint32_t run_unit_id, char* buffer, size_t size);

// Takes the segment's lock, opening the segment first when needed: false (no lock held) when it
// cannot be opened. For the routines below and for callers that must hold the segment still.
bool cb_shmem_lock();
void cb_shmem_unlock();
// This process's mapping of the segment, or null while it is not open.
unsigned char* cb_shmem_base(uint32_t* size);

// Init hook: installs CBL_ALLOC_SHMEM and CBL_FREE_SHMEM as the shared routines of the COBOL
// memory routines. Tidy hook: takes this process's record (and those of dead processes) off the
// segment, removes the segment file when no record is left, and unmaps it.
void cb_memsh_init();
void cb_memsh_tidy(ThreadContext* ctx);

// --- The segment's contents ----------------------------------------------------------------------

// The smallest segment; the segment size of the configuration is raised to it.
constexpr uint32_t kShmMinSegment = 8192;

// The operations the routines above apply under the segment's lock to the size bytes at base (a
// multiple of 4, at least kShmMinSegment). The bytes may hold anything a process of the run unit
// wrote: *damaged tells whether a bad offset ended the operation (the routines' status 200), and
// no operation reads or writes outside the bytes. None allocates or locks.
//
// Formats the segment: one free block after the header.
void cb_seg_format(unsigned char* base, uint32_t size);
// Allocates n bytes: their data offset, or 0 (full, or damaged).
uint32_t cb_seg_alloc(unsigned char* base, uint32_t size, uint32_t n, bool* damaged);
// Frees the block whose data start at data; one not in use is ignored.
void cb_seg_free(unsigned char* base, uint32_t size, uint32_t data, bool* damaged);
// Enters a process record of pid at the head of the list: its data offset, or 0 (full, or damaged).
uint32_t cb_seg_record_add(unsigned char* base, uint32_t size, uint32_t pid, bool* damaged);
// Takes off the list the record at data offset mine (0: none) and every record of a dead process.
// Answers the number of records left.
uint32_t cb_seg_drop_records(unsigned char* base, uint32_t size, uint32_t mine, bool* damaged);
// Sets the named pointer of name (a length byte and the characters) to value, making its node:
// 0, 157 no room, 200 damaged.
int cb_seg_name_put(unsigned char* base, uint32_t size, const unsigned char* name, uint32_t value);
// The value of the named pointer of name: 0, 118 not found, 200 damaged (a value outside the
// segment included).
int cb_seg_name_get(unsigned char* base, uint32_t size, const unsigned char* name, uint32_t* value);
