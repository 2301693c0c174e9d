// Locks between opens of one file: the open lock (shared by every open, exclusive for an exclusive
// open) and record locks. All are open-file-description locks set without waiting, so they hold
// between processes and between two opens of one process, and the kernel drops them with the last
// descriptor of the open, when the process dies too.
//
// Where they lie: sequential files lock a byte of the data file itself, beyond any data. Indexed
// and relative files lock a companion lock file beside the database, never a descriptor of the
// database: closing one would drop SQLite's own locks of the process. In the lock file a record
// lock is the byte at the record's number; the open lock is a byte beyond any record number.
//
// A lock fd belongs to one open; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "standins/zkfh/fhfile.h"

// The byte of the open lock; record numbers stay below it.
constexpr off_t kFhOpenByte = INT64_MAX - 1;

// Takes the open lock on fd, exclusive or shared. Answers ok, kFhLocked (9/065) when another open
// stands in the way (any open for an exclusive one, an exclusive one for a shared one),
// kFhDenied when fd was not opened for writing and an exclusive lock was asked, or the errno.
FhResult fh_lock_open(int fd, bool exclusive);

// Opens the lock file of the database at path (path + "-lock", beside the file the path resolves
// to), creating it owner-only if it is missing; never follows a link, never waits, and takes only
// a regular file of this user (else kFhDenied). *fd is -1 and the answer ok when the lock file is
// missing and cannot be made in a directory we may not write: a shared open then takes part in no
// locks. *read_only tells a lock file this user may only read: it shows others' locks but holds
// none.
FhResult fh_lock_file_open(const std::string& path, int* fd, bool* read_only);

// Takes the record lock at number for this open. Answers ok (also when this open holds it
// already), kFhRecordLocked when another open holds it, or the errno.
FhResult fh_lock_record(int fd, uint64_t number);

// Whether another open holds the record lock at number; any_record: at any number.
FhResult fh_record_held(int fd, uint64_t number, bool any_record, bool* held);

// Releases every record lock of this open; the open lock stays.
void fh_unlock_records(int fd);
