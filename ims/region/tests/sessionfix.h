// The fixture the session modules' tests share, with the log in a short form, each call of it as
// "PROGRAM:WORD" (the first item's text up to its first blank or zero byte; the trace hooks as
// "IMSHOOK:BEFORE:C6 66 00"; the manager's FREE_ALL by its chain, "ZKIMSCB_FREE_ALL:GETI"), and the
// calls of one program with a given first item.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "imsfixture.h"

namespace sessionfix {

inline std::string word_of(const std::string& item) {
  const size_t end = item.find_first_of(std::string(" \0", 2));
  return item.substr(0, end);
}

inline std::string hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char ch : bytes) {
    std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", ch);
    out += b;
  }
  return out;
}

class SessionTest : public imstest::ImsTest {
 protected:
  static std::string describe(size_t c) {
    const std::string program = zk_record_program(c);
    if (program == "IMSHOOK") {
      return program + ":" + word_of(item(c, 0)) + ":" + hex(item(c, 1));
    }
    if (program == "ZKIMSCB_FREE_ALL") return program + ":" + item(c, 1);
    return program + ":" + word_of(item(c, 0));
  }

  // The log from call from on, each call described, joined by blanks.
  static std::string log_line(size_t from = 0) {
    std::string out;
    for (size_t c = from; c < zk_record_calls(); ++c) out += (out.empty() ? "" : " ") + describe(c);
    return out;
  }

  // The described calls that pass keep.
  template <class Keep>
  static std::vector<std::string> log_of(Keep keep) {
    std::vector<std::string> out;
    for (size_t c = 0; c < zk_record_calls(); ++c) {
      const std::string d = describe(c);
      if (keep(d)) out.push_back(d);
    }
    return out;
  }

  // The calls of program whose first item is word (compared over word's length).
  static std::vector<size_t> calls_with(const char* program, const std::string& word) {
    std::vector<size_t> out;
    for (size_t c : calls_of(program)) {
      if (item(c, 0).compare(0, word.size(), word) == 0) out.push_back(c);
    }
    return out;
  }
};

}  // namespace sessionfix
