/*
 * Fills the trace request and builds the fixed-length lines in storage the caller owns.
 * ims_utr_start sets the whole request once; the later calls overwrite only event, length, flag
 * and label, so a caller name the module stores after the start stays. Each line function blanks
 * the buffer, appends pieces through Line and answers a constant length, so a short name leaves
 * trailing blanks in the line, not a shorter line.
 */
#include "ims/common/imsutr.h"

#include <cstring>
#include <initializer_list>

namespace {

// Appends text while room remains in the 80-character buffer.
struct Line {
  char* text;
  uint32_t at = 0;

  void add(const void* bytes, uint32_t n) {
    // Keeps at within 80, so the unsigned subtraction below cannot wrap.
    if (at >= imsutr::kTextSize) return;
    if (n > imsutr::kTextSize - at) n = imsutr::kTextSize - at;
    std::memcpy(text + at, bytes, n);
    at += n;
  }
  // Up to the first space, at most n characters.
  void word(const unsigned char* bytes, uint32_t n) {
    uint32_t k = 0;
    while (k < n && bytes[k] != ' ') ++k;
    add(bytes, k);
  }
};

Line blank(char* text) {
  std::memset(text, ' ', imsutr::kTextSize);
  return Line{text};
}

}  // namespace

void ims_utr_start(unsigned char* request) {
  std::memset(request, 0, imsutr::kRequestSize);
  const uint16_t one = 1;
  const uint32_t length = 70;
  std::memcpy(request, &one, 2);
  std::memcpy(request + imsutr::kLength, &length, 4);
  std::memset(request + imsutr::kLabel, ' ', 8);
}

void ims_utr_event(unsigned char* request, uint16_t event) {
  std::memcpy(request + imsutr::kEvent, &event, 2);
}

void ims_utr_item(unsigned char* request, uint16_t event, uint32_t length, uint16_t flag,
                  const char* label) {
  ims_utr_event(request, event);
  std::memcpy(request + imsutr::kLength, &length, 4);
  std::memcpy(request + imsutr::kFlag, &flag, 2);
  // Copies exactly 8 bytes with no test for an end, so label must be padded to 8 characters.
  if (label) std::memcpy(request + imsutr::kLabel, label, 8);
}

uint32_t ims_utr_call_line(char* text, const unsigned char* function,
                           const unsigned char* resource, const unsigned char* separator,
                           bool number_mode) {
  Line l = blank(text);
  l.word(function, 4);
  l.add(separator, 15);
  if (number_mode && resource[0] == '=') {
    // "=0003" becomes "PCB#0003", 8 characters like the longest name, and 4 + 15 + 8 fills the 27.
    l.add("PCB#", 4);
    l.add(resource + 1, 4);
  } else {
    l.word(resource, 8);
  }
  return imsutr::kCallLength;
}

uint32_t ims_utr_inqy_line(char* text, const unsigned char* subfunction,
                           const unsigned char* resource, const unsigned char* inqy_text,
                           const unsigned char* separator) {
  Line l = blank(text);
  if (std::memcmp(subfunction, "        ", 8) == 0) {
    l.add(inqy_text, 24);
    l.add(resource, 8);
    return imsutr::kInqyLength;
  }
  l.add("INQY/", 5);
  l.word(subfunction, 8);
  l.add(separator, 15);
  l.word(resource, 8);
  return imsutr::kInqySubLength;
}

uint32_t ims_utr_result_line(char* text, const unsigned char* high, const unsigned char* low) {
  Line l = blank(text);
  l.add("RTN/RSN:HEX=", 12);
  // The low-order halfwords: bytes 2 and 3 of the return code, 6 and 7 of the reason code.
  for (int at : {2, 3, -1, 6, 7}) {
    if (at < 0) {
      l.add("/", 1);
      continue;
    }
    // A byte X'09' has 0 in high and 9 in low at the same offset, giving "09".
    l.add(high + at, 1);
    l.add(low + at, 1);
  }
  return imsutr::kResultLength;
}

uint32_t ims_utr_session_line(char* text, const char* function, const unsigned char* name) {
  Line l = blank(text);
  // 4 + 1 + 8 is 13 characters; the 14 answered include one trailing blank.
  l.add(function, 4);
  l.add(" ", 1);
  l.add(name, 8);
  return imsutr::kSessionLength;
}

uint32_t ims_utr_dpsb_line(char* text) {
  Line l = blank(text);
  l.add("DPSB", 4);
  return imsutr::kDpsbLength;
}

uint32_t ims_utr_sync_line(char* text, const char* name, uint32_t return_code) {
  Line l = blank(text);
  l.add(name, 7);
  l.add("  RC=", 5);
  char digits[8];
  uint32_t rest = return_code % 100000000u;
  // Written from the right with leading zeros: 123 gives "00000123".
  for (int i = 7; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
  l.add(digits, 8);
  return imsutr::kSyncLength;
}
