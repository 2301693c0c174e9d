// Indexed and relative files, one SQLite database per file (WAL mode, synchronous NORMAL, or
// FULL when the block asks for it).
//
// Tables:
//   meta     one row: organisation, max_length, min_length, variable, keys (the key layout,
//            compared with the block's at every open; see encode_keys).
//   records  relative: recno INTEGER PRIMARY KEY, data BLOB.
//            indexed: WITHOUT ROWID, clustered on the prime key k0 (BLOB); recno, the record's
//            number given at write and kept for its life, a unique column; data BLOB; per
//            alternate key i a column ki with an index (unique without duplicates), and with
//            duplicates a sequence column si, so that equal keys read back in the order they were
//            written or rewritten with that value: (ki, si) is unique and ordered.
// Keys are fixed-length BLOBs, so SQLite's comparison (memcmp) is the byte order COBOL expects.
//
// Each update is one statement, committed before the operation returns; an open with a unit of
// work instead keeps its updates in one transaction, begun at its first update, until the entry
// ends the unit (commit or rollback) or the file closes (commit). SQLite may end that transaction
// on its own (a full disk or an I/O error rolls it back): the open keeps its own mark of the
// unit, so every later update of that unit, and its commit, answers the failure instead of
// beginning a new unit behind the program's back; a rollback answers "00". A killed process leaves the
// committed updates only: the next open recovers through SQLite's WAL. A writer that finds the
// database held by another connection's transaction waits at most fh_db_busy_ms and then answers
// 9/068 (an open 9/065), so nothing blocks for ever.
//
// Locks between opens (fhlock.h) lie on the companion lock file: the open lock is taken before
// SQLite sees the database (an output open drops the tables only once it holds the file alone);
// a read that meets a record another open holds answers 9/068 with that record in the area and
// keeps its position, so that reading again meets it again; rewrites and deletes of such a record
// answer 9/068 too. The lock file is closed after the database, so the open holds it to the end.
//
// No update is lost between a read and its lock, or between a lock test and a write: a locking
// read reads the record again once its lock is granted (the record as it stands under the lock;
// one deleted meanwhile is read past), and a rewrite or delete holds the record's lock for the
// length of its statement, or, in a unit of work, until the unit ends, since until then others
// still read the record as it was. The open keeps the numbers it holds, so that its own locks are
// neither taken twice nor dropped by an update. A record this open deletes outside a unit gives
// up its lock with it: its number may be given to a new record, which must come unlocked.
//
// The position for
// sequential reads is the current record's key (and sequence). Reads share one read transaction
// while the database is unchanged (see "The snapshot shared by reads"), and a read next or
// previous steps the query of the read before it while that transaction stands; once another
// commit has come, the next read queries afresh from the position's key, so another process's
// insert or delete never derails a read next. Prepared statements are kept per open file.
//
// Checkpoints are passive and come once the WAL has grown by a bound, and at the close of an open
// that left a long WAL (see "Checkpoints"); an open that holds the file alone keeps SQLite's locks
// for its whole length.
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "modules/zkfh/fhfile.h"
#include "modules/zkfh/fhlock.h"
#include "modules/zkfh/fhos.h"
#include "modules/zkfh/fhwal.h"

namespace {

// The queries of a sequential or keyed read on one key, by what they look for.
enum Query : int {
  kFirst,        // the first record
  kLast,         // the last record
  kAfter,        // the first after the position (key, sequence)
  kBefore,       // the last before the position
  kAtOrAfter,    // the position's record, else the first after it
  kAtOrBefore,
  kKeyEqual,     // by key value only: the first equal
  kKeyNotGreater,  // the last not greater
  kKeyGreater,   // the first greater
  kKeyNotLess,   // the first not less
  kQueryCount
};

FhResult sqlite_result(sqlite3* db, int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return {};
    case SQLITE_CONSTRAINT: return fh_index(kFhDuplicate);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return fh_index(kFhDamaged);
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return fh_index(kFhRecordLocked);  // an open turns it into kFhLocked
    case SQLITE_PERM:
    case SQLITE_READONLY: return fh_index(kFhDenied);
    case SQLITE_NOMEM: return fh_os_error(ENOMEM);
    case SQLITE_FULL: return fh_os_error(ENOSPC);
    case SQLITE_CANTOPEN: return fh_index(kFhMissing);
    default: {
      const int error = db ? sqlite3_system_errno(db) : 0;
      return fh_os_error(error != 0 ? error : EIO);
    }
  }
}

// The key layout as stored: per key a duplicates byte, the component count (2 bytes), then per
// component offset and length (4 bytes each), all big-endian.
std::string encode_keys(const FhLayout& layout) {
  std::string s;
  auto put = [&s](uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  for (const FhKey& key : layout.keys) {
    put(key.duplicates ? 1 : 0, 1);
    put(static_cast<uint32_t>(key.parts.size()), 2);
    for (const FhKeyPart& part : key.parts) {
      put(part.offset, 4);
      put(part.length, 4);
    }
  }
  return s;
}

}  // namespace

int fh_db_busy_ms = 5000;

namespace {

class DbFile final : public FhFile {
 public:
  DbFile(const FhLayout& layout, int mode, const FhOpenOptions& options)
      : FhFile(mode), layout_(layout), options_(options) {
    relative_ = layout.organisation == kFhRelative;
    const size_t keys = relative_ ? 1 : layout.keys.size();
    reads_.assign(kQueryCount * keys, nullptr);
    follows_.assign(2 * keys, nullptr);
    rereads_.assign(keys, nullptr);
  }
  ~DbFile() override { release(); }

