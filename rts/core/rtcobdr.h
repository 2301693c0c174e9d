// Names along the COBDIR directory list: "$COBDIR/name" for the file-system switch, opening such a
// name through the drivers that claim "$COBDIR" (the mapped-name driver walks the list), and
// finding in which listed directories a file exists.
//
// Owns nothing but two blocks of each thread's run-time area: the 260-byte name buffer (tag 194,
// the area's buffer word) and the found-path list (tag 195, the area's array word), made on first
// use, replaced or reused by the thread's next call and freed with the area.
// Locks: none of its own; the switch takes its list monitor while drivers are matched.
#pragma once

#include <cstddef>

#include "cobinstal.h"

// The size of a name buffer of rt_cobdir_get.
inline constexpr size_t kCobdirBufferSize = 260;

// Writes "$COBDIR" (expand: the directory the first claiming driver's translate slot gives for
// "$COBDIR", with the mapped-name driver the first listed directory some driver claims; "$COBDIR"
// when the driver has no translate slot; empty when no driver claims it), then name appended as a
// path component, into buffer (kCobdirBufferSize bytes), or into the calling thread's buffer when
// buffer is null (no memory is the fatal run-time error 105). Returns the buffer, or null when the
// result would not fit it.
// (rt_cobdir_get, declared in cobinstal.h.)

// Opens name below $COBDIR as a text stream (mode as rt_fsys_fopen takes it) through each driver
// that claims "$COBDIR" in turn, the mapped-name driver trying each listed directory. Returns the
// stream, or null. With path_out (kCobdirBufferSize bytes), stores the directory that served the
// open joined with name.
// (rt_cobdir_open, declared in cobinstal.h.)

// Looks in each COBDIR directory, through the drivers' stat, for name with suffix (joined as
// gp_fname_join joins a base and an extension; suffix may be empty or null). Without all: the
// first path where it exists, in the calling thread's buffer. With all: every such path, in list
// order, joined by ";", in the thread's list block (grown in steps of 260 bytes; no memory is the
// fatal run-time error 105), valid until the thread's next call. Null when it exists nowhere.
// (rt_cobdir_find_file, declared in cobinstal.h.)
