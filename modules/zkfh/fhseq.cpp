// Sequential files (fhseq.h). A file object owns its descriptor (unless it is a standard stream)
// and a read buffer; writes never go through the buffer.
#include "modules/zkfh/fhseq.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "modules/zkfh/fhlock.h"
#include "modules/zkfh/fhos.h"

FhScan fh_seq_scan(const FhLayout& layout, const unsigned char* bytes, size_t avail, bool at_eof) {
  FhScan s{kFhScanMore, 0, 0, 0, false, false, false};
  const uint32_t max = layout.max_length;
  if (avail == 0) {
    if (at_eof) s.kind = kFhScanEnd;
    return s;  // nothing read yet (bytes may even be null)
  }
  if (layout.organisation == kFhLineSequential) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(bytes, '\n', avail));
    size_t length;
    if (lf) {
      length = static_cast<size_t>(lf - bytes);
      s.consumed = length + 1;
      if (length > 0 && bytes[length - 1] == '\r') --length;
    } else if (at_eof) {
      length = avail;  // a last line without its line feed
      s.consumed = avail;
    } else if (avail > static_cast<size_t>(max) + 1) {
      length = avail;  // longer than the area, whatever follows: skip the rest of the line
      s.consumed = avail;
      s.skip_rest = true;
    } else {
      return s;
    }
    s.kind = kFhScanRecord;
    s.long_line = length > max;
    s.length = static_cast<uint32_t>(std::min<size_t>(length, max));
    return s;
  }
  size_t header = 0;
  size_t length = max;
  if (layout.variable) {
    header = 4;
    if (avail < header) {
      if (!at_eof) return s;
      s.kind = kFhScanEnd;
      s.torn = true;
      return s;
    }
    length = static_cast<size_t>(bytes[0]) << 24 | static_cast<size_t>(bytes[1]) << 16 |
             static_cast<size_t>(bytes[2]) << 8 | bytes[3];
    if (length < layout.min_length || length > max || length == 0) {
      s.kind = kFhScanDamaged;
      return s;
    }
  }
  if (avail < header + length) {
    if (!at_eof) return s;
    s.kind = kFhScanEnd;
    s.torn = true;
    return s;
  }
  s.kind = kFhScanRecord;
  s.consumed = header + length;
  s.data_offset = header;
  s.length = static_cast<uint32_t>(length);
  return s;
}

namespace {

constexpr size_t kReadChunk = 64 * 1024;

class SeqFile final : public FhFile {
 public:
  SeqFile(const FhLayout& layout, int fd, bool owned, int mode)
      : FhFile(mode), layout_(layout), fd_(fd), owned_(owned) {}
  ~SeqFile() override {
    if (owned_ && fd_ >= 0) fh_os.close(fd_);
  }

  // Extend and I-O opens: finds the end of the last whole record and cuts a torn tail away.
  FhResult cut_torn_tail() {
    struct stat info{};
    if (fh_os.fstat(fd_, &info) != 0) return fh_os_error(errno);
    if (!S_ISREG(info.st_mode)) return {};
    off_t whole = 0;
    for (;;) {
      FhScan s{};
      if (FhResult r = next(&s); !r.ok()) return r;
      if (s.kind == kFhScanDamaged) return fh_index(kFhDamaged);
      if (s.kind == kFhScanEnd) break;
      whole = pos_;
    }
    if (layout_.organisation == kFhLineSequential) {
      whole = info.st_size;  // lines are never cut
      // A last line without its line feed (a torn write, or a text made elsewhere) is ended before
      // the first record written, so that record is not joined to it.
      unsigned char last = '\n';
      if (whole > 0 && ::pread(fd_, &last, 1, whole - 1) != 1) return fh_os_error(errno);
      line_unended_ = last != '\n';
    }
    if (whole < info.st_size && fh_os.ftruncate(fd_, whole) != 0) return fh_os_error(errno);
    end_ = whole;
    if (fh_os.lseek(fd_, 0, SEEK_SET) < 0) return fh_os_error(errno);
    start_ = limit_ = 0;
    pos_ = 0;
    eof_ = false;
    return {};
  }

  void set_end(off_t end) { end_ = end; }

