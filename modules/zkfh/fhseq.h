// Sequential files: line sequential (one record per line) and record sequential (fixed at the
// maximum length, or variable behind a 4-byte big-endian length), stored as plain files.
//
// Every record is written with one write(2) and no user-space buffer, so a crash keeps every
// write that returned. A write that fails part-way is cut off again, so the file holds whole
// records only. A crash inside a write can still leave a torn tail (a final record cut short):
// reads deliver every whole record and then end; an extend or I-O open cuts the tail away first.
// A variable length outside the file's bounds is damage, never a torn tail.
//
// Sequential files take part in exclusive opens only (fhlock.h): the open lock lies on a byte of
// the data file beyond any data; standard streams and other files that are not regular files take
// part in none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/zkfh/fhfile.h"

enum FhScanKind : int {
  kFhScanRecord,   // a record: length bytes at data_offset, consumed bytes in all
  kFhScanMore,     // more bytes are needed to decide
  kFhScanEnd,      // no more records (torn: a partial record lies at the end)
  kFhScanDamaged   // a length header outside the bounds
};

struct FhScan {
  FhScanKind kind;
  size_t consumed;     // bytes the record takes in the file
  size_t data_offset;  // where its data begin
  uint32_t length;     // data length
  bool long_line;      // a line longer than the maximum: length is the maximum, the rest skipped
  bool skip_rest;      // the line's end was not seen: skip to the next line feed
  bool torn;           // kFhScanEnd with a fragment of a record at the end
};

// Looks at the bytes from a record's start (avail of them; at_eof when none follow) and says
// what the next record is. Pure: no system calls, for the reader and the fuzz target.
FhScan fh_seq_scan(const FhLayout& layout, const unsigned char* bytes, size_t avail, bool at_eof);
