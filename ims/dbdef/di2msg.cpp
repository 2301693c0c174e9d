// The messages of ZKIMSDI2: the operator messages the cache survives (a load that failed, a cache
// too small) and the fatal report, which in the run mode "USER" sends its text to the operator
// and ends the call with "86", and in any other mode presents it in window ERR001 and stops the
// run unit through DBX42STO, with the thread lock given up around that call only.
//
// Every request header goes out with X'40' at byte 11, the mark of 64-character lines, whatever
// an earlier user of the work block left there.
#include <cstdio>
#include <cstring>

#include "ims/common/imswto.h"
#include "ims/dbdef/di2call.h"

namespace di2 {

namespace {

// Text written left to right into a blank-filled line of a fixed width, cut at its end.
class Line {
 public:
  Line(void* at, size_t width) : p_(static_cast<unsigned char*>(at)), width_(width) {
    std::memset(p_, ' ', width_);
  }
  Line& put(const void* s, size_t n) {
    if (n > width_ - at_) n = width_ - at_;
    std::memcpy(p_ + at_, s, n);
    at_ += n;
    return *this;
  }
  Line& put(const char* s) { return put(s, std::strlen(s)); }

 private:
  unsigned char* p_;
  size_t width_;
  size_t at_ = 0;
};

// Writes value as width decimal digits with leading zeros into out.
void digits(unsigned char* out, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void Di2Call::ask_state() {
  call(kSiteSys, {ims_ref(data_.getstate, 8), ims_ref(data_.state, kStateSize)});
}

void Di2Call::send(uint16_t lines) { rc_ = ims_wto_send(ops_, names_, kSiteWto, blocks_, lines); }

void Di2Call::send_load_failure() {
  Line(blocks_.work + imscb::kWorkWtoText, imscb::kWtoLine)
      .put("DBDGEN CACHE LOAD FAILED FOR:")
      .put(c_->loading, kNameLength)
      .put("- I/O ERROR");
  send(1);
}

void Di2Call::send_size_warning() {
  unsigned char* size = blocks_.work + kWorkSizeDigits;
  digits(size, c_->cache_size, 8);
  unsigned char* text = blocks_.work + imscb::kWorkWtoText;
  Line(text, imscb::kWtoLine).put("WARNING: DBDGEN MEMORY CACHE SIZE = ").put(size, 8);
  Line(text + imscb::kWtoLine, imscb::kWtoLine)
      .put("CACHE SIZE TOO SMALL FOR ALL REFERENCED DBD\"S   ");
  send(2);
}

bool Di2Call::report_allocation(uint16_t segment) {
  unsigned char* number = blocks_.work + kWorkDigits;
  digits(number, segment, 4);
  Line(c_->lines[0], kLineLength).put("ERROR ALLOCATING MEMORY FOR DBDGEN CACHE  ");
  Line(c_->lines[1], kLineLength).put("INTERNAL REFERENCE NUMBER: ").put(number, 4);
  return fatal_report();
}

bool Di2Call::report_locate() {
  Line(c_->lines[0], kLineLength)
      .put("ERROR LOCATING DBD: ")
      .put(w_->lookup, kNameLength)
      .put(" IN DYNAMIC CACHE (001)");
  Line(c_->lines[1], kLineLength);
  return fatal_report();
}

bool Di2Call::report_parent(bool source, const char* dbd) {
  Line(c_->lines[0], kLineLength)
      .put(source ? "DBDGEN RLC PHYS PARENT ERROR (3) FOR DBD: "
                  : "DBDGEN VLC PHYS PARENT ERROR (1) FOR DBD: ")
      .put(dbd, kNameLength)
      .put(source ? "  STAT=" : "  STATUS=")
      .put(status_, 2);
  Line(c_->lines[1], kLineLength);
  return fatal_report();
}

bool Di2Call::report_reset(bool source) {
  Line(c_->lines[0], kLineLength)
      .put(source ? "DBDGEN VLC RESET ERROR (4) FOR DBD: " : "DBDGEN RLC RESET ERROR (6) FOR DBD: ")
      .put(w_->saved_record, kNameLength)
      .put("/")
      .put(w_->saved_record + kNameLength, kNameLength)
      .put("  STAT=")
      .put(status_, 2);
  Line(c_->lines[1], kLineLength);
  return fatal_report();
}

void Di2Call::send_missing(const char* dbd, bool source) {
  unsigned char* text = ims_wto_text(blocks_.work);
  Line(text, imscb::kWtoLine).put("MISSING REQUIRED DBDGEN FOR DBD: ").put(dbd, kNameLength);
  Line(text + imscb::kWtoLine, imscb::kWtoLine)
      .put(source ? "DBD IS \"SOURCE\" FOR VIRTUAL LOGICAL CHILD: "
                  : "DBD IS \"LP\" FOR LOGICAL CHILD: ")
      .put(w_->saved_record, kNameLength)
      .put("/")
      .put(w_->saved_record + kNameLength, kNameLength);
  send(2);
}

bool Di2Call::fatal_report() {
  ask_state();
  if (std::memcmp(data_.state + kStateRunMode, "USER", 4) == 0) {
    set_status("86");
    unsigned char* text = blocks_.work + imscb::kWorkWtoText;
    std::memcpy(text, c_->lines[0], imscb::kWtoLine);
    uint16_t lines = 1;
    if (ims_present(c_->lines[1], kLineLength)) {
      std::memcpy(text + imscb::kWtoLine, c_->lines[1], imscb::kWtoLine);
      lines = 2;
    }
    send(lines);
    return false;
  }
  unsigned char* window = blocks_.work + kWorkWindow;
  std::memcpy(window, "ERR001", 6);
  call(kSiteWnd, {ims_ref(window, 6), ims_ref(window + 6, 2), ims_ref(c_->lines[0], kLineLength),
                  ims_ref(c_->lines[1], kLineLength)});
  if (locked_) call(kImsSiteUnlock, {});
  call(kSiteSto, {});
  if (locked_) call(kImsSiteLock, {});
  // DBX42STO came back: the failed step still must not go on, so the call ends as in "USER".
  set_status("86");
  return false;
}

}  // namespace di2
