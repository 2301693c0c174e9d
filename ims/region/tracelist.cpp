// ZKIMSTR's listing: the file the job step allocates as "IMSTRACE", opened on the first request
// only and never again once closed; each request laid out into 80-column lines (text, 50-byte
// pieces of a data area with optional hexadecimal lines, folded repeats, the ruler).
#include <cstring>

#include "cobextfh.h"
#include "ims/common/imsname.h"
#include "ims/region/trace.h"

namespace {

constexpr uint32_t kPiece = 100;
constexpr const char kRuler[] = "----+----1----+----2----+----3----+----4----+----5";
static_assert(sizeof kRuler - 1 == 50);

// The job-step resource manager's request: function 5 asks for a DD.
constexpr uint32_t kResourceSize = 252;
constexpr uint32_t kResourceDd = 12;
constexpr uint32_t kResourceName = 32;
constexpr uint32_t kResourceRecordLength = 138;

int32_t listing_op(TrState& s, const TrOps& ops, unsigned char op) {
  unsigned char code[2] = {FH_OP_STANDARD, op};
  return ops.extfh(code, s.listing_fcb);
}

// The block's fixed fields and its two area addresses, once per load under the program lock.
void listing_block(TrRun& r) {
  TrState& s = r.s;
  if (__atomic_load_n(&s.listing_ready, __ATOMIC_ACQUIRE)) return;
  const ImsOps& ims = *r.ops.ims;
  r.ops.program_lock();
  if (!s.listing_ready) {
    unsigned char* f = s.listing_fcb;
    std::memset(f, 0, kTrFcbSize);
    f[FCD_LAYOUT] = 0;
    f[FCD_ORGANISATION] = 0;  // line sequential
    f[FCD_ACCESS_FLAGS] = 0x80;
    f[FCD_OPEN_MODE] = 0x80;
    rt_put_be16(f + FCD_NAME_LENGTH, kTrNameSize);
    f[FCD_STATUS_TYPE] = 0x80;
    rt_put_be16(f + trfcb::kMaxRecord, kTrLine);
    rt_put_be16(f + FCD_RECORD_LENGTH, kTrLine);
    rt_put_be16(f + trfcb::kMinRecord, kTrLine);
    if (!ims.addr32_put(f + FCD_RECORD_AREA, s.listing_record) ||
        !ims.addr32_put(f + FCD_FILE_NAME, s.listing_name)) {
      r.ops.program_unlock();
      ims.error(ims.context, kImsErrAddress);
    }
    __atomic_store_n(&s.listing_ready, true, __ATOMIC_RELEASE);
  }
  r.ops.program_unlock();
}

// Writes the print line in the work block while the listing is open: characters outside
// X'20'-X'7F' as ".". A failed write closes the listing for good, without a message.
void print(TrRun& r) {
  TrState& s = r.s;
  const unsigned char* line = r.w + trwork::kPrint;
  r.ops.listing_lock();
  if (s.listing_open == 'Y') {
    for (uint32_t i = 0; i < kTrLine; ++i) {
      const unsigned char c = line[i];
      s.listing_record[i] = c < 0x20 || c > 0x7F ? '.' : c;
    }
    listing_op(s, r.ops, FH_OP_WRITE);
    if (!trfcb::status_is(s.listing_fcb, "00")) {
      listing_op(s, r.ops, FH_OP_CLOSE);
      s.listing_open = 'N';
    }
  }
  r.ops.listing_unlock();
}

// A blank print line with the label in columns 1-10.
unsigned char* start_line(TrRun& r) {
  unsigned char* line = r.w + trwork::kPrint;
  std::memset(line, ' ', kTrLine);
  std::memcpy(line, r.w + trwork::kLabel, 10);
  return line;
}

// The note for count folded pieces: the pool's two texts around the count edited ZZZ9.
void print_repeat(TrRun& r, uint32_t count) {
  unsigned char* line = start_line(r);
  std::memcpy(line + 28, r.s.pool + trpool::kRepeatLead, 2);
  char digits[4];
  tr_digits(digits, count % 10000, 4);
  for (int i = 0; i < 3 && digits[i] == '0'; ++i) digits[i] = ' ';
  std::memcpy(line + 30, digits, 4);
  std::memcpy(line + 34, r.s.pool + trpool::kRepeatText, 24);
  print(r);
}

// A hexadecimal line under a text (70 columns from 11) or a piece (62 columns from 19).
void print_hex(TrRun& r, const unsigned char* hex, bool text) {
  unsigned char* line = start_line(r);
  if (text) {
    std::memcpy(line + 10, hex, 70);
  } else {
    std::memcpy(line + 18, hex, 62);
  }
  print(r);
}

}  // namespace

