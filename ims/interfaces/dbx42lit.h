// The literal texts of the IMS modules: per caller a 10-character key and an answer of a fixed
// width, which DBX42LIT writes whole into the caller's answer item. The texts are what users see
// (trace lines, window texts); each answer's layout is the calling module's:
//   "AIBTDLI   " 40: 1-24 the text of an INQY trace line without subfunction (the resource name
//                    follows it), 25-39 the separator of every call-trace line, 40 a space.
//   "ZKIMSEXD  " 20: 1-10 the status text shown for a PCB status of binary zeros, 11-20 the
//                    status text shown for an invalid PCB address.
// The recording stand-in of DBX42LIT takes its widths from this table too.
#pragma once

#include <string_view>

namespace dbx42lit {

struct Literal {
  std::string_view key;     // 10 characters, blank-padded
  std::string_view answer;  // exactly the answer's width
};

inline constexpr Literal kLiterals[] = {
    {"AIBTDLI   ", "INQY/NONE  ---------->    ---------->   "},
    {"ZKIMSEXD  ", "NO STATUS BAD PCB   "},
};

constexpr bool widths_hold() {
  return kLiterals[0].answer.size() == 40 && kLiterals[1].answer.size() == 20 &&
         kLiterals[0].key.size() == 10 && kLiterals[1].key.size() == 10;
}
static_assert(widths_hold(), "each literal answer has the width its caller passes");

// The literal of a 10-character key, or null for a key no caller uses.
inline const Literal* find(const char* key) {
  for (const Literal& l : kLiterals) {
    if (std::string_view(key, 10) == l.key) return &l;
  }
  return nullptr;
}

}  // namespace dbx42lit
