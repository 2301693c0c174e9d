// The records of the system definition file IMSGEN2.DAT: the stored form (in the file and in the
// module's record area) and the form callers see in their I/O area, the moves between the two,
// the date and time stamp of a write, and the corrections made on every read and before every
// write. Pure functions over byte areas; numbers are big-endian.
//
// Stored record: 0 key (9: the record type, then 8 characters), 9 version (1), 10 update date
// CCYYMMDD (4), 14 update time HHMMSShh (4), 18 six blanks, 24 data (140 bytes for type "1",
// 196 for every other type). I/O form: 0 key, 9 date, 13 time, 17 data; a data byte at I/O
// offset k lies at stored offset k + 7.
#pragma once

#include <cstdint>

namespace imsgen2 {

inline constexpr uint32_t kKeyLength = 9;
inline constexpr uint32_t kRecordMax = 1024;   // the record area, the file's longest record
inline constexpr uint32_t kShortRecord = 164;  // type "1"
inline constexpr uint32_t kLongRecord = 220;   // every other type
inline constexpr uint32_t kShortIo = 157;
inline constexpr uint32_t kLongIo = 213;
inline constexpr uint32_t kBrowseRecord = 256;  // what a browse keeps of a record
inline constexpr uint32_t kStoredByteOrder = 52;  // the byte-order flag of a stored type "1"
inline constexpr uint32_t kIoByteOrder = 45;      // the same in the I/O form

// The stored length of a record of this type.
inline uint32_t stored_length(unsigned char type) {
  return type == '1' ? kShortRecord : kLongRecord;
}

// The record in record into the I/O area, then normalise(io).
void record_to_io(const unsigned char* record, unsigned char* io);
// The I/O area into record: key, 15 blanks, the data, version 1.
void io_to_record(const unsigned char* io, unsigned char* record);
// Stamps record with the date yymmdd (6 digits; century 19 for years 90 to 99, else 20) and the
// time hhmmsshh (8 digits); a type "1" record gets "N" as its byte-order flag.
void stamp(unsigned char* record, const char* yymmdd, const char* hhmmsshh);
// The record area before a read, so that the part of a record the file does not hold is never
// another record's: the key is kept, version, date and time become zeros, the rest blanks. A
// type "1" record cut before its newer fields then reads as an old record, whose checks fill
// them; the known fields of the other types are characters.
void clear_for_read(unsigned char* record);
// A type "1" record just read whose last two bytes are X'00' gets two blanks there.
void read_fix_up(unsigned char* record);
// The checks of a record in the I/O form by its type, corrected in place.
void normalise(unsigned char* io);

}  // namespace imsgen2
