// The file handler's core, shared by its file kinds: the outcome of an operation (an error index,
// an operating-system error or a direct "9"+binary status), the file's layout as the block gives
// it, the record exchange of one operation, and the interface every open file offers.
//
// The core knows nothing of the file control block or the run time: the module entry (zkfh.cpp)
// reads the block into these records, calls the file and turns the outcome into a file status.
// An open file is used by one operation at a time (the entry's lock, zkfh.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The error indexes of the status tables that the handler answers.
enum FhIndex : int {
  kFhOk = 0,
  kFhDupFollows = 1,    // "02": another record with this duplicates key follows or was written
  kFhLongLine = 2,      // "04": a line longer than the record area
  kFhEnd = 5,           // "10"
  kFhDuplicate = 8,     // "22"
  kFhNotFound = 9,      // "23"
  kFhDamaged = 11,      // "30"
  kFhMissing = 14,      // "35"
  kFhDenied = 15,       // "37"
  kFhLayout = 17,       // "39"
  kFhAlreadyOpen = 18,  // "41"
  kFhNotOpen = 19,      // "42"
  kFhNoRead = 20,       // "43"
  kFhBadLength = 21,    // "44"
  kFhNoPosition = 22,   // "46"
  kFhNotInput = 23,     // "47"
  kFhNotOutput = 24,    // "48"
  kFhNotIo = 25,        // "49"
  kFhLocked = 26,       // 9/065: the file is in use by another open
  kFhRecordLocked = 27, // 9/068: the record is locked by another open, or the database is held
  kFhOsError = 28       // the entry writes "9" and the error's number itself
};

// Run-time error numbers the handler answers directly as "9" + the number in binary.
enum FhRtsError : int {
  kFhUnserved = 107,    // an operation or device this handler does not serve
  kFhMissingArg = 181,  // a null name, record area or key definition
};

// The outcome of an operation: os_error (an errno) wins over rts_error, which wins over index.
struct FhResult {
  int index = kFhOk;
  int os_error = 0;
  int rts_error = 0;
  bool ok() const { return index == kFhOk && os_error == 0 && rts_error == 0; }
};
inline FhResult fh_index(int index) { return {index, 0, 0}; }
inline FhResult fh_os_error(int error) { return {kFhOsError, error, 0}; }
inline FhResult fh_rts_error(int code) { return {kFhOsError, 0, code}; }

// What an open asks beyond its mode.
struct FhOpenOptions {
  bool exclusive = false;     // hold the file alone: no other open before or while it stands
  bool unit_of_work = false;  // indexed and relative: updates wait for commit or rollback
};

enum FhOrganisation : int { kFhLineSequential = 0, kFhRecordSequential = 1, kFhIndexed = 2, kFhRelative = 3 };
enum FhOpenMode : int { kFhInput = 0, kFhOutput = 1, kFhInputOutput = 2, kFhExtend = 3 };

// One key: its components in the record, concatenated in order.
struct FhKeyPart {
  uint32_t offset;
  uint32_t length;
};
struct FhKey {
  bool duplicates = false;
  std::vector<FhKeyPart> parts;
  uint32_t length = 0;  // the sum of the parts
};

struct FhLayout {
  int organisation = kFhRecordSequential;
  uint32_t max_length = 0;
  uint32_t min_length = 0;
  bool variable = false;
  bool full_sync = false;      // indexed and relative: fsync every commit
  std::vector<FhKey> keys;     // indexed: key 0 the prime key
};

// The record exchange of one operation. area holds at least max_length bytes. length: the record
// length to write (variable records), the length read. number: relative record number (in and
// out), or the record's number for indexed files. key: the key of reference. lock: the read
// locks the record it delivers. skip_locked: reads next and previous pass over records another
// open holds.
struct FhRecord {
  unsigned char* area = nullptr;
  uint32_t length = 0;
  uint64_t number = 0;
  int key = 0;
  bool lock = false;
  bool skip_locked = false;
};

enum FhReadKind : int { kFhReadNext, kFhReadPrevious, kFhReadKeyed };
enum FhStartKind : int { kFhStartEqual, kFhStartNotGreater, kFhStartGreater, kFhStartNotLess };

// An open file. Each operation checks the open mode it needs; the entry has checked the block.
class FhFile {
 public:
  explicit FhFile(int mode) : mode_(mode) {}
  virtual ~FhFile() = default;
  virtual FhResult write(FhRecord& record) = 0;
  virtual FhResult rewrite(FhRecord& record) = 0;
  virtual FhResult remove(FhRecord& record) = 0;
  virtual FhResult read(FhReadKind kind, FhRecord& record) = 0;
  virtual FhResult start(FhStartKind kind, FhRecord& record) = 0;
  // Releases the file (a unit of work is committed first); the object is destroyed afterwards
  // whatever the answer.
  virtual FhResult close() = 0;
  // Releases every record lock of this open.
  virtual void unlock() {}
  // Ends the open's unit of work, if one is open: commit or roll back.
  virtual FhResult end_unit(bool /*commit*/) { return {}; }
  int mode() const { return mode_; }

 protected:
  // Answers the status of an operation that needs one of these modes (by bit), or kFhOk.
  FhResult need_mode(unsigned mode_bits, int index) const {
    return (mode_bits >> mode_) & 1u ? fh_index(kFhOk) : fh_index(index);
  }
  int mode_;
};
constexpr unsigned fh_mode_bit(int mode) { return 1u << mode; }

// Length of the record to write: the given length for variable records (0 when outside the
// bounds) and for lines (0 when empty or longer than the area; a line has no minimum, its trailing
// spaces are dropped anyway), the maximum for fixed records.
inline uint32_t fh_write_length(const FhLayout& layout, uint32_t given) {
  const bool line = layout.organisation == kFhLineSequential;
  if (!layout.variable && !line) return layout.max_length;
  const uint32_t least = line ? 1 : layout.min_length;
  return given >= least && given <= layout.max_length && given > 0 ? given : 0;
}

// Opens the file at path (device_fd >= 0: a standard stream instead, which takes part in no
// locks). Sequential organisations (fhseq.cpp) and indexed and relative ones (fhdb.cpp). Another
// open in the way gives kFhLocked and changes nothing: an output open empties the file only once
// its lock is granted.
FhResult fh_seq_open(const FhLayout& layout, const char* path, int device_fd, int mode,
                     const FhOpenOptions& options, std::unique_ptr<FhFile>* file);
FhResult fh_db_open(const FhLayout& layout, const char* path, int mode, const FhOpenOptions& options,
                    std::unique_ptr<FhFile>* file);
// How long an update waits for another connection's transaction to end before it answers 9/068,
// in milliseconds; taken at each open. A test seam shortens it.
extern int fh_db_busy_ms;
