// libFuzzer target of the message-text service's line builder: the input is a record's text
// (its first 80 bytes, blank-padded) followed by the variables (80 bytes each, blank-padded),
// as many as the input holds; the line is built twice with one counter, as two records of one
// message are. Sanitizers catch any access outside the text, the variables or the work line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ims/region/msgline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char text[kMsgTextColumns];
  std::memset(text, ' ', sizeof text);
  std::memcpy(text, data, size < sizeof text ? size : sizeof text);
  static unsigned char values[kMsgMaxVariables][kMsgTextColumns];
  MsgVariables vars{};
  size_t at = sizeof text;
  for (uint32_t k = 0; k < kMsgMaxVariables && at < size; ++k) {
    std::memset(values[k], ' ', kMsgTextColumns);
    const size_t n = size - at < kMsgTextColumns ? size - at : kMsgTextColumns;
    std::memcpy(values[k], data + at, n);
    at += n;
    vars.item[k] = values[k];
    vars.passed = k + 1;
  }
  unsigned char work[kMsgWorkLine];
  uint32_t counter = 0;
  msg_build_line(text, vars, counter, work);
  msg_build_line(text, vars, counter, work);
  return 0;
}
