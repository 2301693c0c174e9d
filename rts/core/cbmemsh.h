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
