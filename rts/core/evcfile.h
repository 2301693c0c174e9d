// The file-event collector (key 0x3945FB20, "File Related Events"): classifies a file handler's
// two-byte operation code, makes file-event records, prints them through the message file
// "cobffnd", and FLTFNDFH, the file-handler hook that reports an event before and after each call.
//
// Owns the collector node, registered at init 84. No locks of its own: records are made and
// dispatched on the calling thread.
#pragma once

#include <cstdint>

#include "rts/core/evdisp.h"

// A file event as it is made: phase kEvBefore or kEvAfter, the operation code and the file block.
inline constexpr uint32_t kEvBefore = 1;
inline constexpr uint32_t kEvAfter = 2;
struct EvFileRaw {
  uint32_t phase;
  const unsigned char* operation;  // two bytes
  const unsigned char* file_block;
};

// The serialised file event. file_ref is the name copy of the open-file record it was attributed
// to (an identity the history keeper compares, never reads), or null.
struct EvFileRecord {
  EvRecordHeader header;  // words: the class, the phase
  uint8_t operation[2];
  uint8_t status[2];      // the file block's status bytes
  uint32_t reserved;
  const void* file_block;
  const char* file_ref;
};
static_assert(sizeof(EvFileRecord) == 48, "the file event");

// The event class of an operation code (0 for a code the table does not name).
uint32_t ev_file_class(uint8_t first, uint8_t second);
// Makes and dispatches a file event when a consumer exists.
void ev_file_report(uint32_t phase, const unsigned char* operation, const unsigned char* file_block);

// Init hook (84): registers the collector.
void ev_file_init();