void tr_listing_open(TrRun& r) {
  TrState& s = r.s;
  const ImsOps& ims = *r.ops.ims;
  listing_block(r);
  unsigned char* q = r.w + trwork::kResource;
  std::memset(q, 0, kResourceSize);
  std::memcpy(q + kResourceDd, "IMSTRACE", 8);
  const int32_t rc =
      tr_call(r, kTrSiteResource, {ims_value(uint32_t{5}), ims_ref(q, kResourceSize)});
  uint16_t record_length;
  std::memcpy(&record_length, q + kResourceRecordLength, 2);
  if (rc > 0 || record_length != kTrLine) return;
  // The name ends at its zero byte, at the 260th character, or where the live low block that
  // holds it ends.
  const auto* name = static_cast<const unsigned char*>(ims.addr32_get(q + kResourceName));
  if (!name) return;
  std::memset(s.listing_name, ' ', kTrNameSize);
  for (uint32_t i = 0; i < kTrNameSize && ims.low_owns(name + i, 1) && name[i]; ++i) {
    s.listing_name[i] = name[i];
  }
  r.ops.listing_lock();
  unsigned char* f = s.listing_fcb;
  f[FCD_OPEN_FLAGS] = 0;
  f[FCD_OPEN_FLAGS_EXT] = 0;
  f[trfcb::kWriteThrough] = s.flush == 'Y' ? 0x00 : 0x20;
  listing_op(s, r.ops, FH_OP_OPEN_OUTPUT);
  s.listing_open = trfcb::status_is(f, "00") ? 'Y' : 'N';
  r.ops.listing_unlock();
}

void tr_listing_close(TrState& s, const TrOps& ops) {
  ops.listing_lock();
  if (s.listing_open == 'Y') {
    listing_op(s, ops, FH_OP_CLOSE);
    s.listing_open = 'N';
  }
  ops.listing_unlock();
}

void tr_listing_lines(TrRun& r) {
  unsigned char* q = r.call.request;
  unsigned char* w = r.w;
  const bool text = std::memcmp(q, "LINE", 4) == 0;
  const bool ruler = std::memcmp(q, "HASH", 4) == 0;
  const bool hex = (text || std::memcmp(q, "CALL", 4) == 0) && q[trreq::kHexFlag] != 'N';
  const uint32_t width = text ? 70 : 50;
  uint16_t length;
  std::memcpy(&length, q + trreq::kLength, 2);
  uint32_t remaining = r.call.data || ruler ? length : 0;
  uint32_t position = 0, folded = 0;
  unsigned char* piece = w + trwork::kPiece;
  unsigned char* previous = w + trwork::kPrevious;
  unsigned char* chars = w + trwork::kChars;
  unsigned char* hex1 = w + trwork::kHex1;
  unsigned char* hex2 = w + trwork::kHex2;
  unsigned char* name = w + trwork::kDataName;
  std::memset(previous, 0xFF, kPiece);
  std::memcpy(name, q + trreq::kDataName, 8);
  for (;;) {
    std::memset(piece, ' ', kPiece);
    const uint32_t n = remaining < width ? remaining : width;
    if (ruler) {
      std::memcpy(piece, kRuler, 50);
    } else if (n) {
      std::memcpy(piece, r.call.data + position, n);
    }
    if (n == width && !text && width < remaining && std::memcmp(piece, previous, kPiece) == 0) {
      ++folded;
    } else {
      if (folded) {
        print_repeat(r, folded);
        folded = 0;
      }
      std::memcpy(chars, piece, kPiece);
      std::memset(hex1, ' ', kPiece);
      std::memset(hex2, ' ', kPiece);
      if (hex) {
        const uint16_t n16 = static_cast<uint16_t>(n);
        std::memcpy(w + trwork::kHexLength, &n16, 2);
        tr_call(r, kTrSiteHex,
                {ims_ref(w + trwork::kHexLength, 2), ims_ref(piece, kPiece),
                 ims_ref(chars, kPiece), ims_ref(hex1, kPiece), ims_ref(hex2, kPiece)});
      }
      unsigned char* line = start_line(r);
      if (text) {
        std::memcpy(line + 10, chars, 70);
      } else {
        std::memcpy(line + 10, name, 8);
        std::memcpy(line + 18, chars, 50);
      }
      print(r);
      if (ims_present(hex1, kPiece)) {
        print_hex(r, hex1, text);
        print_hex(r, hex2, text);
      }
      std::memcpy(previous, piece, kPiece);
    }
    if (text || width >= remaining) break;
    remaining -= width;
    position += width;
    std::memset(name, ' ', 8);
  }
}