  // Opens (create: creates or empties) the database at path, once the open lock is granted (an
  // output open holds the file alone).
  FhResult open(const char* path, bool create) {
    if (!create) {
      // A missing file gets no lock file.
      struct stat info{};
      if (stat(path, &info) != 0) return errno == ENOENT ? fh_index(kFhMissing) : fh_os_error(errno);
    }
    const bool exclusive = create || options_.exclusive;
    bool read_only = false;
    if (FhResult r = fh_lock_file_open(path, &lock_fd_, &read_only); !r.ok()) return r;
    // Only a reader may go on without holding locks: any other open would take part in none.
    if ((lock_fd_ < 0 || read_only) && (exclusive || mode_ != kFhInput)) return fh_index(kFhDenied);
    if (lock_fd_ >= 0) {
      if (FhResult r = fh_lock_open(lock_fd_, exclusive); !r.ok()) return r;
      lockers_.map(lock_fd_, exclusive);
    }
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create) {
      // Created here, owner-only and never through a link, so SQLite only ever opens it.
      const int fd = fh_os.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) fh_os.close(fd);
      else if (errno != EEXIST) return errno == EACCES ? fh_index(kFhDenied) : fh_os_error(errno);
      flags |= SQLITE_OPEN_NOFOLLOW;
    } else if (access(path, W_OK) != 0 && mode_ == kFhInput) {
      flags = SQLITE_OPEN_READONLY;
    }
    int rc = sqlite3_open_v2(path, &db_, flags, fh_wal_vfs());
    if (rc != SQLITE_OK) {
      FhResult r = sqlite_result(db_, rc);
      return r.index == kFhMissing ? fh_index(kFhDenied) : r;
    }
    // A write-protected file is opened read-only without a word: an open for writing is refused.
    if (flags != SQLITE_OPEN_READONLY && mode_ != kFhInput && sqlite3_db_readonly(db_, "main") == 1) {
      return fh_index(kFhDenied);
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, fh_db_busy_ms);
    // An open that holds the file alone keeps SQLite's locks from its first transaction to its
    // close, and its WAL index in its own memory: no other connection can be there to share them.
    alone_ = exclusive && flags != SQLITE_OPEN_READONLY;
    std::string pragmas = alone_ ? "PRAGMA locking_mode=EXCLUSIVE; " : "";
    pragmas += "PRAGMA journal_mode=WAL; PRAGMA synchronous=";
    pragmas += layout_.full_sync ? "FULL;" : "NORMAL;";
    if (flags != SQLITE_OPEN_READONLY) {
      if (FhResult r = exec(pragmas.c_str()); !r.ok()) return r;
    }
    // Pages of the file's first 64 MB are read through a mapping, which costs no copy (a larger
    // mapping makes every open and close slower); the cache holds 32 MB at most, taken as pages
    // are read.
    exec("PRAGMA mmap_size=67108864; PRAGMA cache_size=-32768");
    sqlite3_wal_hook(db_, checkpoint_hook, this);
    const FhResult r = create ? create_tables() : check_meta();
    if (r.ok() && flags != SQLITE_OPEN_READONLY && !alone_) watch_changes();
    return r;
  }

  FhResult write(FhRecord& record) override {
    end_snapshot();
    return noted(write_row(record));
  }
  FhResult rewrite(FhRecord& record) override {
    end_snapshot();
    return noted(rewrite_row(record));
  }
  FhResult remove(FhRecord& record) override {
    end_snapshot();
    return noted(remove_row(record));
  }

  FhResult write_row(FhRecord& record) {
    if (FhResult r = need_mode(fh_mode_bit(kFhOutput) | fh_mode_bit(kFhExtend) | fh_mode_bit(kFhInputOutput),
                               kFhNotOutput);
        !r.ok()) {
      return r;
    }
    const uint32_t length = fh_write_length(layout_, record.length);
    if (length == 0) return fh_index(kFhBadLength);
    if (FhResult r = begin_update(); !r.ok()) return r;
    sqlite3_stmt* st;
    if (relative_) {
      const bool after_highest = record.number == 0;
      st = after_highest ? prepare(write_next_, "INSERT INTO records(recno, data) VALUES("
                                                "(SELECT coalesce(max(recno), 0) + 1 FROM records), ?2) "
                                                "RETURNING recno")
                         : prepare(write_, "INSERT INTO records(recno, data) VALUES(?1, ?2) RETURNING recno");
      if (!st) return error();
      if (!after_highest) sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(record.number));
    } else {
      st = prepare_made(write_, [this] { return insert_sql(); });
      if (!st) return error();
      bind_keys(st, record.area);
    }
    sqlite3_bind_blob(st, 2, record.area, static_cast<int>(length), SQLITE_STATIC);
    int rc = sqlite3_step(st);
    bool duplicate_follows = false;
    if (rc == SQLITE_ROW) {
      record.number = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
      for (size_t i = 1; i < layout_.keys.size(); ++i) {
        if (layout_.keys[i].duplicates && sqlite3_column_int64(st, static_cast<int>(i)) > 1) {
          duplicate_follows = true;
        }
      }
      rc = sqlite3_step(st);
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return sqlite_result(db_, rc);
    return fh_index(duplicate_follows ? kFhDupFollows : kFhOk);
  }

  FhResult rewrite_row(FhRecord& record) {
    if (FhResult r = need_mode(fh_mode_bit(kFhInputOutput), kFhNotIo); !r.ok()) return r;
    const uint32_t length = fh_write_length(layout_, record.length);
    if (length == 0) return fh_index(kFhBadLength);
    Hold hold;
    if (FhResult r = hold_record(record, &hold); !r.ok()) return r;
    const FhResult r = rewrite_held(record, length);
    settle(hold, r.ok() || r.index == kFhDupFollows, false);
    return r;
  }

  FhResult rewrite_held(FhRecord& record, uint32_t length) {
    if (FhResult r = begin_update(); !r.ok()) return r;
    sqlite3_stmt* st;
    if (relative_) {
      st = prepare(rewrite_, "UPDATE records SET data = ?2 WHERE recno = ?1 RETURNING recno");
      if (!st) return error();
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(record.number));
    } else {
      st = prepare_made(rewrite_, [this] { return update_sql(); });
      if (!st) return error();
      bind_keys(st, record.area);
    }
    sqlite3_bind_blob(st, 2, record.area, static_cast<int>(length), SQLITE_STATIC);
    int rc = sqlite3_step(st);
    bool found = false;
    std::vector<sqlite3_int64> sequences(layout_.keys.size());
    if (rc == SQLITE_ROW) {
      found = true;
      record.number = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
      for (size_t i = 1; i < layout_.keys.size(); ++i) {
        sequences[i] = sqlite3_column_int64(st, static_cast<int>(i));
      }
      rc = sqlite3_step(st);
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return sqlite_result(db_, rc);
    if (!found) return fh_index(kFhNotFound);
    // "02" when another record keeps the value of a duplicates key this record now has.
    for (size_t i = 1; i < layout_.keys.size(); ++i) {
      if (!layout_.keys[i].duplicates) continue;
      std::string sql = "SELECT 1 FROM records WHERE k" + std::to_string(i) + " = ?1 AND s" +
                        std::to_string(i) + " <> ?2 LIMIT 1";
      sqlite3_stmt* other = nullptr;
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &other, nullptr) != SQLITE_OK) return error();
      key_bytes(static_cast<int>(i), record.area, &scratch_);
      sqlite3_bind_blob(other, 1, scratch_.data(), static_cast<int>(scratch_.size()), SQLITE_STATIC);
      sqlite3_bind_int64(other, 2, sequences[i]);
      rc = sqlite3_step(other);
      sqlite3_finalize(other);
      if (rc == SQLITE_ROW) return fh_index(kFhDupFollows);
      if (rc != SQLITE_DONE) return sqlite_result(db_, rc);
    }
    return {};
  }

  FhResult remove_row(FhRecord& record) {
    if (FhResult r = need_mode(fh_mode_bit(kFhInputOutput), kFhNotIo); !r.ok()) return r;
    Hold hold;
    if (FhResult r = hold_record(record, &hold); !r.ok()) return r;
    const FhResult r = remove_held(record);
    settle(hold, r.ok(), true);
    return r;
  }

  FhResult remove_held(FhRecord& record) {
    if (FhResult r = begin_update(); !r.ok()) return r;
    sqlite3_stmt* st = prepare(delete_, relative_ ? "DELETE FROM records WHERE recno = ?1"
                                                  : "DELETE FROM records WHERE k0 = ?1");
    if (!st) return error();
    if (relative_) {
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(record.number));
    } else {
      key_bytes(0, record.area, &scratch_);
      sqlite3_bind_blob(st, 1, scratch_.data(), static_cast<int>(scratch_.size()), SQLITE_STATIC);
    }
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return sqlite_result(db_, rc);
    return sqlite3_changes(db_) == 0 ? fh_index(kFhNotFound) : FhResult{};
  }

  // A record another open holds is met, not delivered: 9/068 with it in the area, the position
  // as before; with skip_locked, reads next and previous pass over it instead.
  FhResult read(FhReadKind kind, FhRecord& record) override {
    if (FhResult r = need_mode(fh_mode_bit(kFhInput) | fh_mode_bit(kFhInputOutput), kFhNotInput); !r.ok()) {
      return r;
    }
    fresh();
    saved_ = pos_;
    for (;;) {
      const FhResult r = read_one(kind, record);
      if (!r.ok() && r.index != kFhDupFollows) return r;
      bool gone = false;
      const FhResult claim = claim_record(record, &gone);
      if (gone) {
        pos_ = saved_;  // deleted, or moved off its key, before the lock: read from where we were
        drop_cursor();
        continue;
      }
      if (claim.ok()) return r;
      if (claim.index != kFhRecordLocked || kind == kFhReadKeyed || !record.skip_locked) {
        pos_ = saved_;
        drop_cursor();
        return claim;
      }
    }
  }

  FhResult read_one(FhReadKind kind, FhRecord& record) {
    if (kind == kFhReadKeyed) {
      if (FhResult r = check_key(record.key); !r.ok()) return r;
      set_key_from(record);
      return fetch(record.key, kKeyEqual, record, true, kFhNotFound);
    }
    const bool forward = kind == kFhReadNext;
    if (!pos_.valid) return fh_index(pos_.ended ? kFhEnd : kFhNoPosition);
    Query q;
    if (pos_.at_start) q = forward ? kFirst : kLast;
    else if (pos_.pending) q = forward ? kAtOrAfter : kAtOrBefore;
    else q = forward ? kAfter : kBefore;
    if (pos_.at_start && !forward) {
      pos_ = {};
      pos_.ended = true;
      return fh_index(kFhEnd);
    }
    if (q == (forward ? kAfter : kBefore) && cursor_.st && cursor_.key == pos_.key && cursor_.forward == forward) {
      // The cursor stands on the position in the snapshot the reads share: its next row is the
      // one a query from the position would find.
      sqlite3_stmt* st = cursor_.st;
      const int rc = cursor_.peeked != 0 ? cursor_.peeked : sqlite3_step(st);
      return take(st, rc, pos_.key, forward ? kAfter : kBefore, record, forward, kFhEnd);
    }
    return fetch(pos_.key, q, record, forward, kFhEnd);
  }

  FhResult start(FhStartKind kind, FhRecord& record) override {
    if (FhResult r = need_mode(fh_mode_bit(kFhInput) | fh_mode_bit(kFhInputOutput), kFhNotInput); !r.ok()) {
      return r;
    }
    fresh();
    drop_cursor();
    if (FhResult r = check_key(record.key); !r.ok()) return r;
    set_key_from(record);
    static constexpr Query kQueries[] = {kKeyEqual, kKeyNotGreater, kKeyGreater, kKeyNotLess};
    FhRecord probe = record;
    probe.area = nullptr;  // a start moves the position only
    FhResult r = fetch(record.key, kQueries[kind], probe, kind != kFhStartNotGreater, kFhNotFound);
    if (pos_.valid) pos_.pending = true;
    return r.index == kFhDupFollows ? FhResult{} : r;
  }

  FhResult close() override {
    end_snapshot();
    const FhResult r = end_unit(true);
    // An open that left a long WAL copies it into the database before it goes, as the last
    // connection's close does of itself: with another open still there the WAL would otherwise
    // stay, and every later read would look its pages up in it. A short one stays for the next
    // checkpoint, so that a close after a few updates costs no copy and no sync.
    if (wal_frames_ >= kCloseCheckpointFrames && db_ && !alone_) {
      sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    release();
    return r;
  }

  // The locks of records this open's unit of work has updated stay until the unit ends.
  void unlock() override {
    if (lock_fd_ < 0) return;
    if (unit_held_.empty()) {
      fh_unlock_records(lock_fd_);
      held_.clear();
      return;
    }
    for (auto it = held_.begin(); it != held_.end();) {
      if (unit_held_.count(*it)) {
        ++it;
        continue;
      }
      fh_unlock_record(lock_fd_, *it);
      it = held_.erase(it);
    }
  }

  // The entry releases the open's record locks afterwards (unlock).
  FhResult end_unit(bool commit) override {
    end_snapshot();
    unit_held_.clear();
    const bool in_unit = in_unit_;
    in_unit_ = false;
    const FhResult lost = lost_;
    lost_ = {};
    if (!db_) return {};
    if (sqlite3_get_autocommit(db_)) {
      // Ended under us: nothing of the unit stands, which a rollback asked for and a commit not.
      return in_unit && commit ? unit_lost(lost) : FhResult{};
    }
    const FhResult r = exec(commit ? "COMMIT" : "ROLLBACK");
    if (!r.ok() && !sqlite3_get_autocommit(db_)) exec("ROLLBACK");  // a failed commit leaves nothing open
    return r;
  }

 private:
  struct Position {
    bool valid = false;
    bool ended = false;     // not valid because a read reached the end
    bool at_start = false;  // before the first record (after the open)
    bool pending = false;   // after a start: the record at the position comes first
    int key = 0;
    std::vector<unsigned char> value;  // the current record's key
    sqlite3_int64 number = 0;          // relative: the record number; else the sequence
  };

  // --- The snapshot shared by reads ---
  //
  // Outside a unit of work, consecutive reads and starts share one read transaction, held between
  // operations, for as long as the database stays as it was: SQLite publishes every commit in
  // the header of its WAL index (the -shm file), which this open finds mapped and compares with
  // the header it saw before the transaction began. The header is copied before the transaction
  // begins, so a commit in between counts as a change. Any update, unit and close of this open
  // ends the transaction first. An open that holds the file alone needs no header: only it can
  // change the file. Without either every read runs on its own.

  // Before a read or start: ends a snapshot the database has left, and begins one if none is held.
  void fresh() {
    if (snapshot_ && !unchanged()) end_snapshot();
    if (snapshot_ || !(wal_header_ || alone_) || in_unit_ || !sqlite3_get_autocommit(db_)) return;
    if (wal_header_) copy_header(seen_);
    sqlite3_stmt* st = prepare(begin_, "BEGIN");
    if (!st) return;
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    snapshot_ = rc == SQLITE_DONE;
  }

  // Ends the held read transaction and the cursor on it.
  void end_snapshot() {
    drop_cursor();
    if (!snapshot_) return;
    snapshot_ = false;
    if (sqlite3_get_autocommit(db_)) return;
    sqlite3_stmt* st = prepare(commit_, "COMMIT");
    const int rc = st ? sqlite3_step(st) : SQLITE_ERROR;
    if (st) sqlite3_reset(st);
    if (rc != SQLITE_DONE && !sqlite3_get_autocommit(db_)) exec("ROLLBACK");
  }

  void drop_cursor() {
    if (cursor_.st) sqlite3_reset(cursor_.st);
    cursor_ = {};
  }

  static constexpr size_t kWalHeaderWords = 12;  // the first copy of the WAL index header
  static constexpr int kWalRegionBytes = 32768;  // SQLite maps its WAL index in regions of this size

  void copy_header(uint32_t* out) const {
    for (size_t i = 0; i < kWalHeaderWords; ++i) out[i] = __atomic_load_n(wal_header_ + i, __ATOMIC_ACQUIRE);
  }
  // Compared word by word as read, without a copy: this runs before every read.
  bool unchanged() const {
    if (!wal_header_) return alone_;
    for (size_t i = 0; i < kWalHeaderWords; ++i) {
      if (__atomic_load_n(wal_header_ + i, __ATOMIC_ACQUIRE) != seen_[i]) return false;
    }
    return true;
  }

  // Finds the WAL index as SQLite maps it for this connection, through the file's own methods:
  // opening the -shm file here and closing it again would drop SQLite's locks on it, which
  // belong to the process. The mapping lasts as long as the connection.
  void watch_changes() {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
      return;
    }
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kWalRegionBytes, 0, &region) == SQLITE_OK && region) {
      wal_header_ = static_cast<const uint32_t*>(const_cast<void*>(region));
    }
  }

  // --- Checkpoints ---
  //
  // A commit that leaves the WAL past a bound copies it into the database (a passive checkpoint,
  // which waits for no one): the bound (64 MB of 4 KB pages) is sixteen times SQLite's own, so
  // that the copy and its two syncs come once in several thousand commits, and a page that many
  // of them changed is copied once. While a reader's snapshot keeps part of the WAL from being
  // copied, the next attempt waits until the WAL has grown by the bound again, instead of every
  // commit trying. A close copies what a long WAL holds (close()).
  static constexpr int kCheckpointFrames = 16384;
  static constexpr int kCloseCheckpointFrames = 4096;  // at a close: a WAL of 16 MB or more

  static int checkpoint_hook(void* self, sqlite3* db, const char* name, int frames) {
    auto* file = static_cast<DbFile*>(self);
    file->wal_frames_ = frames;
    if (frames < file->next_checkpoint_) {
      if (frames < file->next_checkpoint_ - kCheckpointFrames) file->next_checkpoint_ = kCheckpointFrames;
      return SQLITE_OK;
    }
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    file->next_checkpoint_ = frames + kCheckpointFrames;
    return SQLITE_OK;
  }

  // In a unit of work, the first update begins its transaction (waiting at most the busy bound
  // for another connection's to end). A unit that SQLite ended on its own stays failed until the
  // program ends it.
  FhResult begin_update() {
    if (!options_.unit_of_work) return {};
    if (in_unit_) return sqlite3_get_autocommit(db_) ? unit_lost(lost_) : FhResult{};
    const FhResult r = exec("BEGIN IMMEDIATE");
    in_unit_ = r.ok();
    return r;
  }

  // After an update of a unit of work: the failure that made SQLite end the unit is what the
  // unit answers from now on.
  FhResult noted(const FhResult& r) {
    if (in_unit_ && !r.ok() && lost_.ok() && sqlite3_get_autocommit(db_)) lost_ = r;
    return r;
  }

  // The answer of a unit SQLite ended on its own: the failure that ended it, if it was seen.
  static FhResult unit_lost(const FhResult& lost) {
    return lost.ok() || lost.index == kFhDupFollows ? fh_os_error(EIO) : lost;
  }

  // After a read found the record: a locking read takes its lock and reads the record again under
  // it (*gone: it was deleted, or has left the key read by, in between; the lock is given back), a
  // plain one checks that no other open holds it. Answers ok or kFhRecordLocked (or a failure).
  FhResult claim_record(FhRecord& record, bool* gone) {
    if (lock_fd_ < 0) return {};
    if (record.lock) {
      if (held_.count(record.number)) return {};  // read under our lock: it stands as read
      lockers_.count_in();
      FhResult r = fh_lock_record(lock_fd_, record.number);
      if (r.ok()) {
        // An update that held the record before us has committed by now: read past the snapshot.
        if (snapshot_ && !unchanged()) end_snapshot();
        r = reread(record, gone);
        if (r.ok() && !*gone) {
          held_.insert(record.number);
          return r;
        }
        fh_unlock_record(lock_fd_, record.number);
        return r;
      }
      if (r.index != kFhDenied) return r;  // a lock file we may only read: test instead
    }
    if (!lockers_.others()) return {};
    bool held = false;
    if (FhResult r = fh_record_held(lock_fd_, record.number, false, &held); !r.ok()) return r;
    return held ? fh_index(kFhRecordLocked) : FhResult{};
  }

  // Reads the record at the position again, by its number, into the area (its length too);
  // *gone when it is no longer there with the position's key.
  FhResult reread(FhRecord& record, bool* gone) {
    const int key = relative_ ? 0 : pos_.key;
    sqlite3_stmt*& slot = rereads_[key];
    sqlite3_stmt* st = prepare_made(slot, [this, key] {
      return relative_ ? std::string("SELECT data FROM records WHERE recno = ?1")
                       : "SELECT data, k" + std::to_string(key) + " FROM records WHERE recno = ?1";
    });
    if (!st) return error();
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(record.number));
    const int rc = sqlite3_step(st);
    *gone = rc == SQLITE_DONE;
    FhResult r;
    if (rc == SQLITE_ROW) {
      const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
      const int size = sqlite3_column_bytes(st, 0);
      if (!relative_) {
        const auto* k = static_cast<const unsigned char*>(sqlite3_column_blob(st, 1));
        const size_t n = static_cast<size_t>(sqlite3_column_bytes(st, 1));
        *gone = n != pos_.value.size() || (n > 0 && std::memcmp(k, pos_.value.data(), n) != 0);
      }
      if (size < 0 || static_cast<uint32_t>(size) > layout_.max_length) {
        r = fh_index(kFhDamaged);
      } else if (!*gone) {
        if (size > 0) std::memcpy(record.area, data, static_cast<size_t>(size));
        record.length = static_cast<uint32_t>(size);
      }
    } else if (rc != SQLITE_DONE) {
      r = sqlite_result(db_, rc);
    }
    sqlite3_reset(st);
    return r;
  }

  // The record lock a rewrite or delete holds while it runs.
  struct Hold {
    uint64_t number = 0;
    bool locked = false;  // the lock at number is this update's, or this open's already
    bool taken = false;   // taken by this update
  };

  // Before a rewrite or delete: takes the record's lock, unless this open holds it already.
  // Answers ok, kFhRecordLocked when another open holds it, kFhNotFound for an indexed record
  // that is not there, or a failure. An indexed record's number is looked up by its prime key,
  // and again once locked: a record deleted and written anew in between has another number.
  FhResult hold_record(const FhRecord& record, Hold* hold) {
    if (lock_fd_ < 0) return {};
    for (;;) {
      uint64_t number = record.number;
      if (!relative_) {
        const FhResult r = number_of(record, &number);
        if (r.ok() && hold->taken && number == hold->number) return {};
        if (hold->taken) {
          fh_unlock_record(lock_fd_, hold->number);
          hold->taken = false;
          hold->locked = false;
        }
        if (!r.ok()) return r;
      }
      hold->number = number;
      hold->locked = true;
      if (held_.count(number)) return {};
      lockers_.count_in();
      if (FhResult r = fh_lock_record(lock_fd_, number); !r.ok()) return r;
      hold->taken = true;
      if (relative_) return {};
    }
  }

  // The number of the indexed record with the area's prime key; kFhNotFound when there is none.
  FhResult number_of(const FhRecord& record, uint64_t* number) {
    sqlite3_stmt* st = prepare(number_of_, "SELECT recno FROM records WHERE k0 = ?1");
    if (!st) return error();
    key_bytes(0, record.area, &scratch_);
    sqlite3_bind_blob(st, 1, scratch_.data(), static_cast<int>(scratch_.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) *number = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
    if (rc == SQLITE_ROW) return {};
    return rc == SQLITE_DONE ? fh_index(kFhNotFound) : sqlite_result(db_, rc);
  }

  // After a rewrite or delete (done: it stands, committed or in the unit): an update of a unit
  // of work keeps its record's lock until the unit ends; otherwise a lock this update took goes,
  // and so does this open's lock of a record it deleted.
  void settle(const Hold& hold, bool done, bool deleted) {
    if (!hold.locked) return;
    if (done && in_unit_) {
      held_.insert(hold.number);
      unit_held_.insert(hold.number);
      return;
    }
    if (hold.taken || (done && deleted)) {
      fh_unlock_record(lock_fd_, hold.number);
      held_.erase(hold.number);
    }
  }

  // A relative file has the record number as its only key, whatever the block names.
  FhResult check_key(int& key) const {
    if (relative_) key = 0;
    return static_cast<size_t>(key) < (relative_ ? 1 : layout_.keys.size()) ? FhResult{} : fh_index(kFhNotFound);
  }

  // Puts the key of reference's value from the record (relative: its number) as the probe.
  void set_key_from(const FhRecord& record) {
    if (relative_) {
      probe_number_ = static_cast<sqlite3_int64>(record.number);
    } else {
      key_bytes(record.key, record.area, &probe_);
    }
  }

  // Runs read query q on key; a record found becomes the position and, with an area, is
  // delivered. Nothing found: the position is lost, status missing.
  FhResult fetch(int key, Query q, FhRecord& record, bool forward, int missing) {
    drop_cursor();
    const bool seq = has_sequence(key);
    sqlite3_stmt*& slot = reads_[key * kQueryCount + q];
    sqlite3_stmt* st = prepare_made(slot, [this, key, q] { return read_sql(key, q); });
    if (!st) return error();
    const bool by_position = q == kAfter || q == kBefore || q == kAtOrAfter || q == kAtOrBefore;
    if (relative_) {
      if (q != kFirst && q != kLast) sqlite3_bind_int64(st, 1, by_position ? pos_.number : probe_number_);
    } else if (q != kFirst && q != kLast) {
      // A scan may stay as the cursor while the position changes under it: it keeps a copy. Any
      // other query is reset before this read ends.
      const std::vector<unsigned char>& v = by_position ? pos_.value : probe_;
      sqlite3_bind_blob(st, 1, v.data(), static_cast<int>(v.size()), is_scan(q) ? SQLITE_TRANSIENT : SQLITE_STATIC);
      if (by_position && seq) sqlite3_bind_int64(st, 2, pos_.number);
    }
    return take(st, sqlite3_step(st), key, q, record, forward, missing);
  }

  // The row on which statement st, query q, stands after a step that answered rc. A scan (a
  // query of reads next or previous) stays open as the cursor while the snapshot is held.
  FhResult take(sqlite3_stmt* st, int rc, int key, Query q, FhRecord& record, bool forward, int missing) {
    const bool scan = is_scan(q);
    cursor_ = {};  // st is reset below, or becomes the cursor again
    if (rc != SQLITE_ROW) {
      sqlite3_reset(st);
      // A busy file or another passing failure keeps the position, so the read can be retried.
      if (rc != SQLITE_DONE) return sqlite_result(db_, rc);
      pos_ = {};
      pos_.ended = missing == kFhEnd;
      return fh_index(missing);
    }
    // Columns: recno, data, key, sequence.
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(st, 1));
    const int size = sqlite3_column_bytes(st, 1);
    if (size < 0 || static_cast<uint32_t>(size) > layout_.max_length) {
      sqlite3_reset(st);
      pos_ = {};
      return fh_index(kFhDamaged);
    }
    if (record.area) {
      if (size > 0) std::memcpy(record.area, data, static_cast<size_t>(size));
      record.length = static_cast<uint32_t>(size);
      record.number = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
    }
    pos_.valid = true;
    pos_.ended = pos_.at_start = pos_.pending = false;
    pos_.key = key;
    const bool seq = has_sequence(key);
    if (relative_) {
      pos_.number = sqlite3_column_int64(st, 0);
    } else {
      const auto* k = static_cast<const unsigned char*>(sqlite3_column_blob(st, 2));
      pos_.value.assign(k, k + sqlite3_column_bytes(st, 2));
      pos_.number = seq ? sqlite3_column_int64(st, 3) : 0;
    }
    const bool keep = scan && snapshot_;
    if (seq && (keep || by_key_equal(key, q))) {
      // The next row tells whether the same key follows; a cursor keeps it for the next read.
      const int next = sqlite3_step(st);
      if (next == SQLITE_ROW || next == SQLITE_DONE) {
        const bool same = next == SQLITE_ROW && same_key_at(st);
        if (keep) cursor_ = {st, key, forward, next};
        else sqlite3_reset(st);
        return same ? fh_index(kFhDupFollows) : FhResult{};
      }
    } else if (keep) {
      cursor_ = {st, key, forward, 0};
      return {};
    }
    sqlite3_reset(st);
    if (seq) return same_key_follows(key, forward);
    return {};
  }

  // A query for the first record with a duplicates key's value reads on past it (no limit), so
  // that the row after it tells whether the same value follows.
  bool by_key_equal(int key, Query q) const { return q == kKeyEqual && has_sequence(key); }

  // Whether the row st stands on has the position's key value.
  bool same_key_at(sqlite3_stmt* st) const {
    const auto* k = static_cast<const unsigned char*>(sqlite3_column_blob(st, 2));
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(st, 2));
    return n == pos_.value.size() && (n == 0 || std::memcmp(k, pos_.value.data(), n) == 0);
  }

  static bool is_scan(Query q) { return q <= kAtOrBefore; }

  // "02" when the record after the position (in the reading direction) has the same key.
  FhResult same_key_follows(int key, bool forward) {
    sqlite3_stmt*& slot = follows_[key * 2 + (forward ? 0 : 1)];
    sqlite3_stmt* st = prepare_made(slot, [key, forward] {
      const std::string k = "k" + std::to_string(key), s = "s" + std::to_string(key);
      return "SELECT 1 FROM records WHERE " + k + " = ?1 AND " + s + (forward ? " > ?2" : " < ?2") + " LIMIT 1";
    });
    if (!st) return error();
    sqlite3_bind_blob(st, 1, pos_.value.data(), static_cast<int>(pos_.value.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, pos_.number);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_ROW) return fh_index(kFhDupFollows);
    return rc == SQLITE_DONE ? FhResult{} : sqlite_result(db_, rc);
  }

  bool has_sequence(int key) const { return !relative_ && key > 0 && layout_.keys[key].duplicates; }

  std::string read_sql(int key, Query q) const {
    const std::string k = relative_ ? "recno" : "k" + std::to_string(key);
    const bool seq = has_sequence(key);
    const std::string s = "s" + std::to_string(key);
    std::string sql = "SELECT recno, data";
    if (!relative_) sql += ", " + k + (seq ? ", " + s : "");
    sql += " FROM records";
    const std::string row = seq ? "(" + k + ", " + s + ")" : k;
    const std::string arg = seq ? "(?1, ?2)" : "?1";
    bool descending = false;
    switch (q) {
      case kFirst: break;
      case kLast: descending = true; break;
      case kAfter: sql += " WHERE " + row + " > " + arg; break;
      case kBefore: sql += " WHERE " + row + " < " + arg; descending = true; break;
      case kAtOrAfter: sql += " WHERE " + row + " >= " + arg; break;
      case kAtOrBefore: sql += " WHERE " + row + " <= " + arg; descending = true; break;
      case kKeyEqual: sql += " WHERE " + k + " = ?1"; break;
      case kKeyNotGreater: sql += " WHERE " + k + " <= ?1"; descending = true; break;
      case kKeyGreater: sql += " WHERE " + k + " > ?1"; break;
      case kKeyNotLess: sql += " WHERE " + k + " >= ?1"; break;
      default: break;
    }
    const char* order = descending ? " DESC" : "";
    sql += " ORDER BY " + k + order;
    if (seq) sql += ", " + s + order;
    // A scan may go on as the cursor of the reads that follow.
    return is_scan(q) || by_key_equal(key, q) ? sql : sql + " LIMIT 1";
  }

  // ?1 recno (unused), ?2 data, ?3 k0, ?(3 + i) ki.
  std::string insert_sql() const {
    std::string cols = "recno, data, k0", vals = "(SELECT coalesce(max(recno), 0) + 1 FROM records), ?2, ?3",
                ret = "recno";
    for (size_t i = 1; i < layout_.keys.size(); ++i) {
      const std::string n = std::to_string(i), p = "?" + std::to_string(3 + i);
      cols += ", k" + n;
      vals += ", " + p;
      if (layout_.keys[i].duplicates) {
        cols += ", s" + n;
        vals += ", (SELECT coalesce(max(s" + n + "), 0) + 1 FROM records WHERE k" + n + " = " + p + ")";
      }
      ret += layout_.keys[i].duplicates ? ", s" + n : ", 0";
    }
    return "INSERT INTO records(" + cols + ") VALUES(" + vals + ") RETURNING " + ret;
  }

  std::string update_sql() const {
    std::string set = "data = ?2", ret = "recno";
    for (size_t i = 1; i < layout_.keys.size(); ++i) {
      const std::string n = std::to_string(i), p = "?" + std::to_string(3 + i);
      if (layout_.keys[i].duplicates) {
        // A changed value goes behind the records that already have it; an unchanged one keeps
        // its place.
        set += ", s" + n + " = CASE WHEN k" + n + " = " + p + " THEN s" + n +
               " ELSE (SELECT coalesce(max(s" + n + "), 0) + 1 FROM records WHERE k" + n + " = " + p + ") END";
      }
      set += ", k" + n + " = " + p;
      ret += layout_.keys[i].duplicates ? ", s" + n : ", 0";
    }
    return "UPDATE records SET " + set + " WHERE k0 = ?3 RETURNING " + ret;
  }

  void bind_keys(sqlite3_stmt* st, const unsigned char* area) {
    keys_.resize(layout_.keys.size());
    for (size_t i = 0; i < layout_.keys.size(); ++i) {
      key_bytes(static_cast<int>(i), area, &keys_[i]);
      sqlite3_bind_blob(st, static_cast<int>(3 + i), keys_[i].data(), static_cast<int>(keys_[i].size()),
                        SQLITE_STATIC);
    }
  }

  void key_bytes(int key, const unsigned char* area, std::vector<unsigned char>* out) const {
    const FhKey& k = layout_.keys[key];
    out->clear();
    for (const FhKeyPart& part : k.parts) out->insert(out->end(), area + part.offset, area + part.offset + part.length);
  }

  FhResult create_tables() {
    std::string sql = "BEGIN IMMEDIATE; DROP TABLE IF EXISTS records; DROP TABLE IF EXISTS meta;"
                      "CREATE TABLE meta(organisation INTEGER, max_length INTEGER, min_length INTEGER,"
                      " variable INTEGER, keys BLOB);";
    if (relative_) {
      sql += "CREATE TABLE records(recno INTEGER PRIMARY KEY, data BLOB NOT NULL);";
    } else {
      sql += "CREATE TABLE records(k0 BLOB PRIMARY KEY NOT NULL, recno INTEGER NOT NULL UNIQUE,"
             " data BLOB NOT NULL";
      for (size_t i = 1; i < layout_.keys.size(); ++i) {
        sql += ", k" + std::to_string(i) + " BLOB NOT NULL";
        if (layout_.keys[i].duplicates) sql += ", s" + std::to_string(i) + " INTEGER NOT NULL";
      }
      sql += ") WITHOUT ROWID;";
      for (size_t i = 1; i < layout_.keys.size(); ++i) {
        const std::string n = std::to_string(i);
        sql += std::string("CREATE ") + (layout_.keys[i].duplicates ? "" : "UNIQUE ") + "INDEX records_k" + n +
               " ON records(k" + n + (layout_.keys[i].duplicates ? ", s" + n : "") + ");";
      }
    }
    if (FhResult r = exec(sql.c_str()); !r.ok()) {
      exec("ROLLBACK");
      return r;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO meta VALUES(?1, ?2, ?3, ?4, ?5)", -1, &st, nullptr) != SQLITE_OK) {
      FhResult r = error();
      exec("ROLLBACK");
      return r;
    }
    const std::string keys = encode_keys(layout_);
    sqlite3_bind_int(st, 1, layout_.organisation);
    sqlite3_bind_int64(st, 2, layout_.max_length);
    sqlite3_bind_int64(st, 3, layout_.min_length);
    sqlite3_bind_int(st, 4, layout_.variable ? 1 : 0);
    sqlite3_bind_blob(st, 5, keys.data(), static_cast<int>(keys.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      exec("ROLLBACK");
      return sqlite_result(db_, rc);
    }
    return exec("COMMIT");
  }

  // The stored layout must be the block's; a database without ours is not this file.
  FhResult check_meta() {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT organisation, max_length, min_length, variable, keys FROM meta", -1,
                                &st, nullptr);
    if (rc != SQLITE_OK) {
      FhResult r = sqlite_result(db_, rc);
      return r.index == kFhOsError ? fh_index(kFhLayout) : r;  // no meta table: not ours
    }
    rc = sqlite3_step(st);
    bool same = false;
    if (rc == SQLITE_ROW) {
      const auto* k = static_cast<const char*>(sqlite3_column_blob(st, 4));
      const std::string keys = k ? std::string(k, static_cast<size_t>(sqlite3_column_bytes(st, 4))) : std::string();
      same = sqlite3_column_int(st, 0) == layout_.organisation &&
             sqlite3_column_int64(st, 1) == layout_.max_length &&
             (!layout_.variable || sqlite3_column_int64(st, 2) == layout_.min_length) &&
             (sqlite3_column_int(st, 3) != 0) == layout_.variable && keys == encode_keys(layout_);
      rc = sqlite3_step(st);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return sqlite_result(db_, rc);
    if (!same) return fh_index(kFhLayout);
    pos_.valid = true;
    pos_.at_start = true;
    return {};
  }

  sqlite3_stmt* prepare(sqlite3_stmt*& slot, const char* sql) {
    if (!slot && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
      slot = nullptr;
    }
    return slot;
  }
  // The same with the text made by sql(), only when the slot is empty.
  template <class Make>
  sqlite3_stmt* prepare_made(sqlite3_stmt*& slot, Make sql) {
    return slot ? slot : prepare(slot, sql().c_str());
  }

  FhResult exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return sqlite_result(db_, rc);
  }

  FhResult error() { return sqlite_result(db_, sqlite3_errcode(db_)); }

  void release() {
    cursor_ = {};
    snapshot_ = false;
    for (sqlite3_stmt*& st : reads_) sqlite3_finalize(st), st = nullptr;
    for (sqlite3_stmt*& st : follows_) sqlite3_finalize(st), st = nullptr;
    for (sqlite3_stmt*& st : rereads_) sqlite3_finalize(st), st = nullptr;
    for (sqlite3_stmt** st : {&write_, &write_next_, &rewrite_, &delete_, &number_of_, &begin_, &commit_}) {
      sqlite3_finalize(*st), *st = nullptr;
    }
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    wal_header_ = nullptr;  // went with the connection
    lockers_.unmap();
    // Last: closing the lock file drops this open's locks.
    if (lock_fd_ >= 0) fh_os.close(lock_fd_);
    lock_fd_ = -1;
  }

  FhLayout layout_;
  FhOpenOptions options_;
  bool relative_ = false;
  sqlite3* db_ = nullptr;
  int lock_fd_ = -1;  // the lock file, -1 when this open takes part in no locks
  Position pos_;
  Position saved_;  // the position before a read, kept when it meets a locked record
  std::vector<unsigned char> probe_;    // the key value of a keyed read or start
  sqlite3_int64 probe_number_ = 0;
  std::vector<unsigned char> scratch_;
  std::vector<std::vector<unsigned char>> keys_;
  std::vector<sqlite3_stmt*> reads_;    // per key of reference and Query
  std::vector<sqlite3_stmt*> follows_;  // per key and direction
  std::vector<sqlite3_stmt*> rereads_;  // per key of reference: a record by its number
  std::set<uint64_t> held_;       // the record locks this open holds
  std::set<uint64_t> unit_held_;  // those of records its unit of work has updated
  bool in_unit_ = false;          // a unit of work has begun and not been ended by the program
  FhResult lost_;                 // the failure with which SQLite ended the unit, if any
  sqlite3_stmt* write_ = nullptr;
  sqlite3_stmt* write_next_ = nullptr;
  sqlite3_stmt* rewrite_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* number_of_ = nullptr;  // a record's number by its prime key
  sqlite3_stmt* begin_ = nullptr;      // of the snapshot
  sqlite3_stmt* commit_ = nullptr;
  FhLockers lockers_;                  // the count of opens that may hold record locks
  const uint32_t* wal_header_ = nullptr;  // the WAL index header, mapped; null: no snapshots
  uint32_t seen_[kWalHeaderWords] = {};   // as it stood before the snapshot began
  bool snapshot_ = false;                 // a read transaction is held between operations
  bool alone_ = false;                    // the open holds the file alone (SQLite's locks too)
  int next_checkpoint_ = kCheckpointFrames;  // the WAL's size in frames at the next checkpoint
  int wal_frames_ = 0;                       // the WAL's size in frames at this open's last commit
  // The scan a read next or previous stands on in the snapshot; peeked: the step already taken
  // past the position (SQLITE_ROW or SQLITE_DONE; 0 none).
  struct Cursor {
    sqlite3_stmt* st = nullptr;
    int key = 0;
    bool forward = true;
    int peeked = 0;
  } cursor_;
};

}  // namespace

FhResult fh_db_open(const FhLayout& layout, const char* path, int mode, const FhOpenOptions& options,
                    std::unique_ptr<FhFile>* file) {
  if (layout.max_length == 0 || (layout.variable && layout.min_length > layout.max_length)) {
    return fh_index(kFhLayout);
  }
  if (layout.organisation == kFhIndexed && (layout.keys.empty() || layout.keys.size() > 255)) {
    return fh_index(kFhLayout);
  }
  auto db = std::make_unique<DbFile>(layout, mode, options);
  if (FhResult r = db->open(path, mode == kFhOutput); !r.ok()) {
    // A database held by another connection's transaction beyond the bound: the file is in use.
    if (r.index == kFhRecordLocked) r.index = kFhLocked;
    return r;
  }
  *file = std::move(db);
  return {};
}
