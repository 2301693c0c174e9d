// The DL/I call trace that the interface modules send to the trace utility ZKIMSUTR: the 28-byte
// request and the texts of its lines. The modules own their request and their text buffer and
// decide when to trace; this file only fills them.
//
// UTR-REQUEST: 0 native halfword 1; 2 native halfword event; 4 native fullword length of the text
// or data item; 8 two zero bytes; 10 native halfword flag (0 text, 1 data item); 12 caller name
// (8); 20 label (8).
#pragma once

#include <cstdint>

namespace imsutr {
inline constexpr uint32_t kRequestSize = 28;
inline constexpr uint32_t kEvent = 2;
inline constexpr uint32_t kLength = 4;
inline constexpr uint32_t kFlag = 10;
inline constexpr uint32_t kCaller = 12;
inline constexpr uint32_t kLabel = 20;
inline constexpr uint32_t kTextSize = 80;  // an interface module's line buffer

// Events.
inline constexpr uint16_t kResultLine = 1;
inline constexpr uint16_t kCallLine = 2;  // also the I/O area, with flag 1
inline constexpr uint16_t kEnd = 3;
inline constexpr uint16_t kStart = 5;
inline constexpr uint16_t kIoPcbGu = 6;

// Line lengths.
inline constexpr uint32_t kCallLength = 27;
inline constexpr uint32_t kInqyLength = 32;
inline constexpr uint32_t kInqySubLength = 36;
inline constexpr uint32_t kResultLength = 21;
inline constexpr uint32_t kSessionLength = 14;  // CIMS, APSB
inline constexpr uint32_t kDpsbLength = 4;
inline constexpr uint32_t kSyncLength = 20;  // commit and backout
}  // namespace imsutr

// A request's initial values: halfword 1, length 70, the label blank.
void ims_utr_start(unsigned char* request);

// Sets the event, and for events with an item its length, flag and (when not null) label.
void ims_utr_event(unsigned char* request, uint16_t event);
void ims_utr_item(unsigned char* request, uint16_t event, uint32_t length, uint16_t flag,
                  const char* label);

// The call line of a DL/I call (length 27): the function up to its first space, the
// 15-character separator, the resource name up to its first space; in PCB-number mode a name
// beginning with "=" is written "PCB#" and its 4 digits. text (80 bytes) is blanked first.
uint32_t ims_utr_call_line(char* text, const unsigned char* function,
                           const unsigned char* resource, const unsigned char* separator,
                           bool number_mode);

// The call line of an INQY: without subfunction (length 32) the 24-character INQY text and the
// 8-character resource name; with one (length 36) "INQY/", the subfunction up to its first
// space, the separator and the resource name up to its first space.
uint32_t ims_utr_inqy_line(char* text, const unsigned char* subfunction,
                           const unsigned char* resource, const unsigned char* inqy_text,
                           const unsigned char* separator);

// The return and reason line (length 21) "RTN/RSN:HEX=rrrr/ssss" from the hexadecimal lines of
// ZKIMSHEX over the 8 bytes return code, reason code: high digits and low digits of each byte.
uint32_t ims_utr_result_line(char* text, const unsigned char* high, const unsigned char* low);

// DLIAERX's call lines: "CIMS" or "APSB", a space and 8 characters (14); "DPSB" (4); the
// commit or backout name (7 characters), two spaces, "RC=" and the return code as 8 decimal
// digits modulo 100000000 (20).
uint32_t ims_utr_session_line(char* text, const char* function, const unsigned char* name);
uint32_t ims_utr_dpsb_line(char* text);
uint32_t ims_utr_sync_line(char* text, const char* name, uint32_t return_code);
