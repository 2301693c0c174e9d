#include "ims/region/msgtext.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "cobextfh.h"
#include "ims/common/imscommon.h"
#include "ims/region/statext.h"

namespace {

// The file control block's fields this module sets (short layout): those the file handler's
// header names, and three it leaves unnamed.
namespace fcb {
inline constexpr uint32_t kStatus = FCD_STATUS;
inline constexpr uint32_t kAccess = FCD_ACCESS_FLAGS;
inline constexpr uint32_t kOpenMode = FCD_OPEN_MODE;
inline constexpr uint32_t kNameLength = FCD_NAME_LENGTH;
inline constexpr uint32_t kOpenFlags = FCD_OPEN_FLAGS;
inline constexpr uint32_t kWriteThrough = 25;
inline constexpr uint32_t kStatusForm = FCD_STATUS_TYPE;
inline constexpr uint32_t kMaxLength = 38;
inline constexpr uint32_t kLength = FCD_RECORD_LENGTH;
inline constexpr uint32_t kMinLength = 50;
inline constexpr uint32_t kRecordArea = FCD_RECORD_AREA;
inline constexpr uint32_t kNameArea = FCD_FILE_NAME;
inline constexpr uint32_t kNoErrorFlags = FCD_NO_ERROR_FLAGS;
inline constexpr uint32_t kOpenFlagsExt = FCD_OPEN_FLAGS_EXT;
inline constexpr unsigned char kClosed = 0x80;
}  // namespace fcb

constexpr unsigned char kOpenInput[2] = {FH_OP_STANDARD, FH_OP_OPEN_INPUT};
constexpr unsigned char kReadNext[2] = {FH_OP_STANDARD, FH_OP_READ_NEXT};
constexpr unsigned char kClose[2] = {FH_OP_STANDARD, FH_OP_CLOSE};

constexpr std::string_view kErrorHead = "ZK0000 IMSRT0000E S ";
constexpr std::string_view kInvalidId = "INVALID MESSAGE ID - CONTACT TECHNICAL SUPPORT";
constexpr std::string_view kNotFoundHead = "MSG ID: ";
constexpr std::string_view kNotFoundTail = " NOT FOUND - CONTACT TECH SUPPORT ";
constexpr std::string_view kExceeded = "EXCEEDED MAXIMUM NUMBER OF MESSAGE LINES";
constexpr std::string_view kOpenError = "OPEN ERROR ON MESSAGES FILE, STATUS=";
constexpr std::string_view kDsn = " DSN=";
constexpr uint32_t kDsnShown = 13;  // characters of the file name the open error shows
constexpr std::string_view kReadError = "ERROR READING MESSAGES DATASET.  STATUS = ";
constexpr std::string_view kCloseError = "ERROR CLOSING MESSAGES DATASET.  STATUS = ";
constexpr std::string_view kHeapOpenError = "HEAP OPEN ERROR - RC=";
constexpr std::string_view kHeapReadError = "HEAP READ ERROR - RC=";
constexpr std::string_view kHeapWriteError = "HEAP WRITE ERROR - RC=";
constexpr std::string_view kHeapTextSeparator = " - ";

// The heap's first record lies at offset 1; each takes one record's bytes.
constexpr uint32_t kHeapFirst = 1;

bool is_blank(const char* p, size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == ' '; });
}

// One request on the module state.
class Request {
 public:
  Request(MsgState& s, const MsgOps& ops, const MsgCall& call)
      : s_(s), ops_(ops), call_(call), req_(call.request) {}

  void run() {
    set_return_code(0);
    set_file_status("00");
    const char* function = reinterpret_cast<const char*>(req_ + msgreq::kFunction);
    if (std::memcmp(function, "CALL", 4) == 0) {
      lookup();
    } else if (std::memcmp(function, "HEAP", 4) == 0) {
      designate();
    } else if (std::memcmp(function, "RLSE", 4) == 0) {
      release();
    } else {
      set_return_code(12);
    }
  }

 private:
  // --- The request's fields ------------------------------------------------------------------