  FhResult write(FhRecord& record) override {
    if (FhResult r = need_mode(fh_mode_bit(kFhOutput) | fh_mode_bit(kFhExtend), kFhNotOutput); !r.ok()) {
      return r;
    }
    const uint32_t length = fh_write_length(layout_, record.length);
    if (length == 0) return fh_index(kFhBadLength);
    out_.clear();
    if (layout_.organisation == kFhLineSequential) {
      uint32_t n = length;
      while (n > 0 && record.area[n - 1] == ' ') --n;
      if (line_unended_) out_.push_back('\n');
      out_.insert(out_.end(), record.area, record.area + n);
      out_.push_back('\n');
    } else {
      if (layout_.variable) {
        const unsigned char header[4] = {static_cast<unsigned char>(length >> 24),
                                         static_cast<unsigned char>(length >> 16),
                                         static_cast<unsigned char>(length >> 8),
                                         static_cast<unsigned char>(length)};
        out_.assign(header, header + 4);
      }
      out_.insert(out_.end(), record.area, record.area + length);
    }
    size_t written = 0;
    if (const int error = fh_os_write_all(fd_, out_.data(), out_.size(), &written)) {
      // The record was not written: take its fragment away again, so the file holds whole
      // records only (a stream cannot be cut, and has nothing to cut).
      // The offset goes back too (an output file is not opened for appending), so that the next
      // record follows the last whole one.
      if (written > 0 && owned_ && fh_os.ftruncate(fd_, end_) == 0) fh_os.lseek(fd_, end_, SEEK_SET);
      return fh_os_error(error);
    }
    line_unended_ = false;
    end_ += static_cast<off_t>(out_.size());
    record.number = ++ordinal_;
    return {};
  }

  FhResult rewrite(FhRecord& record) override {
    if (FhResult r = need_mode(fh_mode_bit(kFhInputOutput), kFhNotIo); !r.ok()) return r;
    if (!last_valid_) return fh_index(kFhNoRead);
    const uint32_t length = layout_.variable ? record.length : layout_.max_length;
    if (length != last_length_) return fh_index(kFhBadLength);
    if (const int error = fh_os_pwrite_all(fd_, record.area, length, last_data_)) return fh_os_error(error);
    last_valid_ = false;
    record.number = ordinal_;
    return {};
  }

  FhResult remove(FhRecord&) override { return fh_rts_error(kFhUnserved); }
  FhResult start(FhStartKind, FhRecord&) override { return fh_rts_error(kFhUnserved); }

  FhResult read(FhReadKind kind, FhRecord& record) override {
    if (kind != kFhReadNext) return fh_rts_error(kFhUnserved);
    if (FhResult r = need_mode(fh_mode_bit(kFhInput) | fh_mode_bit(kFhInputOutput), kFhNotInput); !r.ok()) {
      return r;
    }
    last_valid_ = false;
    if (ended_) return fh_index(kFhEnd);
    const off_t at = pos_;
    FhScan s{};
    if (FhResult r = next(&s); !r.ok()) return r;
    if (s.kind == kFhScanDamaged) return fh_index(kFhDamaged);
    if (s.kind == kFhScanEnd) {
      ended_ = true;
      return fh_index(kFhEnd);
    }
    const unsigned char* data = buffer_.data() + record_at_ + s.data_offset;
    std::memcpy(record.area, data, s.length);
    if (layout_.organisation == kFhLineSequential) {
      std::memset(record.area + s.length, ' ', layout_.max_length - s.length);
    }
    record.length = s.length;
    record.number = ++ordinal_;
    last_valid_ = true;
    last_data_ = at + static_cast<off_t>(s.data_offset);
    last_length_ = s.length;
    return fh_index(s.long_line ? kFhLongLine : kFhOk);
  }

  FhResult close() override {
    if (owned_ && fd_ >= 0) {
      const int fd = fd_;
      fd_ = -1;
      // Not retried after EINTR: the descriptor is gone either way on Linux.
      if (fh_os.close(fd) != 0 && errno != EINTR) return fh_os_error(errno);
    }
    return {};
  }

 private:
  // Scans the next record from the read position; on kFhScanRecord its bytes start at
  // buffer_[record_at_] and the position has moved past it (and past a long line's rest).
  FhResult next(FhScan* out) {
    for (;;) {
      if (skipping_ && limit_ > start_) {
        const auto* begin = buffer_.data() + start_;
        const auto* lf = static_cast<const unsigned char*>(std::memchr(begin, '\n', limit_ - start_));
        const size_t drop = lf ? static_cast<size_t>(lf - begin) + 1 : limit_ - start_;
        start_ += drop;
        pos_ += static_cast<off_t>(drop);
        if (lf) skipping_ = false;
      }
      if (skipping_) {
        if (eof_) skipping_ = false;
        else if (FhResult r = fill(); !r.ok()) return r;
        continue;
      }
      *out = fh_seq_scan(layout_, buffer_.data() + start_, limit_ - start_, eof_);
      if (out->kind != kFhScanMore) break;
      if (FhResult r = fill(); !r.ok()) return r;
    }
    if (out->kind == kFhScanRecord) {
      record_at_ = start_;
      start_ += out->consumed;
      pos_ += static_cast<off_t>(out->consumed);
      skipping_ = out->skip_rest;
    }
    return {};
  }

