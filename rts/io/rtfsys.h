// Text streams of the file-system switch: a minimal stand-in over plain POSIX files.
//
// Owns FsTextStream records, each the only owner of its open file; a stream is freed by
// rt_fsys_fclose and by nothing else. The driver table, driver search and handle checks of the
// full switch are not built yet: every name is served by the one POSIX driver here. Locks: none;
// a stream is used by one thread at a time.
#pragma once

#include <cstddef>

#include "rts/core/rtexport.h"

struct stat;
struct FsTextStream;

// 0 when name exists (info, when not null, receives its stat(2) data); 19 when it does not.
extern "C" ZK_API int rt_fsys_stat(const char* name, struct stat* info);

// Opens a text stream. mode: "r" or "w", each alone or followed by "b" (binary: carriage returns
// are kept) or "+" (update). "w" creates the file owner-only or truncates it. Returns the stream,
// or null for a bad mode, a file that cannot be opened, or no memory.
extern "C" ZK_API FsTextStream* rt_fsys_fopen(const char* name, const char* mode);

// Reads one line of at most size - 1 bytes into buffer and ends it with a zero byte: stops after
// a line feed (kept); carriage returns are dropped unless the stream is binary; a Ctrl-Z (26)
// that is the last byte of the file is removed. Returns buffer, or null at end of file when
// nothing was read (and for size below 1).
extern "C" ZK_API char* rt_fsys_fgets(FsTextStream* stream, char* buffer, int size);

// Reads up to count items of size bytes; returns the number of whole items read.
extern "C" ZK_API size_t rt_fsys_fread(void* buffer, size_t size, size_t count,
                                       FsTextStream* stream);

// Closes the file and frees the stream; a null stream is ignored.
extern "C" ZK_API void rt_fsys_fclose(FsTextStream* stream);
