// The return phase: the answers of the collected return units, from the manager's request as
// execution and the manager left it, then the manager's closing call. See dyexec.h.
#include <algorithm>
#include <cstring>
#include <utility>

#include "dynalloc/dybytes.h"
#include "dynalloc/dyexec.h"

using namespace dyrm;

namespace {

constexpr int kLenUnchanged = -1;

// One answer: bytes for the first value, the LEN to write (or none), and whether the bytes are a
// text to convert back to the caller's code.
struct Answer {
  const unsigned char* bytes;
  size_t size;
  int len;
  bool text;
};

const unsigned char* rq(const DyRequest& r, uint32_t offset) { return r.w.rm_request + offset; }

size_t trimmed(const unsigned char* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

// The organisation code of the manager's text at offset 130.
uint16_t dsorg_code(const DyRequest& r) {
  struct Row {
    char text[5];
    uint16_t code;
  };
  static constexpr Row kRows[] = {{"VSAM", 0x0008}, {"PO  ", 0x0200}, {"POU ", 0x0300},
                                  {"DA  ", 0x2000}, {"DAU ", 0x2100}, {"PS  ", 0x4000},
                                  {"PSU ", 0x4100}, {"PDSM", 0x0200}, {"GDG ", 0x4000}};
  for (const Row& row : kRows) {
    if (std::memcmp(rq(r, kDsorg), row.text, 4) == 0) return row.code;
  }
  return 0;
}

bool text_at(const DyRequest& r, uint32_t offset, const char* text) {
  return std::memcmp(rq(r, offset), text, 4) == 0;
}

// The kind byte of an information request's X'000D'/X'000E' and of verb 06's X'0002'.
uint8_t kind_flag(const DyRequest& r) {
  switch (*rq(r, kKind)) {
    case kKindDummy: return 0x80;
    case kKindTerminal: return 0x40;
    case kKindSysout: return 0x10;
  }
  return 0;
}

// The text the manager left at the address in field, up to its zero byte and at most limit
// bytes, read through the checked access; its length in *n (0 for no address).
const unsigned char* text_behind(const DyRequest& r, const unsigned char* field, size_t limit,
                                 size_t* n) {
  *n = 0;
  const uint32_t address = dy_get32native(field);
  if (address == 0) return nullptr;
  const unsigned char* text = dy_at(r, address, 1);
  while (*n < limit && *dy_at(r, uint64_t{address} + *n, 1) != 0) ++*n;
  return text;
}

// Writes the answer into the unit: no byte past the LEN it had at validation.
void write(DyRequest& r, const DyReturnUnit& unit, const Answer& a) {
  const uint64_t at = reinterpret_cast<uintptr_t>(unit.unit);
  const size_t n = std::min<size_t>(a.size, unit.first_len);
  unsigned char* value = dy_at(r, at + 6, n);
  if (n) std::memmove(value, a.bytes, n);
  if (a.len != kLenUnchanged) {
    dy_put16be(dy_at(r, at + 4, 2), static_cast<uint16_t>(std::min<size_t>(a.len, unit.first_len)));
  }
  if (a.text && n > 0 && dy_ebcdic(r)) {
    dy_codeset(r, kDySiteCodesetReturn, 1, static_cast<uint32_t>(n), reinterpret_cast<char*>(value));
  }
}

// A name of the request, trimmed, with its length as LEN.
Answer name(const DyRequest& r, uint32_t offset) {
  const size_t n = trimmed(rq(r, offset), 8);
  return {rq(r, offset), n, static_cast<int>(n), true};
}

void answer(DyRequest& r, const DyReturnUnit& unit) {
  const uint16_t key = dy_get16be(dy_at(r, reinterpret_cast<uintptr_t>(unit.unit), 2));
  const unsigned char blank = dy_ebcdic(r) ? 0x40 : 0x20;
  unsigned char blanks[44];
  std::memset(blanks, blank, sizeof blanks);
  unsigned char bytes[4] = {};
  auto fixed = [&](size_t size, int len) { return Answer{bytes, size, len, false}; };
  auto flag = [&](uint8_t value) {
    bytes[0] = value;
    return fixed(1, 1);
  };
  Answer a;
  switch (key) {
    case 0x0055:
    case 0x0004:
      a = name(r, kDdname);
      break;
    case 0x0056:
    case 0x0005: {
      size_t n = 0;
      const unsigned char* text = text_behind(r, rq(r, kDsnAddress), unit.first_len, &n);
      a = {text, n, static_cast<int>(n), true};
      break;
    }
    case 0x0006:
      a = name(r, kMember);
      break;
    case 0x0007:
    case 0x0008:
    case 0x0009:
      a = {rq(r, kStatus + (key - 0x0007)), 1, kLenUnchanged, false};
      break;
    case 0x0057:
    case 0x000A:
      dy_put16be(bytes, dsorg_code(r));
      a = fixed(2, kLenUnchanged);
      break;
    case 0x005D: {
      const uint32_t address = dy_get32native(r.w.rm_extension + kExtVolsers);
      static constexpr unsigned char kNoVolume[6] = {'M', 'V', 'S', 'X', '0', '1'};
      a = {address ? dy_at(r, address, 6) : kNoVolume, 6, kLenUnchanged, true};
      break;
    }
    case 0x000B:
      a = fixed(2, kLenUnchanged);
      break;
    case 0x000C: {
      static constexpr std::pair<uint32_t, uint8_t> kBits[] = {
          {kAllocation1, 0x08}, {kManagerFlag205, 0x80}, {kAllocation2, 0x40},
          {kConvertible, 0x10}, {kPermanent, 0x20}};
      for (const auto& [offset, bit] : kBits) {
        if (*rq(r, offset) == 0x80) bytes[0] |= bit;
      }
      a = fixed(1, kLenUnchanged);
      break;
    }
    case 0x000D:
    case 0x000E:
      bytes[0] = *rq(r, kManagerFlag) == 0x80 ? 0x20 : kind_flag(r);
      a = fixed(1, kLenUnchanged);
      break;
    case 0x0002:
      a = flag(*rq(r, kKind) == kKindDummy ? 0x80 : 0x00);
      break;
    case 0xC003:
    case 0xC00D:
      a = {blanks, 26, 26, false};
      break;
    case 0xC004:
    case 0xC005:
      a = {blanks, 8, 8, false};
      break;
    case 0xC006:
      a = {rq(r, kDataclas), 8, 8, true};
      break;
    case 0xC00B:
      a = flag(text_at(r, kRecfm, "KS  ")   ? 0x80
               : text_at(r, kRecfm, "ES  ") ? 0x40
               : text_at(r, kRecfm, "RR  ") ? 0x20
               : text_at(r, kRecfm, "LS  ") ? 0x10
                                            : 0x00);
      break;
    case 0xC00C:
      dy_put32be(bytes, dy_get32native(rq(r, kKeyoff)));
      a = fixed(4, 4);
      break;
    case 0xC00E:
      a = fixed(1, 0);
      break;
    case 0xC00F:
      a = {blanks, 44, 44, false};
      break;
    case 0xC010:
      a = flag(0x80);
      break;
    case 0xC012:
      a = flag(text_at(r, kDsorg, "PO  ") || text_at(r, kDsorg, "POU ") ? 0x40 : 0x00);
      break;
    case 0xC013:
      a = flag(r.w.rm_extension[kExtSpin] == 0x80 ? 0x80 : 0x40);
      break;
    case 0xC014:
      dy_put32be(bytes, 99999);
      a = fixed(4, 4);
      break;
    default:
      return;
  }
  write(r, unit, a);
}

}  // namespace

void dy_return_phase(DyRequest& r) {
  if (dy_get16be(dy_at(r, r.w.rb_addr + kRbError, 2)) == 0) {
    for (uint32_t i = 0; i < r.w.return_tu_count; ++i) answer(r, r.w.return_tu_addr[i]);
  }
  r.w.rm_end_result = r.ops.manager(r.ops.context, kFnEnd, r.w.rm_request);
}
