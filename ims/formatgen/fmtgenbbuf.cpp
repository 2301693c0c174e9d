// FMTGENB's work buffers: growth with the capacity rule, pools, and the 3270 buffer-address and
// attribute characters (fmtgenbrun.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "ims/formatgen/fmtgenbrun.h"

namespace {

// The characters whose EBCDIC codes are the 3270 buffer-address codes, index 0 to 63.
constexpr char kAddressChars[] =
    " ABCDEFGHI[.<(+!&JKLMNOPQR]$*);^-/STUVWXYZ|,%_>?0123456789:#@'=\"";
static_assert(sizeof kAddressChars == 65);

// The most positions the two characters encode.
constexpr uint32_t kAddressable = 64 * 64;

}  // namespace

void fgb_block_reset(FgbBlock& b) {
  mfs::put_be16(b.length, 0);
  std::memset(b.bytes, 0, sizeof b.bytes);
}

void fgb_pool_reset(FgbPool& p) {
  p.length = 0;
  std::memset(p.bytes, ' ', sizeof p.bytes);
}

int32_t fgb_grow(const FgbRun& run, FgbBlock& b, std::string_view overflow, uint32_t n,
                 uint32_t* at) {
  const uint32_t old = fgb_block_length(b);
  if (n > kFgbBlockSize - old) {
    run.say(overflow);
    return kFgbTooSmall;
  }
  // The length field is 2 bytes: a full block of 32,768 bytes stands as X'8000'.
  mfs::put_be16(b.length, old + n);
  std::memset(b.bytes + old, 0, n);
  *at = old;
  return 0;
}

int32_t fgb_pool_grow(const FgbRun& run, FgbPool& p, std::string_view overflow, uint32_t n,
                      uint32_t* at) {
  if (n > kFgbPoolSize - p.length) {
    run.say(overflow);
    return kFgbTooSmall;
  }
  *at = p.length;
  p.length += n;
  return 0;
}

int32_t fgb_literal(const FgbRun& run, FgbBlock& b, uint32_t field, const unsigned char* text,
                    uint32_t text_length, uint32_t length) {
  FgbState& s = run.s;
  if (int32_t rc = fgb_register(run, s.lit_pointers, kFgbLitPointers, field)) return rc;
  uint32_t at = 0;
  if (int32_t rc = fgb_pool_grow(run, s.lit, kFgbLitTooSmall, length, &at)) return rc;
  std::memcpy(s.lit.bytes + at, text, std::min(text_length, length));
  mfs::put_be16(b.bytes + field, at);
  return 0;
}

int32_t fgb_record_address(const FgbRun& run, uint32_t p, uint32_t length) {
  FgbState& s = run.s;
  if (s.address_count >= kFgbAddresses) {
    run.say(kFgbDfldTable);
    return kFgbTooSmall;
  }
  unsigned char* e = s.addresses[s.address_count++];
  mfs::put_be16(e, p);
  mfs::put_be16(e + 2, length + 1);
  return 0;
}

bool fgb_encode_address(uint32_t p, unsigned char* out) {
  if (p >= kAddressable) return false;
  out[0] = static_cast<unsigned char>(kAddressChars[p / 64]);
  out[1] = static_cast<unsigned char>(kAddressChars[p % 64]);
  return true;
}

unsigned char fgb_attribute_char(uint32_t v) {
  return static_cast<unsigned char>(kAddressChars[v & 63]);
}

namespace {

int32_t unaddressable(const FgbRun& run, int64_t p) {
  run.say("FMTGENB - screen position " + std::to_string(p) + " cannot be addressed");
  return kFgbTooSmall;
}

}  // namespace

int32_t fgb_position_address(const FgbRun& run, int64_t p, unsigned char* out) {
  if (p >= 0 && p < run.s.screen && fgb_encode_address(static_cast<uint32_t>(p), out)) return 0;
  return unaddressable(run, p);
}

int32_t fgb_screen_address(const FgbRun& run, uint32_t line, uint32_t column, unsigned char* out) {
  const FgbState& s = run.s;
  // A line or column of 0 shows the position it would wrap to below the screen's start.
  const int64_t p = (int64_t{line} - 1) * s.columns + (int64_t{column} - 1);
  if (line < 1 || line > s.lines || column < 1 || column > s.columns) return unaddressable(run, p);
  return fgb_position_address(run, p, out);
}
