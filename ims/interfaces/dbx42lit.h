// The literal texts of the IMS modules: per caller a 10-character key and an answer of a fixed
// width, which DBX42LIT writes whole into the caller's answer item. The texts are what users see
// (trace lines, window texts); each answer's layout is the calling module's:
//   "AIBTDLI   " 40: 1-24 the text of an INQY trace line without subfunction (the resource name
//                    follows it), 25-39 the separator of every call-trace line, 40 a space.
//   "ZKIMSEXD  " 20: 1-10 the status text shown for a PCB status of binary zeros, 11-20 the
//                    status text shown for an invalid PCB address.
//   "ZKIMSWND  " 537: the window labels: 1-7 in front of the answer code; 21 characters each in
//                    front of the answer value at 8-28 (lock wait), 29-49 (retry), 50-70 (abend
//                    code), 71-91 (password) and 439-459 (reconnect); blanks elsewhere.
//   "ZKIMSTR   " 393: the call trace's texts at offsets from 0: 73 (2) and 75 (24) around the
//                    count of folded pieces; 99 (8) the ruler's data name; 107 (14) and 121 (8)
//                    the timing line's labels; 129 (25), 154 (12), 166 (23), 189 (20), 209 (42)
//                    the statistics headings; 251 (44), 295 (33) and 328 (5) the timing block's;
//                    333 (42) the banner's first line; 375 (18) the current directory's label.
//   "FMTGENS   " 360: the MFS generator's texts: 1-11 the start of the abort line (the member name
//                    and the outcome follow it), 162-183 the start line, 184-211 the line shown
//                    at each format; blanks elsewhere.
// The recording stand-in of DBX42LIT takes its widths from this table too.
#pragma once

#include <cstddef>
#include <string_view>

namespace dbx42lit {

// The window labels: fixed pieces at their positions (from 1), blanks between them.
struct WindowLabels {
  static constexpr size_t kSize = 537;
  char text[kSize];
  constexpr WindowLabels() : text{} {
    for (char& c : text) c = ' ';
    put(1, "REPLY: ");
    put(8, "WAIT SECONDS:");
    put(29, "RETRY AFTER SECONDS:");
    put(50, "ABEND CODE:");
    put(71, "PASSWORD:");
    put(439, "RECONNECT SECONDS:");
  }
  constexpr void put(size_t at, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) text[at - 1 + i] = s[i];
  }
};
inline constexpr WindowLabels kWindowLabels{};

// The call trace's texts: each at its offset from 0, blank-padded to its width.
struct TraceTexts {
  static constexpr size_t kSize = 393;
  char text[kSize];
  constexpr TraceTexts() : text{} {
    for (char& c : text) c = ' ';
    put(73, "**");
    put(75, " IDENTICAL PIECES FOLDED");
    put(99, "COLUMNS ");
    put(107, "CALL TIME AT: ");
    put(121, "ELAPSED:");
    put(129, "USER CALL STATISTICS:");
    put(154, "PROGRAM ");
    put(166, "APPLICATION PROGRAM ");
    put(189, " CALL STATISTICS:");
    put(209, "REGION CALL STATISTICS:");
    put(251, "AVERAGE CALL TIMES IN SECONDS:");
    put(295, "ELAPSED TIMES:");
    put(328, "RUN:");
    put(333, "DL/I CALL TRACE STARTED");
    put(375, "CURRENT DIRECTORY:");
  }
  constexpr void put(size_t at, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) text[at + i] = s[i];
  }
};
inline constexpr TraceTexts kTraceTexts{};
// The MFS generator's texts, each piece at its position (from 1) and of its width, blanks between.
struct GeneratorTexts {
  static constexpr size_t kSize = 360;
  static constexpr size_t kAbortAt = 1, kAbortWidth = 11;
  static constexpr size_t kStartAt = 162, kStartWidth = 22;
  static constexpr size_t kFormatAt = 184, kFormatWidth = 28;
  static constexpr std::string_view kAbort = "Generation ";
  static constexpr std::string_view kStart = "MFS generation started";
  static constexpr std::string_view kFormat = "Processing format statements";
  static_assert(kAbort.size() == kAbortWidth && kStart.size() == kStartWidth &&
                kFormat.size() == kFormatWidth);
  char text[kSize];
  constexpr GeneratorTexts() : text{} {
    for (char& c : text) c = ' ';
    put(kAbortAt, kAbort);
    put(kStartAt, kStart);
    put(kFormatAt, kFormat);
  }
  constexpr void put(size_t at, std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) text[at - 1 + i] = s[i];
  }
};
inline constexpr GeneratorTexts kGeneratorTexts{};

struct Literal {
  std::string_view key;     // 10 characters, blank-padded
  std::string_view answer;  // exactly the answer's width
};

inline constexpr Literal kLiterals[] = {
    {"AIBTDLI   ", "INQY/NONE  ---------->    ---------->   "},
    {"ZKIMSEXD  ", "NO STATUS BAD PCB   "},
    {"ZKIMSWND  ", std::string_view(kWindowLabels.text, WindowLabels::kSize)},
    {"ZKIMSTR   ", std::string_view(kTraceTexts.text, TraceTexts::kSize)},
    {"FMTGENS   ", std::string_view(kGeneratorTexts.text, GeneratorTexts::kSize)},
};

constexpr bool widths_hold() {
  return kLiterals[0].answer.size() == 40 && kLiterals[1].answer.size() == 20 &&
         kLiterals[2].answer.size() == 537 && kLiterals[3].answer.size() == 393 &&
         kLiterals[4].answer.size() == 360 && kLiterals[0].key.size() == 10 &&
         kLiterals[1].key.size() == 10 && kLiterals[2].key.size() == 10 &&
         kLiterals[3].key.size() == 10 && kLiterals[4].key.size() == 10;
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
