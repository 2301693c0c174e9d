// Locks between opens of one file: the open lock (shared by every open, exclusive for an exclusive
// open) and record locks. All are open-file-description locks set without waiting, so they hold
// between processes and between two opens of one process, and the kernel drops them with the last
// descriptor of the open, when the process dies too.
//
// Where they lie: sequential files lock a byte of the data file itself, beyond any data. Indexed
// and relative files lock a companion lock file beside the database, never a descriptor of the
// database: closing one would drop SQLite's own locks of the process. In the lock file a record
// lock is the byte at the record's number; the open lock lies on two bytes beyond any record
// number.
//
// An exclusive open whose descriptor may write takes one write lock over both bytes of the open
// lock, the shared byte and the alone byte: granted or refused whole, it leaves nothing in
// between for another open to meet. A shared open holds a read lock on the shared byte, which
// such an exclusive lock refuses and is refused by.
//
// An exclusive open whose descriptor may only read (an exclusive input open of a sequential
// file) cannot write-lock. To hold the file alone all the same, it marks the alone byte with a
// read lock, then looks for other opens' marks on either byte; a shared open, once it holds its
// byte, looks for such a mark on the alone byte. Finding one, an open takes its own mark back and
// is refused.
//
// Every open decides inside the open gate: a flock(2) lock over the whole file (flock works on a
// descriptor that may only read, and is held apart from the byte locks), taken before the first
// mark and given back after the last look or take-back. Two opens' decisions thus never overlap:
// the later one meets the earlier one's locks only when that open was granted, so of two opens
// that cannot stand together exactly one is granted, and no open is refused for a mark that is
// then taken back. The gate is held for a few calls only; an open that finds it taken tries again
// after a short pause, for at most fh_db_busy_ms (a foreign program may hold a flock on the file),
// and then answers 9/065. Where the file system offers no flock (it fails otherwise than "taken"),
// the open decides without the gate, as a handler without it does: of two such racing opens at
// least one then sees the other, and both may be refused.
//
// A lock fd belongs to one open; nothing here keeps state.
//
// Record locks are tested only while another open may hold one. The lock file's first bytes hold
// a count of the opens that may hold record locks, mapped by every open: an open counts itself in
// before it takes its first record lock and out at its close, and a plain read tests for another
// open's lock only while the count shows someone other than itself. An open counts itself in
// before it locks and a reader looks at the count after it read the record, so a read that saw no
// one ran before the lock. A process killed while counted leaves the count too high: opens then
// test as before, until an open that holds the file alone sets it back to zero.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "modules/zkfh/fhfile.h"

// The bytes of the open lock: the shared byte and the alone byte above it; record numbers stay
// below both.
constexpr off_t kFhOpenByte = INT64_MAX - 2;
constexpr off_t kFhAloneByte = kFhOpenByte + 1;

// Takes the open lock on fd, exclusive or shared, inside the open gate; fd may be open for reading
// only, or for writing only. Answers ok, kFhLocked (9/065) when another open stands in the way
// (any open for an exclusive one, an exclusive one for a shared one) or the gate stays taken past
// its bound (fd then holds nothing), or the errno. May sleep briefly while the gate is taken.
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

// Releases the record lock at number of this open (nothing when it holds none there).
void fh_unlock_record(int fd, uint64_t number);

// Releases every record lock of this open; the open lock stays.
void fh_unlock_records(int fd);

// The count of opens that may hold record locks, mapped from the lock file fd (fhlock.h's head).
// A lock file this user may only read is mapped for reading, and one too short to hold the count
// is not mapped (count() then answers "someone may").
class FhLockers {
 public:
  FhLockers() = default;
  FhLockers(const FhLockers&) = delete;
  FhLockers& operator=(const FhLockers&) = delete;
  ~FhLockers() { unmap(); }
  // Maps the count of lock file fd; alone: this open holds the file alone, so the count is zero.
  void map(int fd, bool alone);
  // Counts this open in, once, before its first record lock.
  void count_in();
  // Whether an open other than this one may hold a record lock.
  bool others() const;
  // Counts this open out, and unmaps.
  void unmap();

 private:
  uint32_t* word_ = nullptr;
  bool writable_ = false;
  bool counted_ = false;
};