  uint16_t native16(uint32_t offset) const {
    uint16_t v;
    std::memcpy(&v, req_ + offset, 2);
    return v;
  }
  uint16_t return_code() const { return native16(msgreq::kReturnCode); }
  void set_return_code(uint16_t rc) { std::memcpy(req_ + msgreq::kReturnCode, &rc, 2); }
  void set_file_status(const void* status) { std::memcpy(req_ + msgreq::kFileStatus, status, 2); }
  void set_lines_returned(uint32_t n) {
    lines_ = n;
    std::memcpy(req_ + msgreq::kLinesReturned, &n, 4);
  }
  const char* file_name() const {
    return reinterpret_cast<const char*>(req_ + msgreq::kFileName);
  }
  bool cached() const {
    return !is_blank(s_.cached_name, msgreq::kNameLength) &&
           std::memcmp(s_.cached_name, file_name(), msgreq::kNameLength) == 0;
  }

  // --- The text area -------------------------------------------------------------------------

  // Line n (from 1) := text, blank-padded to the line length or cut at it.
  void put_line(uint32_t n, std::string_view text) {
    unsigned char* line = call_.text + (n - 1) * line_length_;
    const size_t used = std::min<size_t>(text.size(), line_length_);
    std::memcpy(line, text.data(), used);
    std::memset(line + used, ' ', line_length_ - used);
  }

  // The two error lines: the fixed head, then text. A text area of one line gets the head
  // alone: the second line would lie outside it.
  void error_lines(std::string_view text) {
    put_line(1, kErrorHead);
    if (max_lines_ >= 2) put_line(2, text);
    set_lines_returned(std::min<uint32_t>(2, max_lines_));
  }

  // The shown status (5) and its text (40) of MSG-FILE-STATUS, from ZKIMSSTA; without it the
  // shown status formed here and a blank text.
  std::string status_text() {
    unsigned char* status = req_ + msgreq::kFileStatus;
    char shown[kStaShown], text[kStaText];
    std::memset(shown, ' ', sizeof shown);
    std::memset(text, ' ', sizeof text);
    if (!ims_call_optional(*ops_.ims, *ops_.names, ops_.status_site,
                           {ims_ref(status, 2), ims_ref(shown, kStaShown), ims_ref(text, kStaText)},
                           nullptr)) {
      if (status[0] == '9') {
        sta_shown_number(status, shown);
      } else {
        shown[0] = static_cast<char>(status[0]);
        shown[1] = static_cast<char>(status[1]);
      }
    }
    return std::string(shown, sizeof shown) + std::string(text, sizeof text);
  }

  // A failure of 16 with MSG-FILE-STATUS := status and the error line head + shown status (+
  // " - " + status text when with_text).
  void fail(const void* status, std::string_view head, bool with_text) {
    set_return_code(16);
    set_file_status(status);
    const std::string answer = status_text();
    std::string line(head);
    line += answer.substr(0, kStaShown);
    if (with_text) {
      line += kHeapTextSeparator;
      line += answer.substr(kStaShown);
    }
    error_lines(line);
  }

  // --- The message file ----------------------------------------------------------------------

  const unsigned char* fcb_status() const { return s_.fcb + fcb::kStatus; }
  bool fcb_ok() const { return std::memcmp(fcb_status(), "00", 2) == 0; }
  void handler(const unsigned char* opcode) {
    unsigned char op[2] = {opcode[0], opcode[1]};
    ops_.extfh(op, s_.fcb);
  }

  // Opens the request's file for input; false, with 16 and the open-error lines, on failure.
  bool open_file() {
    std::memcpy(s_.name, file_name(), msgreq::kNameLength);
    s_.fcb[fcb::kOpenFlags] = 0;
    s_.fcb[fcb::kOpenFlagsExt] = 0;
    handler(kOpenInput);
    if (fcb_ok()) return true;
    set_return_code(16);
    set_file_status(fcb_status());
    std::string line(kOpenError);
    line += status_text().substr(0, kStaShown);
    line += kDsn;
    line.append(file_name(), kDsnShown);
    error_lines(line);
    return false;
  }

