// Run-time messages by number: the built-in table of message texts, the cache of texts read from
// the run-time message file, the hook through which a message-file reader supplies texts, the
// messages of other message files, and the formatter that puts inserts into a text.
//
// Message texts are data, never printf formats: a text from a file could hold conversions that
// read or write memory. The formatter knows the conversions the messages use (s, d, u, x, X, c, p,
// %%, the 0 and - flags, a field width, positional %n$ with n 1 to 9) and checks each against the
// type of its insert; a text whose conversions do not fit its inserts is refused, and the caller
// falls back to the built-in text.
//
// Owns the message cache: kRtMsgSlots slots of W + 1 bytes in one zero-filled block (tag 210),
// made on first use. Slot n (0-42) holds run-time message n once the reader found it; slot 43 is
// the one buffer of _zKgetmsg. A slot's last byte is never written, so every slot stays
// NUL-terminated even while it is being filled. Locks: the message monitor guards the cache, the
// per-message state and every call of the reader; the reader takes its own lock inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "cobmsg.h"

struct ThreadContext;

inline constexpr int kRtMessages = 43;
inline constexpr int kRtMsgSlots = 44;  // the run-time messages and the _zKgetmsg buffer

// The built-in texts, numbers 0 to 42.
extern const char* const rt_message_table[kRtMessages];

// A message-file reader: fills buffer (size bytes, NUL-terminated, cut to the line width) with
// message n of set 1 of the named file; returns 0 when found, else a status (105 no memory) with
// the buffer made empty. Null until a message-file reader is installed.
using RtMsgReader = int (*)(const char* file_name, int number, char* buffer, size_t size);
extern RtMsgReader rt_msg_reader;

// One insert of a message. Word and None serve message-file texts whose inserts are untyped
// native words: a Word fits every conversion ("%s" takes it as the address of a string, "%p" as a
// pointer, any other conversion its low 32 bits); None fits every conversion and formats as an
// empty string.
struct MsgArg {
  enum Kind : uint8_t { Str, Int, Uns, Chr, Ptr, Word, None } kind;
  union {
    const char* s;
    int32_t i;
    uint32_t u;
    const void* p;
    uint64_t w;
  };
  MsgArg(const char* v) : kind(Str), s(v) {}
  MsgArg(int v) : kind(Int), i(v) {}
  MsgArg(unsigned v) : kind(Uns), u(v) {}
  MsgArg(char v) : kind(Chr), i(static_cast<unsigned char>(v)) {}
  MsgArg(const void* v) : kind(Ptr), p(v) {}
  static MsgArg word(uint64_t v) {
    MsgArg a(0);
    a.kind = Word;
    a.w = v;
    return a;
  }
  static MsgArg none() {
    MsgArg a(0);
    a.kind = None;
    return a;
  }
};

// Formats text with its inserts into out (size bytes, always NUL-terminated when size > 0).
// A positional conversion %n$ takes insert n; any other conversion takes the insert after the one
// the previous conversion took (the first insert at the start). Returns the length the whole text
// needs (which may exceed size - 1: the output is then cut), or -1 when a conversion is unknown,
// has no insert or does not fit its insert; out is then empty.
int rt_msg_format(char* out, size_t size, const char* text, const MsgArg* args, int count);
// The same for a message-file text whose inserts are native words: a conversion whose insert
// index is at or beyond count, and every conversion after the first max_conversions (%% does not
// count), formats as an empty string. -1 only for an unknown conversion.
int rt_msg_format_words(char* out, size_t size, const char* text, const uint64_t* words, int count,
                        int max_conversions);

// The line width W: 80, or 80 times the longest character of the locale's multi-byte code set.
// Takes no lock.
size_t rt_msg_line_width();

// The message entries of cobmsg.h: _zKgetrtsmsg reads "rts.msg" (message n + 1 of set 1) once
// per message; _zKgetmsg answers the cache's last slot. Both take the message monitor.

// Formats message n with its inserts: the file's text, or the built-in one when the file's does
// not fit the inserts. Returns the length as rt_msg_format, -1 when neither text fits.
int rt_msg_build(char* out, size_t size, int n, std::initializer_list<MsgArg> args);

// Init hook (creates the message monitor) and tidy hook (frees the cache, destroys the monitor;
// from then on only the built-in texts are answered).
void rt_msg_init();
void rt_msg_tidy(ThreadContext* ctx);
