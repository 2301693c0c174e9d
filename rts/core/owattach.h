// The library's attachment to a process: the attach and detach steps, and the start and stop of
// the operating-system layer.
//
// Owns the OS-layer lock (guards the one-time set-ups of the layer), the library directory and
// the attached and refused flags.
#pragma once

#include <atomic>
#include <cstdint>

#include "rts/core/owsync.h"

// Set when the library found the single-threaded run time already in the process: it then does
// not come into service and every entry fails.
extern std::atomic<bool> rt_library_refused;
// 1 once the library has been attached as a shared library.
extern std::atomic<uint32_t> rt_library_attached;

// The full directory of the library file with its trailing "/", or null before attach.
const char* rt_library_dir();

// The OS-layer lock; usable once ow_start has run.
OsCritSec* ow_layer_lock();

// Starts the OS layer once: its locks, the thread-key facility and the thread-record key.
void ow_start();
// Stops it again: the reverse of ow_start, plus the init lock.
void ow_stop();

// The process attach and detach steps (run by the library's constructor and destructor).
void rt_library_attach();
void rt_library_detach();