  // Reads more bytes behind the unread ones, keeping the unread ones; sets eof_ at the end.
  FhResult fill() {
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, limit_ - start_);
      limit_ -= start_;
      start_ = 0;
    }
    const size_t want = std::max(kReadChunk, static_cast<size_t>(layout_.max_length) + 8);
    if (buffer_.size() < limit_ + want) buffer_.resize(limit_ + want);
    for (;;) {
      const ssize_t n = fh_os.read(fd_, buffer_.data() + limit_, buffer_.size() - limit_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fh_os_error(errno);
      if (n == 0) eof_ = true;
      limit_ += static_cast<size_t>(n);
      return {};
    }
  }

  FhLayout layout_;
  int fd_;
  bool owned_;
  std::vector<unsigned char> buffer_;
  std::vector<unsigned char> out_;
  size_t start_ = 0;       // first unread byte in buffer_
  size_t limit_ = 0;       // end of the bytes read into buffer_
  size_t record_at_ = 0;   // the last scanned record's first byte in buffer_
  off_t pos_ = 0;          // file offset of buffer_[start_]
  off_t end_ = 0;          // end of the whole records written or found
  bool line_unended_ = false;  // the file's last line lacks its line feed
  bool eof_ = false;
  bool ended_ = false;     // a read has reached the end
  bool skipping_ = false;  // skipping the rest of a long line
  bool last_valid_ = false;
  off_t last_data_ = 0;    // the last record read: offset of its data and length
  uint32_t last_length_ = 0;
  uint64_t ordinal_ = 0;
};

int open_error_index(int error) {
  switch (error) {
    case ENOENT: return kFhMissing;
    case EACCES:
    case EPERM:
    case EROFS: return kFhDenied;
    default: return kFhOsError;
  }
}

}  // namespace

FhResult fh_seq_open(const FhLayout& layout, const char* path, int device_fd, int mode,
                     const FhOpenOptions& options, std::unique_ptr<FhFile>* file) {
  if (layout.max_length == 0 || (layout.variable && layout.min_length > layout.max_length)) {
    return fh_index(kFhLayout);
  }
  if (mode == kFhInputOutput && layout.organisation == kFhLineSequential) return fh_index(kFhDenied);
  if (device_fd >= 0) {
    file->reset(new SeqFile(layout, device_fd, false, mode));
    return {};
  }
  const bool exclusive = options.exclusive || mode == kFhOutput;
  int flags = O_CLOEXEC;
  switch (mode) {
    // Reading only, exclusive or not: the open lock needs no write access (fhlock.h), so a
    // write-protected file can be held alone.
    case kFhInput: flags |= O_RDONLY; break;
    // Not truncated here: an output open empties the file only once it holds it.
    case kFhOutput: flags |= O_WRONLY | O_CREAT | O_NOFOLLOW; break;
    case kFhInputOutput: flags |= O_RDWR; break;
    default: flags |= O_RDWR | O_APPEND; break;
  }
  const int fd = fh_os.open(path, flags, 0600);
  if (fd < 0) {
    const int error = errno;
    const int index = open_error_index(error);
    return index == kFhOsError ? fh_os_error(error) : fh_index(index);
  }
  auto seq = std::make_unique<SeqFile>(layout, fd, true, mode);
  struct stat info{};
  if (fh_os.fstat(fd, &info) != 0) return fh_os_error(errno);
  if (S_ISREG(info.st_mode)) {
    if (FhResult r = fh_lock_open(fd, exclusive); !r.ok()) return r;
    if (mode == kFhOutput && fh_os.ftruncate(fd, 0) != 0) return fh_os_error(errno);
  }
  if (mode == kFhExtend || mode == kFhInputOutput) {
    if (FhResult r = seq->cut_torn_tail(); !r.ok()) return r;
  }
  *file = std::move(seq);
  return {};
}
