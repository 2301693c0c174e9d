// Message files of the NLS form: the reader of a file image, the cache of loaded files, the search
// for a file by language, the COBOL routines CBL_NLS_OPEN_MSG_FILE, CBL_NLS_READ_MSG,
// CBL_NLS_CLOSE_MSG_FILE and CBL_NLS_GET_MSG, and the reader through which the run-time messages
// ("rts.msg") and the error descriptions ("rts.err") are read.
//
// A message file (numbers big-endian) starts with a 20-byte signature, the number of sets S (2
// bytes) and 2 unused bytes; then S set entries of 6 bytes (4-byte offset of the set's message
// index, 0 for an absent set; 2-byte number of messages M); a message index holds M entries of 4
// bytes (text length, then the text's offset in the low 23 bits of 3 bytes; offset 0 for an absent
// message). Every offset and length taken from a file is checked against the file's size: a file
// whose entries point past its end is refused as a bad file, never read outside its image.
//
// Owns the cache: NlsMsgCacheNode records (tag 215), each with its file image (tag 212) and the
// name it was asked for (tag 214), most recently used first. A node's reference count says who
// keeps it: 0 nobody (a fetch by CBL_NLS_GET_MSG), one per open handle, and two plus one per later
// find for the run time's own reader, which never lets go. At most five files are cached; a sixth
// takes the place of the least recently used file whose count is 0 (the run time's own files are
// added beyond five). A handle is a number given to the node when it was filled, valid while the
// node is cached; the exit procedure empties the cache when the run unit ends.
//
// Locks: the NLS monitor guards the cache, the one-shot language directory and everything else of
// the module; every entry holds it for writing. It is taken inside the message monitor (rtmsg.h)
// and inside the exit-procedure list's lock (the exit walk empties the cache), so the exit
// procedure is posted before it is taken; the environment monitor, the file-system switch, the
// name pool and the heap are taken inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobmsg.h"

struct ThreadContext;

// Statuses of the routines.
enum : int {
  kNlsNotFound = 13,   // empty open name; the file is nowhere along the search
  kNlsNoMemory = 105,  // no memory; no free cache place
  kNlsNoSet = 401,
  kNlsNoMessage = 402,
  kNlsBadLength = 403,  // buffer or name length below 2
  kNlsBadHandle = 404,  // unknown handle, or not open
  kNlsBadFile = 405,    // not a message file, size unknown, read failure, bad file name
  kNlsBadFormat = 406,  // the text has a conversion the formatter does not know
};

inline constexpr size_t kNlsHeaderSize = 24;
inline constexpr size_t kNlsTextSize = 256;  // a text (at most 255 bytes) and its NUL
inline constexpr int kNlsMaxInserts = 6;
inline constexpr int kNlsCachedFiles = 5;

// The COBOL routines CBL_NLS_* (cobmsg.h, with their blocks) each take the NLS monitor.

// The message-file reader of rtmsg.h: message (1, number) of the file, which is found or loaded
// with two references (one more on each later find) and so stays cached until the run unit ends.
int rt_nlsmsg_read_hook(const char* file_name, int number, char* buffer, size_t size);

// The reader of a file image, used by the loader and the fuzz target. check: 0 when the image has
// the signature and a whole header, else 405. find: copies the text of message (set, number) with
// a NUL into text (kNlsTextSize bytes); 0, 401, 402, or 405 when an entry or the text lies past the
// end of the image. The image must have passed check.
int rt_nlsmsg_image_check(const uint8_t* image, size_t size);
int rt_nlsmsg_find(const uint8_t* image, size_t size, int set, int number, char* text);
// Formats text with the inserts (null, or a 2-byte count, of which more than 6 counts as 6, and
// that many 8-byte native words) into destination (length bytes, length >= 1), cut to length - 1
// characters and a NUL. Returns the number of characters stored; for a text with an unknown
// conversion, 0 with an empty destination and *status 406.
int rt_nlsmsg_format(const char* text, char* destination, size_t length, const uint8_t* inserts,
                     int* status);

// Init hook (creates the monitor, installs the reader in rt_msg_reader) and tidy hook (empties
// the cache, removes the reader and the exit procedure, destroys the monitor).
void rt_nlsmsg_init();
// While on, reads post no exit procedure to empty the cache: start-up reads (the texts a fault's
// report keeps) leave the exit list as they found it.
void rt_nlsmsg_preload(bool on);
void rt_nlsmsg_tidy(ThreadContext* ctx);
