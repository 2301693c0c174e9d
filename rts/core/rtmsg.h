// Run-time messages by number: the built-in table of message texts, the hook through which a
// message file may supply translated texts, and the formatter that puts inserts into a text.
//
// Message texts are data, never printf formats: a text from a file could hold conversions that
// read or write memory. The formatter knows the conversions the messages use (s, d, u, x, X, c, p,
// %%, the 0 and - flags, a field width, positional %n$ with n 1 to 9) and checks each against the
// type of its insert; a text whose conversions do not fit its inserts is refused, and the caller
// falls back to the built-in text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "rts/core/rtexport.h"

inline constexpr int kRtMessages = 43;

// The built-in texts, numbers 0 to 42.
extern const char* const rt_message_table[kRtMessages];

// A message-file reader: fills buffer (size bytes) with message n of the named file, returns 0
// when found. Null until a message-file reader is installed.
using RtMsgReader = int (*)(const char* file_name, int number, char* buffer, size_t size);
extern RtMsgReader rt_msg_reader;

// One insert of a message.
struct MsgArg {
  enum Kind : uint8_t { Str, Int, Uns, Chr, Ptr } kind;
  union {
    const char* s;
    int32_t i;
    uint32_t u;
    const void* p;
  };
  MsgArg(const char* v) : kind(Str), s(v) {}
  MsgArg(int v) : kind(Int), i(v) {}
  MsgArg(unsigned v) : kind(Uns), u(v) {}
  MsgArg(char v) : kind(Chr), i(static_cast<unsigned char>(v)) {}
  MsgArg(const void* v) : kind(Ptr), p(v) {}
};

// Formats text with its inserts into out (size bytes, always NUL-terminated when size > 0).
// Returns the length the whole text needs (which may exceed size - 1: the output is then cut), or
// -1 when a conversion is unknown or does not fit its insert.
int rt_msg_format(char* out, size_t size, const char* text, const MsgArg* args, int count);

// Run-time message n: the file's text when a reader supplies one, else the built-in text; null
// for a number without a text.
extern "C" ZK_API const char* _zKgetrtsmsg(int n);

// Formats message n with its inserts: the file's text, or the built-in one when the file's does
// not fit the inserts. Returns the length as rt_msg_format, -1 when neither text fits.
int rt_msg_build(char* out, size_t size, int n, std::initializer_list<MsgArg> args);
