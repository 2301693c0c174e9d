// The message catalogue of the daemon and the transport: 168 numbered texts built in, each
// replaceable line by line by a language file "ORQnn.LNG" in the user's language, found along
// COBDIR. A message is shown with its inserts filled in and, on request, led by the component
// name and its four-digit number ("ORQTCP2-0117E ...").
//
// A language file's lines are outside input, so their placeholders are too: inserts are passed
// typed, and a placeholder whose insert is missing or of the other kind gives empty text, never a
// read of an argument that is not there.
//
// No state: the language file is opened afresh for every message; the language comes from the
// environment at each open. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>

enum : int {
  kMsgOk = 0,
  kMsgCut = 2,           // the text was cut to the caller's buffer
  kMsgNoLanguageFile = 52,
  kMsgNoSuchMessage = 54,
};

enum : int {
  kMsgNoComponent = 1,  // no "COMPONENT-" prefix
  kMsgNoNumber = 2,     // no four-digit number
};

constexpr int kMessageCount = 168;

// One insert: a number for %d, %x, %ld, %lx; a text for %s.
struct MsgInsert {
  enum Kind { kNumber, kText } kind;
  long number;
  const char* text;
};
inline MsgInsert msg_number(long n) { return {MsgInsert::kNumber, n, nullptr}; }
inline MsgInsert msg_text(const char* s) { return {MsgInsert::kText, 0, s}; }

// Message number with inserts expanded (at most 254 characters) into buffer (size bytes), led by
// component and "-" unless flags has kMsgNoComponent and by the number unless kMsgNoNumber. The
// language file's text when it has the message, else the built-in one. Answers 0; 2 cut to
// size - 1; 54 no such message (buffer untouched). *length (may be null) gets the text's length.
int message_get(int number, char* buffer, size_t size, size_t* length, const char* component,
                int flags, std::initializer_list<MsgInsert> inserts = {});

// The composed message, inserts not expanded, from the language file (from_file set) or the
// built-in catalogue: 0, 2 (cut), 52 (no language file), 54 (no such message).
int message_fetch(bool from_file, int number, char* buffer, size_t size, size_t* length,
                  int flags, const char* component);

// Composes a message line into out (size bytes): the prefixes flags ask for, then text (a
// language-file line from its sixth character on when from_file). Cut to 255 characters and
// size - 1. Answers the composed length, also in *length (may be null).
size_t message_compose(char* out, size_t size, const char* text, bool from_file, int number,
                       const char* component, int flags, size_t* length);

// Opens the language file of the user's language: "ORQnn.LNG", as written then in lower case, in
// each COBDIR directory in turn. 0 with the stream in *file, or 52.
int language_file_open(FILE** file);
// The language number of the environment (LC_ALL, LC_MESSAGES, LANG, the first set).
int language_number();

// Finds message number's line in an open language file (the first line is a header) and copies
// its text (from the sixth character; empty for a shorter line) into text (size bytes). true
// when found.
bool language_file_find(FILE* file, int number, char* text, size_t size);

// Replaces each "%name%" of text (size bytes, in and out) by the next of args (at most ten);
// with exactly one argument, every placeholder gets it. At most 255 characters, cut to size - 1.
// Answers the new length, also in *length (may be null).
size_t message_insert_args(char* text, size_t size, size_t* length, int count,
                           const char* const* args);

// Appends every message to buffer as NUL-ended strings ending with an empty one: 0 to 99 with
// their number and insert, then 100 upward with the component "ORQTCP2" and the insert "99",
// until a number has none; an empty text is listed empty. *position gets the bytes used. 0, or 2
// when buffer is full (the list so far stays ended).
int message_list_all(char* buffer, size_t size, size_t* position, const char* insert);

// Closes stream: 0, or -1 when closing failed (or stream is null).
int file_close(FILE* stream);
