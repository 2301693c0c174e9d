// The pipe driver (priority 31, flags 0x21): a name beginning "<", ">" or "|" runs the rest of the
// name as a command through /bin/sh -c; the file reads the command's standard output ("<"),
// writes its standard input (">"), or both ("|"). Its standard error is the process's.
//
// Also owns the one way the file drivers start a child on pipes (ow_spawn_piped, used by the
// device driver's printers too) and reap it (ow_child_reap).
//
// Owns every PipeHandle it allocates, with its kept pipe ends and its child, which close reaps.
// Invariants: every descriptor this module makes is close-on-exec, so that a child gets only the
// ends duplicated onto its standard input or output; a handle exists before its child starts, so
// that no failure can leave a child or a descriptor without an owner. Locks: none; a handle is
// used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "rts/io/rtfsys.h"

// Directions: bit 1 the file reads the child's standard output, bit 2 it writes its standard input.
inline constexpr uint32_t kPipeRead = 1;
inline constexpr uint32_t kPipeWrite = 2;

// An open pipe.
struct PipeHandle {
  FsHandle header;    // owpipefs_ops, the driver's static word, the last error
  uint32_t flags;     // always 1
  int write_fd;       // our end of the child's standard input, -1 none
  int read_fd;        // our end of the child's standard output, -1 none
  uint32_t direction; // kPipeRead, kPipeWrite or both
  pid_t child;
};

extern const FsDriverOps owpipefs_ops;

// Starts argv[0] (searched along PATH when search_path is set, else a path) with pipes for the
// directions asked: *read_fd gets our end of its standard output, *write_fd our end of its
// standard input (-1 for a direction not asked). Our ends are close-on-exec. 0 with *child set,
// else an errno value with nothing left open.
int ow_spawn_piped(const char* const* argv, bool search_path, uint32_t direction, int* read_fd,
                   int* write_fd, pid_t* child);
// Waits for a child started by ow_spawn_piped (through EINTR); its exit status, or -1.
int ow_child_reap(pid_t child);
// Reads until count bytes have come or the data end (EINTR retried): the bytes read, or -1 with
// errno when the first read failed. Later failures end the read with what came.
int32_t ow_read_full(int fd, void* buffer, uint32_t count);
// Writes all of buffer with SIGPIPE held off: count, 0 when the reader has gone (EPIPE), -1 with
// errno on another failure.
int32_t ow_write_pipe(int fd, const void* buffer, uint32_t count);

// Whether the reader of the pipe whose write end is fd has closed its end while bytes it never read
// remain in the pipe: what was written did not all reach it.
bool ow_pipe_left_unread(int write_fd);

// Init hook (registers the driver) and tidy hook (deregisters it).
void owpipefs_init();
void owpipefs_tidy(ThreadContext* ctx);