  // The next record that is not a comment into the work record; end of file sets the stop
  // flag, any other failing status too, with 16 and the read-error lines.
  void read_file() {
    for (;;) {
      handler(kReadNext);
      if (fcb_status()[0] == '0') std::memcpy(s_.work, s_.record, kMsgRecord);
      if (fcb_ok()) {
        if (s_.work[0] == '*') continue;
        return;
      }
      s_.stop = true;
      if (std::memcmp(fcb_status(), "10", 2) != 0) fail(fcb_status(), kReadError, false);
      return;
    }
  }

  // Closes the file; a failure while the return code is still 0 is 16 with the close-error
  // lines.
  void close_file() {
    handler(kClose);
    if (!fcb_ok() && return_code() == 0) fail(fcb_status(), kCloseError, false);
  }

  // --- The cache -----------------------------------------------------------------------------

  void designate() {
    if (!is_blank(s_.cached_name, msgreq::kNameLength) && !cached()) release();
    std::memcpy(s_.cached_name, file_name(), msgreq::kNameLength);
  }

  void release() {
    std::memset(s_.cached_name, ' ', msgreq::kNameLength);
    if (s_.heap_handle != 0) {
      ops_.heap_close(s_.heap_handle);
      s_.heap_handle = 0;
    }
  }

  bool heap_ok() const { return std::memcmp(s_.heap_status, s_.good_status, 2) == 0; }

  // Reads the whole file into a new heap, comments left out. A failure leaves the return code
  // and the error lines; the cache is released unless the file or the heap could not be opened.
  void load() {
    if (!open_file()) return;
    ops_.heap_open(&s_.heap_handle, s_.heap_status);
    std::memcpy(s_.good_status, s_.heap_status, 2);
    if (s_.heap_status[0] != '0') {
      s_.heap_handle = 0;
      fail(s_.heap_status, kHeapOpenError, true);
      handler(kClose);  // its status does not count
      return;
    }
    s_.write_offset = kHeapFirst;
    s_.stop = false;
    while (!s_.stop && return_code() == 0) {
      read_file();
      if (s_.stop || return_code() != 0) break;
      ops_.heap_write(s_.heap_handle, s_.write_offset, kMsgRecord, s_.work);
      if (!heap_ok()) fail(s_.heap_status, kHeapWriteError, true);
      s_.write_offset += kMsgRecord;
    }
    s_.end_offset = s_.write_offset - kHeapFirst;
    close_file();
    if (return_code() != 0) release();
  }

  // The next record from the heap, loading it first when it is not loaded.
  void read_heap() {
    if (s_.heap_handle == 0) {
      load();
      if (return_code() != 0) {
        s_.stop = true;
        return;
      }
      s_.read_offset = kHeapFirst;
      s_.stop = false;
    }
    if (s_.end_offset < s_.read_offset) {
      s_.stop = true;
      return;
    }
    ops_.heap_read(s_.heap_handle, s_.read_offset, kMsgRecord, s_.work);
    if (!heap_ok()) {
      fail(s_.heap_status, kHeapReadError, true);
      release();
      s_.stop = true;
      return;
    }
    s_.read_offset += kMsgRecord;
  }

  // --- The look-up ---------------------------------------------------------------------------

  void lookup() {
    if (call_.params < 2 || !call_.text) return set_return_code(12);
    line_length_ = native16(msgreq::kLineLength);
    max_lines_ = native16(msgreq::kMaxLines);
    if (line_length_ != 60 && line_length_ != 80) return set_return_code(12);
    if (max_lines_ == 0 || max_lines_ > (line_length_ == 80 ? 10 : 13)) return set_return_code(12);
    if (std::memcmp(req_ + msgreq::kId, "      ", msgreq::kIdLength) <= 0) {
      set_return_code(12);
      return error_lines(kInvalidId);
    }
    const bool from_cache = cached();
    if (!from_cache && !open_file()) return;
    s_.stop = false;
    s_.found = false;
    s_.matched = 0;
    s_.counter = 0;
    s_.read_offset = kHeapFirst;
    set_lines_returned(0);
    while (!s_.stop) {
      if (from_cache) {
        read_heap();
      } else {
        read_file();
      }
      if (!s_.stop) match();
    }
    if (!from_cache) close_file();
    if (return_code() == 0 && !s_.found) {
      set_return_code(12);
      std::string line(kNotFoundHead);
      line.append(reinterpret_cast<const char*>(req_ + msgreq::kId), msgreq::kIdLength);
      line += kNotFoundTail;
      error_lines(line);
    }
  }

