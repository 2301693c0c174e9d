#include "ims/region/msgline.h"

#include <algorithm>
#include <cstring>

namespace {

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The work line and where its next character goes; characters past its end are dropped.
struct WorkLine {
  unsigned char* bytes;
  uint32_t at;

  void put(const unsigned char* from, uint32_t n) {
    n = std::min(n, kMsgWorkLine - at);
    std::memcpy(bytes + at, from, n);
    at += n;
  }
};

}  // namespace

bool msg_build_line(const unsigned char* text, const MsgVariables& variables, uint32_t& counter,
                    unsigned char* work) {
  // Column c (from 1) of the text; a column past 80 reads as a blank.
  auto column = [text](uint32_t c) -> unsigned char {
    return c >= 1 && c <= kMsgTextColumns ? text[c - 1] : ' ';
  };
  std::memset(work, ' ', kMsgWorkLine);
  WorkLine line{work, 0};
  uint32_t scan = 1;
  for (;;) {
    uint32_t p = scan;
    while (p <= kMsgTextColumns && text[p - 1] != '%') ++p;
    if (p > kMsgTextColumns) {
      if (scan <= kMsgTextColumns) line.put(text + scan - 1, kMsgTextColumns - scan + 1);
      return true;
    }
    line.put(text + scan - 1, p - scan);

    uint32_t number = 0;  // the variable a letter names, 0 for none
    uint32_t q;           // where the length starts
    const unsigned char after = column(p + 1);
    if (is_digit(after)) {
      q = p + 1;
    } else if (after >= 'A' && after <= 'J') {
      number = static_cast<uint32_t>(after - 'A') + 1;
      q = p + 2;
    } else {
      return false;
    }
    // After a letter the first length character is taken by its low four bits untested, so a
    // blank there is length 0.
    uint32_t length = column(q) & 0x0F;
    uint32_t next = q + 1;
    if (is_digit(column(q + 1))) {
      length = 10 * length + (column(q + 1) & 0x0F);
      next = q + 2;
    }
    const bool exact = column(next) == '%';
    if (exact) ++next;
    if (length > kMsgTextColumns) return false;

    if (number == 0) number = ++counter;
    unsigned char value[kMsgTextColumns];
    std::memset(value, ' ', sizeof value);
    if (number <= variables.passed && number <= kMsgMaxVariables && variables.item[number - 1]) {
      std::memcpy(value, variables.item[number - 1], length);
    }
    uint32_t n = length;
    if (!exact) {
      const unsigned char* blank = static_cast<const unsigned char*>(std::memchr(value, ' ', length));
      if (blank) n = static_cast<uint32_t>(blank - value);
    }
    line.put(value, n);
    scan = next;
  }
}
