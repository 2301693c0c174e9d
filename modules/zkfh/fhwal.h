// A file system for SQLite over the process's default one that writes the frames of each commit
// to the WAL with one system call instead of two per page (a frame's header, then its page).
//
// Frames are gathered in memory and written out, whole, by the write that ends a commit (the
// page after a frame header that carries the database size), so a commit is in the WAL file
// before SQLite publishes it to readers or returns it to the caller: a process killed after an
// update returned leaves it there, as before. Gathered frames also go out before any other use
// of the WAL (a read, a sync, a size, a truncation, a control, the close) and once they reach a
// bound; a write elsewhere in the file goes out after them, or into them when it lies within.
// A failed write keeps the frames gathered and answers its error to that operation, so SQLite
// never reads or commits over frames that are not in the file. Other files pass through.
#pragma once

// The name of the file system over the current default one (made and registered once per
// default, never made the default itself); null when it cannot be made.
const char* fh_wal_vfs();
