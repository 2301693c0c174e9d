// What FMTGENB's driver (fmtgenb.cpp), work buffers (fmtgenbbuf.cpp) and block builders
// (fmtgenbmod.cpp, ...) share inside one call: the call's state and operations, the reader, and
// the growth, pool and pointer rules of the work buffers.
//
// Every step answers a status: 0 to go on, anything else the call's return code, after the step
// has written its console line; the caller passes it straight back up.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "ims/formatgen/fmtgenb.h"

struct FgbRun {
  FgbState& s;
  const FgbOps& ops;
  const unsigned char* ide_param;  // parameter 6
  void say(std::string_view text) const {
    ops.line(ops.context, text.data(), static_cast<uint32_t>(text.size()));
  }
};

// Return codes.
inline constexpr int32_t kFgbTooSmall = FMTGENB_REFUSED;  // also a refused record or name
inline constexpr int32_t kFgbReadFailed = FMTGENB_HEAP_FAILED;

// --- The reader (fmtgenb.cpp) ----------------------------------------------------------------

// Reads the next record into the areas, checks it and derives its working pointers and
// geometry; at the end offset sets the end flag instead. 12 for a failed heap read, 8 for a
// record that fails its checks.
int32_t fgb_read_record(FgbRun& run);
// Reads the first record again.
int32_t fgb_read_first(FgbRun& run);

// The IDE support file's record (14 characters) for a block: the base name (44 characters) up
// to its first blank, then, while there is room, "." and the extension (4) up to its first blank.
void fgb_ide_record(const char* base, const char* extension, char* record);

// The record's DFLD k (from 1; k <= dfld_count) and message field k of area 1.
inline const unsigned char* fgb_dfld(const FgbState& s, uint32_t k) {
  return s.area4 + s.dfld_table + mfs::kDfldRecord * (k - 1);
}
inline const unsigned char* fgb_message_field(const FgbState& s, uint32_t k) {
  return s.area1 + mfs::a1_entry(k);
}
inline uint32_t fgb_area1_count(const FgbState& s) { return mfs::get_le16(s.area1); }

// --- Work buffers (fmtgenbbuf.cpp) -----------------------------------------------------------

void fgb_block_reset(FgbBlock& b);
void fgb_pool_reset(FgbPool& p);
inline uint32_t fgb_block_length(const FgbBlock& b) { return mfs::get_be16(b.length); }

// Grows the block by n bytes (cleared) and answers in *at where they begin; past the capacity
// writes overflow and answers 8. A length equal to the capacity is accepted.
int32_t fgb_grow(const FgbRun& run, FgbBlock& b, std::string_view overflow, uint32_t n,
                 uint32_t* at);
// The same for a pool.
int32_t fgb_pool_grow(const FgbRun& run, FgbPool& p, std::string_view overflow, uint32_t n,
                      uint32_t* at);

// Registers the 2-byte field at block offset field in the table; past its capacity writes
// overflow and answers 8.
template <uint32_t N>
int32_t fgb_register(const FgbRun& run, FgbPointers<N>& t, std::string_view overflow,
                     uint32_t field) {
  if (t.count >= N) {
    run.say(overflow);
    return kFgbTooSmall;
  }
  t.field[t.count++] = static_cast<uint16_t>(field);
  return 0;
}

// Appends a non-empty pool behind the block and adds its start offset to each registered
// field (the fields then hold block offsets); the pool is spent. 8 when the block overflows.
template <uint32_t N>
int32_t fgb_append_pool(const FgbRun& run, FgbBlock& b, std::string_view overflow, FgbPool& p,
                        FgbPointers<N>& t);

// Adds a field's data position p and its length + 1 to the device field address table; past
// its capacity writes "DFLD table too small" and answers 8.
int32_t fgb_record_address(const FgbRun& run, uint32_t p, uint32_t length);

// A literal of length bytes in the literal pool, taken from text (text_length bytes, blank-padded
// or cut), its pool offset in the block's 2-byte field at field, which is registered in the
// literal pointer table. 8 when the table or the pool overflows.
int32_t fgb_literal(const FgbRun& run, FgbBlock& b, uint32_t field, const unsigned char* text,
                    uint32_t text_length, uint32_t length);

// The 3270 buffer address of 0-based position p (0-4095) as two characters; false, out
// untouched, for a larger position.
bool fgb_encode_address(uint32_t p, unsigned char* out);
// The 6-bit attribute value v as its character.
unsigned char fgb_attribute_char(uint32_t v);
// The buffer address of line and column (from 1) on the current record's screen; a position
// outside the geometry or beyond what the table encodes writes "FMTGENB - screen position <p>
// cannot be addressed" and answers 8.
int32_t fgb_screen_address(const FgbRun& run, uint32_t line, uint32_t column, unsigned char* out);
// The buffer address of 0-based position p, refused as above outside the screen.
int32_t fgb_position_address(const FgbRun& run, int64_t p, unsigned char* out);

// The overflow lines.
inline constexpr std::string_view kFgbModTooSmall = "MOD buffer too small";
inline constexpr std::string_view kFgbMidTooSmall = "MID buffer too small";
inline constexpr std::string_view kFgbDofTooSmall = "DOF buffer too small";
inline constexpr std::string_view kFgbDifTooSmall = "DIF buffer too small";
inline constexpr std::string_view kFgbLitTooSmall = "LIT buffer too small";
inline constexpr std::string_view kFgbCtlTooSmall = "CTL buffer too small";
inline constexpr std::string_view kFgbLitPointers = "Literal pointer buffer too small";
inline constexpr std::string_view kFgbCtlPointers = "Control pointer buffer too small";
inline constexpr std::string_view kFgbOpctlPointersLine = "OPCTL pointer buffer too small";
inline constexpr std::string_view kFgbDfldTable = "DFLD table too small";

// --- Builders ---------------------------------------------------------------------------------

// The MOD over all records, the first in hand; the message buffer holds it afterwards.
int32_t fgb_build_mod(FgbRun& run);
// The DOF over all records, the first in hand; the device buffer holds it afterwards.
int32_t fgb_build_dof(FgbRun& run);
// The DIF over all records with the OPCTL tables of parameter 4, the first record in hand; the
// device buffer holds it afterwards.
int32_t fgb_build_dif(FgbRun& run, const unsigned char* opctl);
// The MID over all records, the first in hand; the message buffer holds it afterwards.
int32_t fgb_build_mid(FgbRun& run);

// --- Template bodies ----------------------------------------------------------------------------

template <uint32_t N>
int32_t fgb_append_pool(const FgbRun& run, FgbBlock& b, std::string_view overflow, FgbPool& p,
                        FgbPointers<N>& t) {
  if (p.length == 0) return 0;
  uint32_t start = 0;
  if (int32_t rc = fgb_grow(run, b, overflow, p.length, &start)) return rc;
  std::memcpy(b.bytes + start, p.bytes, p.length);
  for (uint32_t i = 0; i < t.count; ++i) {
    unsigned char* field = b.bytes + t.field[i];
    mfs::put_be16(field, mfs::get_be16(field) + start);
  }
  t.count = 0;
  fgb_pool_reset(p);
  return 0;
}
