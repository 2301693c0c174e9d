// The message-text service's line builder: one record's 80-column text, its placeholders
// replaced by the caller's variables, into the 100-character work line. Pure: it touches only
// its arguments, so the look-up (msgtext.h) and the fuzz target drive the same code.
//
// A placeholder is "%", an optional letter A-J naming the variable, one or two digits giving the
// length (1-80) and an optional closing "%". With the closing "%" the value goes in at its full
// length; without it the value ends at its first blank. A placeholder without a letter takes the
// next variable of the request's running counter. A variable not passed reads as blanks.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMsgTextColumns = 80;  // a record's text
inline constexpr uint32_t kMsgWorkLine = 100;    // the work line
inline constexpr uint32_t kMsgMaxVariables = 10;

// The caller's variables: item k - 1 is variable k; passed of them were passed (null items
// count as not passed).
struct MsgVariables {
  const unsigned char* item[kMsgMaxVariables];
  uint32_t passed;
};

// Builds the line of text (80 columns) into work (kMsgWorkLine bytes, overwritten with blanks
// first). counter is the request's running variable counter, moved on by each placeholder
// without a letter. False for a malformed placeholder ("%" followed by neither a digit nor a
// letter A-J, or a length above 80): work then holds the line as far as it was built, the text
// before that "%" included.
bool msg_build_line(const unsigned char* text, const MsgVariables& variables, uint32_t& counter,
                    unsigned char* work);
