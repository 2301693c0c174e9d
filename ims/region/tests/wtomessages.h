// The operator messages the region services' tests read back from the recorder: each ZKIMSWTO
// call as the class (request byte 10) and its 80-character lines, trailing blanks removed, joined
// by "|".
#pragma once

#include <string>
#include <vector>

#include "zkrecord.h"

namespace regiontest {

inline std::vector<std::string> operator_messages() {
  auto item = [](size_t c, size_t k) {
    size_t n = 0;
    const unsigned char* bytes = zk_record_bytes(c, k, &n);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), n) : std::string();
  };
  std::vector<std::string> out;
  for (size_t c = 0; c < zk_record_calls(); ++c) {
    if (std::string(zk_record_program(c)) != "ZKIMSWTO") continue;
    const std::string w = item(c, 0);
    const std::string text = item(c, 1);
    std::string m(1, w.size() > 10 ? w[10] : ' ');
    for (size_t at = 0; at + 80 <= text.size(); at += 80) {
      std::string line = text.substr(at, 80);
      line.erase(line.find_last_not_of(' ') + 1);
      m += "|" + line;
    }
    out.push_back(m);
  }
  return out;
}

}  // namespace regiontest