  void match() {
    if (std::memcmp(s_.work, req_ + msgreq::kId, msgreq::kIdLength) == 0) {
      s_.found = true;
      process();
    } else if (s_.found) {
      s_.stop = true;
    }
  }

  // The header rule: ids whose characters 3 to 6 are digits, except those beginning "ED0", get
  // the first 21 columns and column 10 of their first text line.
  void header() {
    const unsigned char* id = req_ + msgreq::kId;
    const bool digits = std::all_of(id + 2, id + 6, [](unsigned char c) { return c >= '0' && c <= '9'; });
    const bool has_header = digits && std::memcmp(id, "ED0", 3) != 0;
    const unsigned char* text = s_.work + kMsgRecordText;
    if (has_header) {
      std::memcpy(req_ + msgreq::kHeader, text, msgreq::kHeaderLength);
      req_[msgreq::kClass] = text[9];
      req_[msgreq::kHeaderFlag] = 'Y';
    } else {
      std::memset(req_ + msgreq::kHeader, ' ', msgreq::kHeaderLength);
      req_[msgreq::kClass] = ' ';
      req_[msgreq::kHeaderFlag] = ' ';
    }
  }

  void process() {
    if (++s_.matched == 1) header();
    if (s_.matched == max_lines_ + 1u) {
      s_.stop = true;
      set_return_code(12);
      set_lines_returned(max_lines_);
      put_line(max_lines_, kExceeded);
      return;
    }
    set_lines_returned(lines_ + 1);
    unsigned char line[kMsgWorkLine];
    const bool well_formed =
        msg_build_line(s_.work + kMsgRecordText, call_.variables, s_.counter, line);
    std::memcpy(call_.text + (lines_ - 1) * line_length_, line, line_length_);
    if (!well_formed) {
      s_.stop = true;
      set_return_code(12);
    }
  }

  MsgState& s_;
  const MsgOps& ops_;
  const MsgCall& call_;
  unsigned char* req_;
  uint32_t line_length_ = 0;
  uint32_t max_lines_ = 0;
  uint32_t lines_ = 0;  // MSG-LINES-RETURNED as last written
};

}  // namespace

void msg_setup(MsgState& s, const MsgOps& ops, void (*also)()) {
  if (__atomic_load_n(&s.set_up, __ATOMIC_ACQUIRE)) return;
  ops.program_lock();
  if (!__atomic_load_n(&s.set_up, __ATOMIC_ACQUIRE)) {
    unsigned char* b = s.fcb;
    std::memset(b, 0, kMsgFcbSize);
    b[fcb::kAccess] = 0x80;
    b[fcb::kOpenMode] = fcb::kClosed;
    rt_put_be16(b + fcb::kNameLength, msgreq::kNameLength);
    b[fcb::kWriteThrough] = 0x20;
    b[fcb::kStatusForm] = 0x80;
    rt_put_be16(b + fcb::kMaxLength, kMsgRecord);
    rt_put_be16(b + fcb::kLength, kMsgRecord);
    rt_put_be16(b + fcb::kMinLength, kMsgRecord);
    b[fcb::kNoErrorFlags] = 0x01;
    b[94] = 0x10;  // the block's two other set bytes
    b[101] = 0x28;
    ops.ims->addr32_put(b + fcb::kRecordArea, s.record);
    ops.ims->addr32_put(b + fcb::kNameArea, s.name);
    std::memset(s.name, ' ', sizeof s.name);
    std::memset(s.cached_name, ' ', sizeof s.cached_name);
    if (also) also();
    __atomic_store_n(&s.set_up, true, __ATOMIC_RELEASE);
  }
  ops.program_unlock();
}

void msg_request(MsgState& s, const MsgOps& ops, const MsgCall& call) {
  if (!call.request) return;
  Request(s, ops, call).run();
}

void msg_cancel(MsgState& s, const MsgOps& ops) {
  if (!s.set_up || s.fcb[fcb::kOpenMode] >= fcb::kClosed) return;
  unsigned char op[2] = {kClose[0], kClose[1]};
  ops.extfh(op, s.fcb);
}
