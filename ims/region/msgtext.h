// The message-text service ZKIMSMSG: requests "CALL" (look a message id up in a message file and
// return its lines, placeholders filled), "HEAP" and "RLSE" (keep one message file in a virtual
// heap, or drop it). Everything outside goes through MsgOps; the state lies in MsgState, the
// module's working storage in low storage (so that the file control block's 4-byte address
// fields can name its record and name areas, and a CANCEL starts it afresh).
//
// MsgState is one copy per process, shared by every caller. The one-time set-up runs under the
// program lock; a request itself takes no lock of its own: the module serialises whole requests
// around msg_request (zkimsmsg.cpp).
#pragma once

#include <cstdint>

#include "ims/common/imsops.h"
#include "ims/region/msgline.h"

// MSG-REQUEST, the first parameter (124 bytes).
namespace msgreq {
inline constexpr uint32_t kFunction = 0;      // 4 characters: "CALL", "HEAP", "RLSE"
inline constexpr uint32_t kLineLength = 4;    // native 2: 60 or 80
inline constexpr uint32_t kMaxLines = 6;      // native 2
inline constexpr uint32_t kFileName = 8;      // 79 characters
inline constexpr uint32_t kClass = 87;        // out: column 10 of the first text line
inline constexpr uint32_t kId = 88;           // 6 characters
inline constexpr uint32_t kReturnCode = 94;   // out: native 2, 0, 12 or 16
inline constexpr uint32_t kFileStatus = 96;   // out: 2 characters
inline constexpr uint32_t kLinesReturned = 98;  // out: native 4
inline constexpr uint32_t kHeaderFlag = 102;  // out: "Y" or a blank
inline constexpr uint32_t kHeader = 103;      // out: 21 characters
inline constexpr uint32_t kSize = 124;
inline constexpr uint32_t kNameLength = 79;
inline constexpr uint32_t kIdLength = 6;
inline constexpr uint32_t kHeaderLength = 21;
}  // namespace msgreq

// A message file's record: id (6), a separator, 80 columns of text.
inline constexpr uint32_t kMsgRecord = 87;
inline constexpr uint32_t kMsgRecordText = 7;
// The file control block (short layout, with the module's bytes up to 140).
inline constexpr uint32_t kMsgFcbSize = 140;
inline constexpr uint32_t kMsgNameArea = 80;

struct MsgState {
  unsigned char fcb[kMsgFcbSize];
  unsigned char name[kMsgNameArea];    // the file-name area the block names
  unsigned char record[kMsgRecord];    // the record area the block names
  unsigned char work[kMsgRecord];      // the last record read
  // The cache (one file at a time).
  char cached_name[msgreq::kNameLength];  // blank: none
  char heap_status[2];                    // bound to the heap at its open
  char good_status[2];                    // the heap status just after the open
  uint16_t heap_handle;                   // 0: not loaded
  uint32_t write_offset, read_offset, end_offset;
  // The request.
  bool stop, found;
  uint32_t matched;
  uint32_t counter;  // the running variable counter
  bool set_up;
};

struct MsgOps {
  const ImsOps* ims;
  ImsNames* names;
  int status_site;  // the site of ZKIMSSTA in names
  int32_t (*extfh)(unsigned char* opcode, unsigned char* fcb);
  int (*heap_open)(uint16_t* handle, char* status);
  int (*heap_read)(uint16_t handle, uint32_t offset, uint32_t length, void* buffer);
  int (*heap_write)(uint16_t handle, uint32_t offset, uint32_t length, const void* buffer);
  int (*heap_close)(uint16_t handle);
  int (*program_lock)();
  int (*program_unlock)();
};

// One call: the request, the text area (MSG-MAX-LINES lines of MSG-LINE-LENGTH characters), the
// variables, and the number of parameters passed (request and text area included).
struct MsgCall {
  unsigned char* request;
  unsigned char* text;
  MsgVariables variables;
  int params;
};

// The one-time set-up: with the set-up flag clear, takes the program lock, tests the flag
// again, stores the record and name areas' addresses into the file control block (with the
// block's other values), runs also() (the module's own once-per-load step, may be null), sets
// the flag and releases the lock.
void msg_setup(MsgState& s, const MsgOps& ops, void (*also)());

// A whole request, as the request's MSG-FUNCTION says; results in the request and the text
// area. The set-up must have run.
void msg_request(MsgState& s, const MsgOps& ops, const MsgCall& call);

// The module's cancel routine: closes the message file when the block shows it open. The cache
// is not touched.
void msg_cancel(MsgState& s, const MsgOps& ops);
